#pragma once

#include <QList>
#include <QMetaType>
#include <QObject>
#include <QString>

struct ScanParams;

// The scanner layer as the rest of the program sees it: one object that loads
// the scanning platform, lists the scanners and runs one scan at a time inside
// a single call. Every result travels by signal.
class Scanner : public QObject
{
    Q_OBJECT

public:
    struct Device
    {
        QString name; // product name reported by the platform; identifies the device
        QString id;   // the same product name
    };

    enum State {
        Idle = 0,
        Opening = 1,
        SettingParams = 2,
        Starting = 3,
        GettingParams = 4,
        Reading = 5,
    };
    Q_ENUM(State)

    using QObject::QObject;
    virtual ~Scanner();

    virtual void init() = 0;
    virtual void detectDevices() = 0;
    virtual void scan(const ScanParams& params) = 0;
    virtual void cancel() = 0;
    virtual void deinit() = 0;

signals:
    void initFailed();
    void devicesDetected(QList<Scanner::Device> devices);
    void scanFailed(QString message);
    void scanStateChanged(Scanner::State state);
    void pageAvailable(QString filename);
};

inline bool operator==(const Scanner::Device& a, const Scanner::Device& b)
{
    return a.name == b.name && a.id == b.id;
}

// Parameters of one scan, filled by the main window's scan start.
struct ScanParams
{
    QString deviceName; // matched exactly against the sources' product names
    QString filePath;   // file of the first page; later pages get new data-folder paths
    double dpi = 0.0;
    int colorMode = 1;  // 1 colour, 2 grey, 3 black and white
    int bitDepth = 8;
    int feedMode = 0;   // 0: no document feeder, anything else: feeder
    int reserved1 = 0;
    int reserved2 = 0;
    bool showUI = false;
};

Q_DECLARE_METATYPE(QList<Scanner::Device>)
