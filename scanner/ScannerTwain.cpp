#include "scanner/ScannerTwain.h"

#include <QCoreApplication>
#include <QDebug>
#include <QDir>
#include <QElapsedTimer>
#include <QImage>
#include <QTimer>

#include <cstring>

#include "core/InputLimits.h"
#include "core/PageFiles.h"
#include "core/PageImageFiles.h"
#include "platform/twain/DesktopWindow.h"
#include "scanner/DibImage.h"
#include "scanner/WindowCloseMessage.h"

ScannerTwain* ScannerTwain::s_instance = nullptr;

namespace {

void copyText(TW_STR32& field, const char* text)
{
    qstrncpy(field, text, sizeof(TW_STR32));
}

QString productName(const TW_IDENTITY& identity)
{
    return QString::fromUtf8(identity.ProductName, static_cast<int>(qstrnlen(identity.ProductName, sizeof(TW_STR32))));
}

// A source that does not call back queues its messages until it is handed an
// event, and nothing native may carry one here: when no event has reached it
// for this long, it is asked. The wait for events between looks at the
// source lasts no longer either.
constexpr int kSourcePollIntervalMs = 10;

// Between pages that follow each other at once, the event loop turns once,
// and while it has something to do it runs on until it has been quiet this
// long, so that a connection handshake or a command and its reply can go
// back and forth with a peer...
constexpr int kQuietBetweenPagesMs = 2;
// ...but no longer than this in all, little beside the time of a page.
constexpr int kTurnBetweenPagesMs = 20;

// Notes whether anything but the given timer was delivered in the thread.
class ActivityWatch : public QObject
{
public:
    explicit ActivityWatch(const QObject* ignored) : m_ignored(ignored)
    {
        QCoreApplication::instance()->installEventFilter(this);
    }
    ~ActivityWatch() override { QCoreApplication::instance()->removeEventFilter(this); }

    bool active = false;

protected:
    bool eventFilter(QObject* watched, QEvent* event) override
    {
        Q_UNUSED(event)
        active = active || watched != m_ignored;
        return false;
    }

private:
    const QObject* m_ignored;
};

bool isSourceMessage(TW_UINT16 msg)
{
    return msg == MSG_NULL || (msg >= MSG_XFERREADY && msg <= MSG_DEVICEEVENT);
}

// Clears the busy flag however a scan ends.
struct ScanGuard
{
    bool& flag;
    explicit ScanGuard(bool& f) : flag(f) { flag = true; }
    ~ScanGuard() { flag = false; }
};

} // namespace

ScannerTwain::ScannerTwain()
{
    std::memset(&m_appIdentity, 0, sizeof m_appIdentity);
    std::memset(&m_entryPoint, 0, sizeof m_entryPoint);
    std::memset(&m_sourceIdentity, 0, sizeof m_sourceIdentity);
    std::memset(&m_userInterface, 0, sizeof m_userInterface);
}

ScannerTwain::~ScannerTwain() = default;

QString ScannerTwain::libraryFileName()
{
#ifdef Q_OS_WIN
    return QStringLiteral("twaindsm.dll");
#else
    return QStringLiteral("libtwaindsm.so");
#endif
}

TW_UINT16 ScannerTwain::callDSM(pTW_IDENTITY pDest, TW_UINT32 DG, TW_UINT16 DAT, TW_UINT16 MSG, TW_MEMREF pData)
{
    if (!m_dsmEntry) {
        qCritical("m_dsmEntry is null");
        return TWRC_FAILURE;
    }
    const TW_UINT16 rc = m_dsmEntry(&m_appIdentity, pDest, DG, DAT, MSG, pData);
    if (rc == TWRC_FAILURE) {
        TW_STATUS status;
        std::memset(&status, 0, sizeof status);
        const TW_UINT16 statusRc = m_dsmEntry(&m_appIdentity, pDest, DG_CONTROL, DAT_STATUS, MSG_GET, &status);
        const unsigned conditionCode = statusRc == TWRC_SUCCESS ? status.ConditionCode : 1;
        qCritical("Call failed with code 0x%x: DataGroup: 0x%lx, DataType = 0x%x, Msg = 0x%x", conditionCode,
                  static_cast<unsigned long>(DG), static_cast<unsigned>(DAT), static_cast<unsigned>(MSG));
    }
    return rc;
}

void ScannerTwain::init()
{
    if (m_twainState >= 2) {
        qWarning("Init already called!");
        emit initFailed();
        return;
    }
    if (!loadManager()) {
        failInit();
        return;
    }
    m_reloadPending = false;
    s_instance = this;
    detectDevices();
}

bool ScannerTwain::loadManager()
{
    const QString fileName = libraryFileName();
    const QString path = QDir(QCoreApplication::applicationDirPath()).absoluteFilePath(fileName);
    m_library.setFileName(path);
    if (!m_library.load()) {
        qCritical("LoadLibrary failed on %s", path.toLocal8Bit().constData());
        return false;
    }
    m_twainState = 2;
    qDebug().noquote() << QStringLiteral("加载%1动态库成功").arg(fileName);

    m_dsmEntry = reinterpret_cast<DSMENTRYPROC>(m_library.resolve("DSM_Entry"));
    if (!m_dsmEntry) {
        qCritical("GetProcAddress failed on %s::DSM_Entry", path.toLocal8Bit().constData());
        return false;
    }
    qDebug().noquote() << QStringLiteral("获取函数地址成功");
    m_memSize = reinterpret_cast<DSM_MEMSIZE>(m_library.resolve("DSM_MemSize"));
    if (!m_memSize)
        qWarning("No DSM_MemSize in %s: transferred pages cannot be bounded and will be refused",
                 path.toLocal8Bit().constData());

    std::memset(&m_appIdentity, 0, sizeof m_appIdentity);
    m_appIdentity.Id = 0;
    m_appIdentity.Version.MajorNum = 2;
    m_appIdentity.Version.MinorNum = 5;
    m_appIdentity.Version.Language = TWLG_USA;
    m_appIdentity.Version.Country = TWCY_USA;
    copyText(m_appIdentity.Version.Info, "TWAIN Interface");
    m_appIdentity.ProtocolMajor = 2;
    m_appIdentity.ProtocolMinor = 5;
    m_appIdentity.SupportedGroups = DF_APP2 | DG_IMAGE | DG_CONTROL;
    copyText(m_appIdentity.Manufacturer, "harrowtek");
    copyText(m_appIdentity.ProductFamily, "harrowtek");
    copyText(m_appIdentity.ProductName, "TWAIN Interface");

    TW_HANDLE parent = GetDesktopWindow();
    if (callDSM(nullptr, DG_CONTROL, DAT_PARENT, MSG_OPENDSM, &parent) != TWRC_SUCCESS)
        return false;
    m_twainState = 3;

    if (!(m_appIdentity.SupportedGroups & DF_DSM2)) {
        qCritical("Twain 2.x interface is not supported");
        return false;
    }

    std::memset(&m_entryPoint, 0, sizeof m_entryPoint);
    m_entryPoint.Size = sizeof(TW_ENTRYPOINT);
    if (callDSM(nullptr, DG_CONTROL, DAT_ENTRYPOINT, MSG_GET, &m_entryPoint) != TWRC_SUCCESS)
        return false;
    // Every container and bitmap a source hands over goes through these; a
    // manager that answers without them has no usable entry points.
    if (!m_entryPoint.DSM_MemLock || !m_entryPoint.DSM_MemUnlock || !m_entryPoint.DSM_MemFree) {
        qCritical("DAT_ENTRYPOINT gave no DSM_MemLock, DSM_MemUnlock or DSM_MemFree");
        return false;
    }
    return true;
}

// Closes the manager if it is open and unloads its library, from any state.
void ScannerTwain::unloadManager()
{
    if (m_twainState == 3) {
        callDSM(nullptr, DG_CONTROL, DAT_PARENT, MSG_CLOSEDSM, nullptr);
        m_twainState = 2;
    }
    if (m_twainState == 2)
        m_library.unload();
    m_dsmEntry = nullptr;
    m_memSize = nullptr;
    std::memset(&m_entryPoint, 0, sizeof m_entryPoint);
    m_twainState = 1;
}

bool ScannerTwain::reloadManager()
{
    qWarning("Loading the TWAIN manager afresh");
    if (!loadManager()) {
        unloadManager();
        return false;
    }
    m_reloadPending = false;
    return true;
}

void ScannerTwain::failInit()
{
    emit initFailed();
    deinit();
}

// Walks the manager's source list into one record; `visit` returns false to
// stop. A list that never ends is cut after kMaxScanSources entries.
template<typename Visit> void ScannerTwain::forEachSource(Visit visit)
{
    TW_IDENTITY identity;
    std::memset(&identity, 0, sizeof identity);
    TW_UINT16 rc = callDSM(nullptr, DG_CONTROL, DAT_IDENTITY, MSG_GETFIRST, &identity);
    for (int listed = 0; rc == TWRC_SUCCESS; ++listed) {
        if (listed == InputLimits::kMaxScanSources) {
            qWarning("Source list cut at %d entries: the TWAIN manager keeps listing more",
                     InputLimits::kMaxScanSources);
            return;
        }
        if (!visit(identity))
            return;
        rc = callDSM(nullptr, DG_CONTROL, DAT_IDENTITY, MSG_GETNEXT, &identity);
    }
}

void ScannerTwain::detectDevices()
{
    m_devices.clear();
    forEachSource([this](const TW_IDENTITY& identity) {
        const QString name = productName(identity);
        m_devices.append(Scanner::Device{name, name});
        return true;
    });
    emit devicesDetected(m_devices);
}

void ScannerTwain::closeDataSource()
{
    if (m_twainState >= 6) {
        TW_PENDINGXFERS pending;
        std::memset(&pending, 0, sizeof pending);
        callDSM(&m_sourceIdentity, DG_CONTROL, DAT_PENDINGXFERS, MSG_RESET, &pending);
        m_twainState = 5;
    }
    if (m_twainState == 5) {
        callDSM(&m_sourceIdentity, DG_CONTROL, DAT_USERINTERFACE, MSG_DISABLEDS, &m_userInterface);
        m_twainState = 4;
    }
    TW_CALLBACK callback;
    std::memset(&callback, 0, sizeof callback);
    callDSM(&m_sourceIdentity, DG_CONTROL, DAT_CALLBACK, MSG_REGISTER_CALLBACK, &callback);
    bool closed = true;
    if (m_twainState == 4) {
        closed = callDSM(nullptr, DG_CONTROL, DAT_IDENTITY, MSG_CLOSEDS, &m_sourceIdentity) == TWRC_SUCCESS;
        m_twainState = 3;
        std::memset(&m_sourceIdentity, 0, sizeof m_sourceIdentity);
    }
    if (!closed) {
        // Left open, the source would refuse every later MSG_OPENDS; only a
        // fresh manager forgets it.
        qWarning("The source did not close: the TWAIN manager is unloaded and loaded afresh for the next scan");
        unloadManager();
        m_reloadPending = true;
    }
    emit scanStateChanged(Idle);
}

void ScannerTwain::deinit()
{
    closeDataSource();
    unloadManager();
    m_reloadPending = false;
    if (s_instance == this)
        s_instance = nullptr;
}

void ScannerTwain::cancel()
{
    m_cancelRequested = true;
}

void ScannerTwain::failScan(const char* text)
{
    closeDataSource();
    emit scanFailed(tr(text));
}

void ScannerTwain::scan(const ScanParams& params)
{
    // Events processed while a scan waits may start another one; the open
    // source must not be touched by it.
    if (m_scanning) {
        emit scanFailed(tr("Scan already in progress"));
        return;
    }
    ScanGuard guard(m_scanning);
    m_timings = Timings();

    if (params.deviceName.isEmpty()) {
        failScan(QT_TR_NOOP("No scanner specified"));
        return;
    }
    emit scanStateChanged(Opening);

    if (m_reloadPending && !reloadManager()) {
        failScan(QT_TR_NOOP("Unable to connect to scanner"));
        return;
    }

    bool found = false;
    forEachSource([&](const TW_IDENTITY& identity) {
        found = productName(identity) == params.deviceName;
        if (found)
            m_sourceIdentity = identity;
        return !found;
    });
    if (!found) {
        failScan(QT_TR_NOOP("Unable to find scanner"));
        return;
    }

    if (callDSM(nullptr, DG_CONTROL, DAT_IDENTITY, MSG_OPENDS, &m_sourceIdentity) != TWRC_SUCCESS) {
        failScan(QT_TR_NOOP("Unable to connect to scanner"));
        return;
    }
    m_twainState = 4;

    TW_CAPABILITY resetAll;
    resetAll.Cap = CAP_SUPPORTEDCAPS;
    resetAll.ConType = TWON_DONTCARE16;
    resetAll.hContainer = nullptr;
    callDSM(&m_sourceIdentity, DG_CONTROL, DAT_CAPABILITY, MSG_RESETALL, &resetAll);

    TW_CALLBACK callback;
    std::memset(&callback, 0, sizeof callback);
    callback.CallBackProc = reinterpret_cast<TW_MEMREF>(&ScannerTwain::dsmCallback);
    m_useCallback =
        callDSM(&m_sourceIdentity, DG_CONTROL, DAT_CALLBACK, MSG_REGISTER_CALLBACK, &callback) == TWRC_SUCCESS;

    emit scanStateChanged(SettingParams);
    setUp(params);
    emit scanStateChanged(Starting);

    m_pendingMessage = MSG_NULL;
    m_closeRequested = false;
    m_userInterface.ShowUI = params.showUI ? TRUE : FALSE;
    m_userInterface.ModalUI = TRUE;
    m_userInterface.hParent = GetDesktopWindow();
    if (callDSM(&m_sourceIdentity, DG_CONTROL, DAT_USERINTERFACE, MSG_ENABLEDS, &m_userInterface) != TWRC_SUCCESS) {
        failScan(QT_TR_NOOP("Unable to start scan"));
        return;
    }
    m_twainState = 5;
    m_cancelRequested = false;

    QCoreApplication::instance()->installNativeEventFilter(&m_eventFilter);
    const LoopEnd end = transferLoop(params.filePath);
    QCoreApplication::instance()->removeNativeEventFilter(&m_eventFilter);

    if (m_cancelRequested) {
        failScan(QT_TR_NOOP("Scan canceled"));
        return;
    }
    if (end == LoopEnd::TransfersFailing) {
        failScan(QT_TR_NOOP("Page transfers keep failing"));
        return;
    }
    m_twainState = 6;
    closeDataSource();
}

void ScannerTwain::setUp(const ScanParams& params)
{
    // A capability that cannot be set only leaves its debug line.
    const auto set = [this](TW_UINT16 cap, const CapabilityValue& value, const char* failure) {
        if (!setCapability(cap, value))
            qDebug("%s", failure);
    };
    set(CAP_XFERCOUNT, CapabilityValue::int16(-1), "setCapability CAP_XFERCOUNT failed");
    const TW_FIX32 resolution = toFix32(params.dpi);
    set(ICAP_XRESOLUTION, CapabilityValue::fix32(resolution), "setCapability ICAP_XRESOLUTION failed");
    set(ICAP_YRESOLUTION, CapabilityValue::fix32(resolution), "setCapability ICAP_YRESOLUTION failed");
    set(ICAP_SUPPORTEDSIZES, CapabilityValue::uint16(TWSS_NONE), "setCapability ICAP_SUPPORTEDSIZES failed");
    set(ICAP_BITDEPTH, CapabilityValue::uint16(static_cast<TW_UINT16>(params.bitDepth)),
        "setCapability ICAP_BITDEPTH failed");

    int pixelType = -1; // any other mode keeps the source's own pixel type
    switch (params.colorMode) {
    case 1: pixelType = TWPT_RGB; break;
    case 2: pixelType = TWPT_GRAY; break;
    case 3: pixelType = TWPT_BW; break;
    default: break;
    }
    if (pixelType >= 0)
        set(ICAP_PIXELTYPE, CapabilityValue::uint16(static_cast<TW_UINT16>(pixelType)),
            "setCapability ICAP_PIXELTYPE failed");

    if (params.feedMode != 0) {
        set(CAP_FEEDERENABLED, CapabilityValue::boolean(true), "CAP_FEEDERENABLED not supported");
        set(CAP_FEEDERLOADED, CapabilityValue::boolean(true), "CAP_FEEDERLOADED not supported");
        set(CAP_AUTOFEED, CapabilityValue::boolean(true), "CAP_AUTOFEED not supported");
        set(CAP_INDICATORS, CapabilityValue::boolean(true), "CAP_INDICATORS not supported");
    }
}

ScannerTwain::LoopEnd ScannerTwain::transferLoop(QString pagePath)
{
    int pagesKept = 0;
    int failedInARow = 0;
    m_sinceSourceAsked.start();
    for (;;) {
        if (m_closeRequested || m_cancelRequested)
            return LoopEnd::Finished;
        // With a message to act on, a short turn of the event loop;
        // otherwise the loop sleeps until something happens.
        const auto actionPending = [this] {
            return m_pendingMessage == MSG_XFERREADY || m_pendingMessage == MSG_CLOSEDSREQ;
        };
        const bool turned = actionPending() ? turnEventLoop(0, kQuietBetweenPagesMs, kTurnBetweenPagesMs)
                                            : turnEventLoop(kSourcePollIntervalMs, 0, 0);
        if (!turned) {
            // The application is quitting: the scan ends as if cancelled.
            m_cancelRequested = true;
            return LoopEnd::Finished;
        }
        if (!actionPending() && m_sinceSourceAsked.elapsed() >= kSourcePollIntervalMs)
            pollSource();
        switch (m_pendingMessage) {
        case MSG_XFERREADY: {
            const PageOutcome page = transferPage(pagePath);
            if (!page.more)
                return LoopEnd::Finished;
            // A source that keeps announcing pages is stopped: by a run of
            // transfers without a page, or by the page cap.
            failedInARow = page.saved ? 0 : failedInARow + 1;
            pagesKept += page.saved ? 1 : 0;
            if (failedInARow >= InputLimits::kMaxFailedTransfersInARow) {
                qWarning("%d transfers in a row gave no page: scan given up", failedInARow);
                return LoopEnd::TransfersFailing;
            }
            if (pagesKept >= InputLimits::kMaxPagesPerScan) {
                qWarning("Scan stopped at %d pages; the source had more", pagesKept);
                return LoopEnd::Finished;
            }
            break;
        }
        case MSG_CLOSEDSREQ:
            m_twainState = 5;
            return LoopEnd::Finished;
        default: // MSG_NULL, MSG_CLOSEDSOK, MSG_DEVICEEVENT: keep waiting
            break;
        }
    }
}

bool ScannerTwain::turnEventLoop(int waitMs, int quietMs, int limitMs)
{
    // A loop of its own rather than processEvents: the application's quit
    // ends every running event loop, and only so does the scan learn of it.
    EventWait wait;
    QTimer timer;
    timer.setSingleShot(true);
    ActivityWatch watch(&timer);
    QElapsedTimer spent;
    spent.start();
    connect(&timer, &QTimer::timeout, &wait.loop, [&] {
        if (watch.active && spent.elapsed() + quietMs <= limitMs) {
            watch.active = false;
            timer.start(quietMs);
            return;
        }
        wait.end();
    });
    timer.start(waitMs);
    m_wait = &wait;
    wait.loop.exec();
    m_wait = nullptr;
    return wait.endedHere;
}

void ScannerTwain::messageArrived(TW_UINT16 msg)
{
    m_pendingMessage = msg;
    if (m_wait)
        m_wait->end();
}

ScannerTwain::PageOutcome ScannerTwain::transferPage(QString& pagePath)
{
    emit scanStateChanged(Reading);
    m_twainState = 6;

    PageOutcome outcome;
    TW_HANDLE dib = nullptr;
    QElapsedTimer timer;
    timer.start();
    const TW_UINT16 rc = callDSM(&m_sourceIdentity, DG_IMAGE, DAT_IMAGENATIVEXFER, MSG_GET, &dib);
    m_timings.transferNs += timer.nsecsElapsed();
    if (rc == TWRC_XFERDONE) {
        outcome.saved = saveDibToFile(dib, pagePath);
        if (outcome.saved) {
            emit pageAvailable(pagePath);
            m_twainState = 7;
        } else {
            qDebug("save file failed!");
        }
    }

    TW_PENDINGXFERS pending;
    std::memset(&pending, 0, sizeof pending);
    callDSM(&m_sourceIdentity, DG_CONTROL, DAT_PENDINGXFERS, MSG_ENDXFER, &pending);
    if (pending.Count != 0) {
        qDebug() << "twPendingXFers.Count:" << static_cast<unsigned>(pending.Count);
        m_twainState = 6;
        pagePath = makeDataFilePath(QStringLiteral("png"));
        outcome.more = true;
    } else {
        m_twainState = 5;
    }
    return outcome;
}

quint64 ScannerTwain::blockSize(TW_HANDLE handle) const
{
    return m_memSize && handle ? m_memSize(handle) : 0;
}

bool ScannerTwain::setCapability(TW_UINT16 cap, const CapabilityValue& value)
{
    TW_CAPABILITY capability;
    capability.Cap = cap;
    capability.ConType = TWON_DONTCARE16;
    capability.hContainer = nullptr;
    if (callDSM(&m_sourceIdentity, DG_CONTROL, DAT_CAPABILITY, MSG_GETCURRENT, &capability) != TWRC_SUCCESS)
        return false;

    // Only a TW_ONEVALUE is written; anything else would send the source a
    // container it never described.
    const bool written = capability.ConType == TWON_ONEVALUE && capability.hContainer
                         && writeOneValue(capability.hContainer, value);
    if (!written) {
        if (capability.hContainer)
            m_entryPoint.DSM_MemFree(capability.hContainer);
        return false;
    }

    callDSM(&m_sourceIdentity, DG_CONTROL, DAT_CAPABILITY, MSG_SET, &capability);
    m_entryPoint.DSM_MemFree(capability.hContainer);

    capability.ConType = TWON_DONTCARE16;
    capability.hContainer = nullptr;
    if (callDSM(&m_sourceIdentity, DG_CONTROL, DAT_CAPABILITY, MSG_GETCURRENT, &capability) != TWRC_SUCCESS) {
        qWarning("query capability failed");
        return false;
    }
    if (capability.hContainer)
        m_entryPoint.DSM_MemFree(capability.hContainer);
    return capability.ConType == TWON_ONEVALUE;
}

bool ScannerTwain::writeOneValue(TW_HANDLE container, const CapabilityValue& value)
{
    // The value goes right after the ItemType field, and only into an item at
    // least as wide as the value, so nothing lands beyond the item the source
    // declared. Where the manager can tell the block's size, it must fit too.
    if (m_memSize && blockSize(container) < sizeof(TW_UINT16) + quint64(value.size))
        return false;
    auto* bytes = static_cast<unsigned char*>(m_entryPoint.DSM_MemLock(container));
    if (!bytes)
        return false;
    TW_UINT16 itemType = 0;
    std::memcpy(&itemType, bytes, sizeof itemType);
    const bool fits = twainItemSize(itemType) >= value.size;
    if (fits)
        std::memcpy(bytes + sizeof(TW_UINT16), value.bytes, static_cast<size_t>(value.size));
    m_entryPoint.DSM_MemUnlock(container);
    return fits;
}

bool ScannerTwain::saveDibToFile(TW_HANDLE dib, const QString& path)
{
    if (!dib || !m_entryPoint.DSM_MemLock)
        return false;
    const void* block = m_entryPoint.DSM_MemLock(dib);
    if (!block)
        return false;

    QElapsedTimer timer;
    timer.start();
    bool saved = false;
    const QByteArray bmp = bmpFileFromDib(block, blockSize(dib));
    if (!bmp.isEmpty()) {
        QImage image;
        image.loadFromData(bmp, "bmp");
        m_timings.conversionNs += timer.nsecsElapsed();
        timer.restart();
        saved = writePageImage(image, path);
        m_timings.writeNs += timer.nsecsElapsed();
    }
    m_entryPoint.DSM_MemUnlock(dib);
    m_entryPoint.DSM_MemFree(dib);
    return saved;
}

TW_UINT16 ScannerTwain::dsmCallback(pTW_IDENTITY pOrigin, pTW_IDENTITY pDest, TW_UINT32 DG, TW_UINT16 DAT,
                                    TW_UINT16 MSG, TW_MEMREF pData)
{
    Q_UNUSED(pDest)
    Q_UNUSED(DG)
    Q_UNUSED(DAT)
    Q_UNUSED(pData)
    ScannerTwain* self = s_instance;
    if (!self || !pOrigin || pOrigin->Id != self->m_sourceIdentity.Id)
        return TWRC_FAILURE;
    if (!isSourceMessage(MSG))
        return TWRC_FAILURE;
    self->messageArrived(MSG);
    return TWRC_SUCCESS;
}

bool ScannerTwain::NativeEventFilter::nativeEventFilter(const QByteArray& eventType, void* message, long* result)
{
    Q_UNUSED(result)
    ScannerTwain* self = s_instance;
    if (!self)
        return false;

    // Plays the part of WM_CLOSE: ends the scan and reaches no window.
    if (WindowCloseMessage::isCloseRequest(eventType, message)) {
        self->m_closeRequested = true;
        return true;
    }
    if (!self->m_dsmEntry)
        return false;
    return self->passEventToSource(message);
}

// Hands one event to the open source and keeps the message it answers with,
// if any; true when the event was the source's and Qt must not see it.
bool ScannerTwain::passEventToSource(void* message)
{
    TW_EVENT event;
    event.pEvent = message;
    event.TWMessage = MSG_NULL;
    m_sinceSourceAsked.restart();
    const TW_UINT16 rc =
        m_dsmEntry(&m_appIdentity, &m_sourceIdentity, DG_CONTROL, DAT_EVENT, MSG_PROCESSEVENT, &event);
    if (rc != TWRC_DSEVENT)
        return false;
    // Kept with a callback too: some sources register it and still answer
    // only here.
    if (isSourceMessage(event.TWMessage)) {
        qDebug().nospace() << "receviced twain message: " << event.TWMessage;
        messageArrived(event.TWMessage);
    }
    return !m_useCallback;
}

void ScannerTwain::pollSource()
{
    // An empty event, zeroed and large enough for any platform's native one.
    alignas(8) unsigned char idle[64] = {};
    passEventToSource(idle);
}
