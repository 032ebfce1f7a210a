#pragma once

#include <QAbstractNativeEventFilter>
#include <QElapsedTimer>
#include <QEventLoop>
#include <QLibrary>

#include "platform/twain/TwainTypes.h"
#include "scanner/CapabilityValue.h"
#include "scanner/Scanner.h"

// The TWAIN 2.x scanner: loads the Data Source Manager from the program's own
// directory, lists its data sources and runs one scan at a time with native
// transfers, writing each page as an image file.
//
// Only one ScannerTwain can be initialised at a time: the source callback and
// the native event filter find it through s_instance.
class ScannerTwain : public Scanner
{
    Q_OBJECT

public:
    // Passes every native event of the GUI thread to the open source while a
    // scan waits, and turns a window-close request into the end of the scan.
    class NativeEventFilter : public QAbstractNativeEventFilter
    {
    public:
        bool nativeEventFilter(const QByteArray& eventType, void* message, long* result) override;
    };

    // Where the time of the last scan went, for measurements.
    struct Timings
    {
        qint64 transferNs = 0;   // DAT_IMAGENATIVEXFER calls
        qint64 conversionNs = 0; // DIB to image
        qint64 writeNs = 0;      // image to page file
    };

    ScannerTwain();
    ~ScannerTwain() override;

    void init() override;
    void detectDevices() override;
    void scan(const ScanParams& params) override;
    void cancel() override;
    void deinit() override;

    TW_UINT16 callDSM(pTW_IDENTITY pDest, TW_UINT32 DG, TW_UINT16 DAT, TW_UINT16 MSG, TW_MEMREF pData);
    void closeDataSource();
    bool setCapability(TW_UINT16 cap, const CapabilityValue& value);
    bool saveDibToFile(TW_HANDLE dib, const QString& path);

    static TW_UINT16 dsmCallback(pTW_IDENTITY pOrigin, pTW_IDENTITY pDest, TW_UINT32 DG, TW_UINT16 DAT,
                                 TW_UINT16 MSG, TW_MEMREF pData);

    // The file name of the Data Source Manager in the program's directory.
    static QString libraryFileName();

    int twainState() const { return m_twainState; }
    Timings lastScanTimings() const { return m_timings; }

private:
    // How the transfer loop ended, when neither a close nor a cancel ended it.
    enum class LoopEnd { Finished, TransfersFailing };
    struct EventWait
    {
        QEventLoop loop;
        bool endedHere = false; // false: the application's quit ended it
        void end()
        {
            endedHere = true;
            loop.quit();
        }
    };
    struct PageOutcome
    {
        bool saved = false;
        bool more = false;
    };

    bool loadManager();
    void unloadManager();
    bool reloadManager();
    void failInit();
    void failScan(const char* text);
    template<typename Visit> void forEachSource(Visit visit);
    void setUp(const ScanParams& params);
    LoopEnd transferLoop(QString pagePath);
    PageOutcome transferPage(QString& pagePath);
    // Runs the event loop for `waitMs`, then on while it keeps busy until it
    // has been quiet for `quietMs`, at most about `limitMs` in all; a message
    // from the source ends it at once. False when the application is
    // quitting.
    bool turnEventLoop(int waitMs, int quietMs, int limitMs);
    void messageArrived(TW_UINT16 msg);
    bool passEventToSource(void* event);
    void pollSource();
    quint64 blockSize(TW_HANDLE handle) const;
    bool writeOneValue(TW_HANDLE container, const CapabilityValue& value);

    QLibrary m_library;
    DSMENTRYPROC m_dsmEntry = nullptr;
    TW_IDENTITY m_appIdentity;
    TW_ENTRYPOINT m_entryPoint;
    TW_IDENTITY m_sourceIdentity;
    TW_USERINTERFACE m_userInterface;
    TW_UINT16 m_pendingMessage = MSG_NULL;
    bool m_closeRequested = false;
    bool m_cancelRequested = false;
    bool m_useCallback = false;
    int m_twainState = 0;
    QList<Scanner::Device> m_devices;
    NativeEventFilter m_eventFilter;
    EventWait* m_wait = nullptr;
    QElapsedTimer m_sinceSourceAsked;

    // Not in TWAIN's entry points: the manager's size query for its handles,
    // which keeps every read inside a transferred block. Without it no bitmap
    // can be bounded, so every page is refused.
    DSM_MEMSIZE m_memSize = nullptr;
    bool m_scanning = false;
    // A source stayed open after the walk-down: the manager was unloaded and
    // is loaded afresh by the next scan.
    bool m_reloadPending = false;
    Timings m_timings;

    static ScannerTwain* s_instance;
};
