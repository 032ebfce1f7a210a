// A scanner run against the TWAIN manager in the test's own directory: its
// script and triplet log in a temporary folder, the scanner's signals in the
// order they came, and helpers that hand it native events.
#pragma once

#include <QtTest>

#include <QAbstractEventDispatcher>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>

#include <cstring>
#include <xcb/xcb.h>

#include "scanner/ScannerTwain.h"

// X11 atoms as the window manager would send them; without an X server the
// scanner learns them from us.
constexpr uint32_t kWmProtocols = 401;
constexpr uint32_t kWmDeleteWindow = 402;

inline xcb_client_message_event_t closeMessage()
{
    xcb_client_message_event_t e;
    std::memset(&e, 0, sizeof e);
    e.response_type = XCB_CLIENT_MESSAGE | 0x80;
    e.format = 32;
    e.type = kWmProtocols;
    e.data.data32[0] = kWmDeleteWindow;
    return e;
}

inline xcb_generic_event_t exposeEvent()
{
    xcb_generic_event_t e;
    std::memset(&e, 0, sizeof e);
    e.response_type = XCB_EXPOSE;
    return e;
}

// Hands a native event to the installed filters, as the xcb platform would.
inline bool dispatchNative(void* event)
{
    long result = 0;
    return QAbstractEventDispatcher::instance()->filterNativeEvent("xcb_generic_event_t", event, &result);
}

// Native events every few milliseconds, as a running X server would deliver
// them; records whether the installed filters kept each one from Qt.
class NativeEventPump : public QObject
{
public:
    QList<bool> claimed;

    NativeEventPump()
    {
        connect(&m_timer, &QTimer::timeout, this, [this] {
            xcb_generic_event_t e = exposeEvent();
            claimed << dispatchNative(&e);
        });
        m_timer.start(5);
    }
    void stop() { m_timer.stop(); }

private:
    QTimer m_timer;
};

inline QStringList capSet(const QString& cap, const QString& value)
{
    return {"DG_CONTROL DAT_CAPABILITY MSG_GETCURRENT cap=" + cap + " rc=0",
            "DG_CONTROL DAT_CAPABILITY MSG_SET cap=" + cap + " value=" + value + " rc=0",
            "DG_CONTROL DAT_CAPABILITY MSG_GETCURRENT cap=" + cap + " rc=0"};
}

// One scanner, its script and log in a temporary folder, and a record of the
// signals in the order they came.
class Harness : public QObject
{
public:
    QTemporaryDir dir;
    ScannerTwain scanner;
    QStringList events;
    QStringList pages;
    QList<Scanner::Device> devices;

    explicit Harness(QJsonObject script = {})
    {
        connect(&scanner, &Scanner::initFailed, this, [this] { events << "initFailed"; });
        connect(&scanner, &Scanner::devicesDetected, this, [this](const QList<Scanner::Device>& d) {
            devices = d;
            QStringList names;
            for (const Scanner::Device& dev : d)
                names << dev.name;
            events << "devices[" + names.join(',') + "]";
        });
        connect(&scanner, &Scanner::scanFailed, this, [this](const QString& m) { events << "failed " + m; });
        connect(&scanner, &Scanner::scanStateChanged, this,
                [this](Scanner::State s) { events << QString("state%1").arg(int(s)); });
        connect(&scanner, &Scanner::pageAvailable, this, [this](const QString& p) {
            events << "page";
            pages << p;
        });
        setScript(script);
        qputenv("QV_TWAIN_SCRIPT", dir.filePath("script.json").toLocal8Bit());
    }

    // The manager reads its script again at every MSG_OPENDSM.
    void setScript(QJsonObject script)
    {
        script["log"] = "calls.log";
        QFile f(dir.filePath("script.json"));
        if (f.open(QIODevice::WriteOnly | QIODevice::Truncate))
            f.write(QJsonDocument(script).toJson());
    }

    ~Harness() override
    {
        if (scanner.twainState() >= 2)
            scanner.deinit();
    }

    // Initialises and forgets the start-up's own signals and triplets.
    bool start()
    {
        scanner.init();
        const bool ok = scanner.twainState() == 3;
        clear();
        return ok;
    }

    void clear()
    {
        events.clear();
        pages.clear();
        QFile::remove(dir.filePath("calls.log"));
    }

    QStringList calls(bool withEvents = true) const
    {
        QFile f(dir.filePath("calls.log"));
        if (!f.open(QIODevice::ReadOnly))
            return {};
        QStringList lines = QString::fromUtf8(f.readAll()).split('\n', Qt::SkipEmptyParts);
        if (!withEvents)
            lines = lines.filter(QRegularExpression("^(?!DG_CONTROL DAT_EVENT )"));
        return lines;
    }

    // The calls from the first line matching `from` on.
    QStringList callsFrom(const QString& from) const
    {
        const QStringList all = calls(false);
        for (int i = 0; i < all.size(); ++i)
            if (all.at(i).startsWith(from))
                return all.mid(i);
        return {};
    }

    ScanParams params(const QString& device = "Virtual Scanner") const
    {
        ScanParams p;
        p.deviceName = device;
        p.filePath = dir.filePath("first.png");
        p.dpi = 50; // small pages keep the tests quick
        p.colorMode = 1;
        p.bitDepth = 8;
        return p;
    }

    // A scan that cannot spin for ever: after timeoutMs it is cancelled and the
    // caller fails the test.
    bool scan(const ScanParams& p, int timeoutMs = 15000)
    {
        bool timedOut = false;
        QTimer watchdog;
        watchdog.setSingleShot(true);
        connect(&watchdog, &QTimer::timeout, this, [&] {
            timedOut = true;
            scanner.cancel();
        });
        watchdog.start(timeoutMs);
        scanner.scan(p);
        return !timedOut;
    }
};

// Counters the stand-in manager exports for leak and overrun checks.
struct ManagerCounters
{
    QLibrary lib{QDir(QCoreApplication::applicationDirPath()).absoluteFilePath("libtwaindsm.so")};
    int liveHandles()
    {
        auto f = reinterpret_cast<int (*)()>(lib.resolve("twaindsm_live_handles"));
        return f ? f() : -1;
    }
    int memoryFaults()
    {
        auto f = reinterpret_cast<int (*)()>(lib.resolve("twaindsm_memory_faults"));
        return f ? f() : -1;
    }
};

inline QJsonObject source(QJsonObject extra = {})
{
    if (!extra.contains("name"))
        extra["name"] = "Virtual Scanner";
    return extra;
}

inline QJsonObject withSource(const QJsonObject& src)
{
    return QJsonObject{{"sources", QJsonArray{src}}};
}

// Later pages go to the data folder under the home folder: keep them in the
// test's own folder, and the triplet log to each script's own.
inline void useTestHome(const QTemporaryDir& home)
{
    qputenv("HOME", home.path().toLocal8Bit());
    qputenv("XDG_CONFIG_HOME", home.filePath("config").toLocal8Bit());
    qunsetenv("QV_TWAIN_LOG");
    qRegisterMetaType<QList<Scanner::Device>>("QList<Scanner::Device>");
    qRegisterMetaType<Scanner::State>("Scanner::State");
}
