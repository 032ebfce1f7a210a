// Tests of the stand-in TWAIN Data Source Manager, called the way an
// application calls it: through DSM_Entry of the loaded library.
#include "platform/twain/TwainTypes.h"

#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QImage>
#include <QLibrary>
#include <QTemporaryDir>
#include <QtTest>

#include <cmath>
#include <cstring>
#include <utility>
#include <vector>

namespace {

// Messages delivered to recordMessage, in arrival order, as (origin Id, message) pairs; init
// clears it before every test so each test sees only its own callbacks.
std::vector<std::pair<TW_UINT32, TW_UINT16>> g_callbackMessages;

// Callback registered through DAT_CALLBACK: it keeps the sender's Id, or 0 when no origin is
// passed, together with the message, and reports success so the source carries on.
TW_UINT16 recordMessage(pTW_IDENTITY origin, pTW_IDENTITY, TW_UINT32, TW_UINT16, TW_UINT16 msg,
                        TW_MEMREF)
{
    g_callbackMessages.emplace_back(origin ? origin->Id : 0, msg);
    return TWRC_SUCCESS;
}

// Prepends a BITMAPFILEHEADER to a DIB block so QImage can read it as a .bmp file. bfOffBits
// counts from the start of the file, so it is the file header plus pixelOffset, the header and
// palette bytes inside the block.
QByteArray dibAsBmpFile(const unsigned char* block, size_t pixelOffset, size_t size)
{
    BITMAPFILEHEADER file{};
    // The BMP file signature that a bitmap reader expects in the first two bytes.
    file.bfType = 0x4D42;
    file.bfSize = TW_UINT32(sizeof file + size);
    file.bfOffBits = TW_UINT32(sizeof file + pixelOffset);
    QByteArray bytes(reinterpret_cast<const char*>(&file), sizeof file);
    bytes.append(reinterpret_cast<const char*>(block), int(size));
    return bytes;
}

} // namespace

// Drives the library only through its exported entry points, as an application would, and checks
// return codes, condition codes, memory and state handling. Each test opens the manager itself;
// cleanup closes whatever is left and checks that no memory handle was leaked.
class TwainDsmTest : public QObject {
    Q_OBJECT

private slots:
    void initTestCase();
    void init();
    void cleanup();

    void openSetsIdentityAndEntryPoints();
    void enumeratesSources_data();
    void enumeratesSources();
    void wrongStateIsSequenceError_data();
    void wrongStateIsSequenceError();
    void statusBelongsToItsDestination();
    void memoryHandlesAreChecked();
    void capabilitiesRoundTrip();
    void capabilityFaults_data();
    void capabilityFaults();
    void nativeTransferDib_data();
    void nativeTransferDib();
    void oddDibs_data();
    void oddDibs();
    void noisyPages();
    void feederPagesThroughCallback_data();
    void feederPagesThroughCallback();
    void messagesThroughProcessEvent_data();
    void messagesThroughProcessEvent();
    void closeRequests();
    void scriptedTransferResults();
    void refusals_data();
    void refusals();
    void badScriptsRefuseToOpen_data();
    void badScriptsRefuseToOpen();
    void tripletLog();

private:
    // Sends a triplet from the test's application identity; a null dest addresses the manager
    // itself.
    TW_UINT16 call(pTW_IDENTITY dest, TW_UINT32 dg, TW_UINT16 dat, TW_UINT16 msg, TW_MEMREF data)
    {
        return m_entry(&m_app, dest, dg, dat, msg, data);
    }
    // Sends a DG_CONTROL triplet to the currently open source.
    TW_UINT16 control(TW_UINT16 dat, TW_UINT16 msg, TW_MEMREF data)
    {
        return call(&m_source, DG_CONTROL, dat, msg, data);
    }
    // Reads and clears the condition code kept for dest (null for the manager). The field is
    // prefilled with a non-zero value so an unwritten field cannot pass for TWCC_SUCCESS, and
    // 0xFFFF comes back when the status call itself fails.
    TW_UINT16 status(pTW_IDENTITY dest)
    {
        TW_STATUS st{};
        st.ConditionCode = 0xBEEF;
        if (call(dest, DG_CONTROL, DAT_STATUS, MSG_GET, &st) != TWRC_SUCCESS)
            return 0xFFFF;
        return st.ConditionCode;
    }
    void useScript(const QByteArray& json);
    bool openManager();
    bool openSource(const char* name = "");
    bool enableSource();
    bool registerCallback();
    TW_UINT16 endTransfer(TW_UINT16* count = nullptr);
    bool getCurrent(TW_UINT16 cap, TW_CAPABILITY& capability);
    bool setOneValue(TW_UINT16 cap, TW_UINT16 itemType, TW_UINT32 item, TW_UINT16* rc = nullptr);
    double currentNumber(TW_UINT16 cap);
    QStringList logLines() const;
    void closeEverything();
    QByteArray firstPagePixels(const QByteArray& script);

    // The manager library, loaded once for the whole run in initTestCase.
    QLibrary m_library;
    DSMENTRYPROC m_entry = nullptr;
    DSM_MEMSIZE m_memSize = nullptr;
    // Exported counter of memory handles still allocated, compared before and after each test.
    int (*m_liveHandles)() = nullptr;
    // Exported counter of rejected or damaged handle uses: unknown handles, freed handles and
    // writes past a block.
    int (*m_memoryFaults)() = nullptr;
    // Fresh per test; holds the script file and the call logs, and its removal in cleanup discards
    // them.
    std::unique_ptr<QTemporaryDir> m_dir;
    // The application identity; its Id starts at 0 and is filled in by MSG_OPENDSM.
    TW_IDENTITY m_app{};
    // Identity of the open source, or all zeros when none is open; closeEverything uses a non-zero
    // Id to decide whether a source must be closed.
    TW_IDENTITY m_source{};
    // Memory functions returned by DAT_ENTRYPOINT; valid only after openManager succeeded.
    TW_ENTRYPOINT m_entryPoint{};
    // Live handle count taken in init, the baseline that cleanup requires again.
    int m_liveAtStart = 0;
};

void TwainDsmTest::initTestCase()
{
    // The library is expected next to the test executable.
    m_library.setFileName(QDir(QCoreApplication::applicationDirPath()).absoluteFilePath("libtwaindsm.so"));
    QVERIFY2(m_library.load(), qPrintable(m_library.errorString()));
    m_entry = reinterpret_cast<DSMENTRYPROC>(m_library.resolve("DSM_Entry"));
    m_memSize = reinterpret_cast<DSM_MEMSIZE>(m_library.resolve("DSM_MemSize"));
    // Both counters are test hooks exported by the library beyond DSM_Entry and DSM_MemSize.
    m_liveHandles = reinterpret_cast<int (*)()>(m_library.resolve("twaindsm_live_handles"));
    m_memoryFaults = reinterpret_cast<int (*)()>(m_library.resolve("twaindsm_memory_faults"));
    // Without all four exports every test would dereference a null pointer, so the whole run stops
    // here.
    QVERIFY(m_entry && m_memSize && m_liveHandles && m_memoryFaults);
}

void TwainDsmTest::init()
{
    m_dir = std::make_unique<QTemporaryDir>();
    QVERIFY(m_dir->isValid());
    // With no script variable the manager runs with its built-in configuration, which the
    // "default" enumeration row expects to hold one "Virtual Scanner".
    qunsetenv("QV_TWAIN_SCRIPT");
    // Sends the call log to the temporary directory so tripletLog can show that a script's own log
    // takes precedence.
    qputenv("QV_TWAIN_LOG", m_dir->filePath("calls.log").toLocal8Bit());
    m_app = TW_IDENTITY{};
    m_app.Version.MajorNum = 2;
    m_app.Version.MinorNum = 5;
    m_app.ProtocolMajor = 2;
    m_app.ProtocolMinor = 5;
    // DF_APP2 tells the manager this application speaks protocol 2; openSetsIdentityAndEntryPoints
    // expects DF_DSM2 added in reply.
    m_app.SupportedGroups = DF_APP2 | DG_IMAGE | DG_CONTROL;
    std::strcpy(m_app.ProductName, "Test");
    m_source = TW_IDENTITY{};
    g_callbackMessages.clear();
    // Taken after the previous test's cleanup, so handles from other tests do not count.
    m_liveAtStart = m_liveHandles();
}

void TwainDsmTest::cleanup()
{
    // Closing first releases anything the source still holds, so the count below reflects only
    // handles the test itself forgot to free.
    closeEverything();
    // Every container and bitmap handed out by a test was freed again.
    QCOMPARE(m_liveHandles(), m_liveAtStart);
    qunsetenv("QV_TWAIN_SCRIPT");
    qunsetenv("QV_TWAIN_LOG");
    m_dir.reset();
}

// The script is read when the manager opens, so this must come before openManager; a failed
// QVERIFY returns early from this void helper without setting the variable.
void TwainDsmTest::useScript(const QByteArray& json)
{
    QFile file(m_dir->filePath("script.json"));
    QVERIFY(file.open(QIODevice::WriteOnly));
    file.write(json);
    file.close();
    qputenv("QV_TWAIN_SCRIPT", file.fileName().toLocal8Bit());
}

bool TwainDsmTest::openManager()
{
    // Any non-null value serves as the parent window handle here; the test passes a pointer to its
    // identity.
    TW_HANDLE parent = &m_app;
    if (m_entry(&m_app, nullptr, DG_CONTROL, DAT_PARENT, MSG_OPENDSM, &parent) != TWRC_SUCCESS)
        return false;
    // Size announces how much of the structure the caller provides; a smaller Size is refused with
    // TWCC_BADVALUE, as openSetsIdentityAndEntryPoints checks with 24.
    m_entryPoint = TW_ENTRYPOINT{};
    m_entryPoint.Size = sizeof m_entryPoint;
    // False also when OPENDSM succeeded but the entry points were refused; the manager then stays
    // open and closeEverything closes it.
    return call(nullptr, DG_CONTROL, DAT_ENTRYPOINT, MSG_GET, &m_entryPoint) == TWRC_SUCCESS;
}

bool TwainDsmTest::openSource(const char* name)
{
    m_source = TW_IDENTITY{};
    // m_source was zeroed just before, so copying at most size - 1 bytes always leaves a
    // terminator; the manager fills in the rest of the identity, including Id.
    std::strncpy(m_source.ProductName, name, sizeof m_source.ProductName - 1);
    return call(nullptr, DG_CONTROL, DAT_IDENTITY, MSG_OPENDS, &m_source) == TWRC_SUCCESS;
}

bool TwainDsmTest::enableSource()
{
    // ShowUI stays FALSE, which the triplet log records as showui=0.
    TW_USERINTERFACE ui{};
    ui.ModalUI = TRUE;
    ui.hParent = &m_app;
    return control(DAT_USERINTERFACE, MSG_ENABLEDS, &ui) == TWRC_SUCCESS;
}

bool TwainDsmTest::registerCallback()
{
    TW_CALLBACK cb{};
    // CallBackProc is a TW_MEMREF, so the function pointer is passed through that type.
    cb.CallBackProc = reinterpret_cast<TW_MEMREF>(&recordMessage);
    return control(DAT_CALLBACK, MSG_REGISTER_CALLBACK, &cb) == TWRC_SUCCESS;
}

TW_UINT16 TwainDsmTest::endTransfer(TW_UINT16* count)
{
    TW_PENDINGXFERS pending{};
    // A sentinel Count shows whether MSG_ENDXFER wrote the remaining page count.
    pending.Count = 0xABCD;
    const TW_UINT16 rc = control(DAT_PENDINGXFERS, MSG_ENDXFER, &pending);
    if (count)
        *count = pending.Count;
    return rc;
}

bool TwainDsmTest::getCurrent(TW_UINT16 cap, TW_CAPABILITY& capability)
{
    // TWON_DONTCARE16 lets the source pick the container type; on success the source allocates
    // hContainer and the caller must free it.
    capability = TW_CAPABILITY{ cap, TWON_DONTCARE16, nullptr };
    return control(DAT_CAPABILITY, MSG_GETCURRENT, &capability) == TWRC_SUCCESS;
}

bool TwainDsmTest::setOneValue(TW_UINT16 cap, TW_UINT16 itemType, TW_UINT32 item, TW_UINT16* rc)
{
    // The container is allocated with the manager's own allocator, since the source reads it
    // through the same handle functions.
    TW_CAPABILITY capability{ cap, TWON_ONEVALUE, m_entryPoint.DSM_MemAllocate(sizeof(TW_ONEVALUE)) };
    auto* one = static_cast<TW_ONEVALUE*>(m_entryPoint.DSM_MemLock(capability.hContainer));
    one->ItemType = itemType;
    one->Item = item;
    // Unlocked before MSG_SET so the source can lock it itself; the test keeps ownership and frees
    // it right after, whatever SET returned.
    m_entryPoint.DSM_MemUnlock(capability.hContainer);
    const TW_UINT16 result = control(DAT_CAPABILITY, MSG_SET, &capability);
    m_entryPoint.DSM_MemFree(capability.hContainer);
    if (rc)
        *rc = result;
    return result == TWRC_SUCCESS;
}

// Current value of a ONEVALUE capability as a number, or -99999 when the query fails or returns
// another container. The caller frees nothing: the container is released here.
double TwainDsmTest::currentNumber(TW_UINT16 cap)
{
    TW_CAPABILITY capability{};
    if (!getCurrent(cap, capability) || capability.ConType != TWON_ONEVALUE)
        return -99999;
    const auto* one = static_cast<const TW_ONEVALUE*>(m_entryPoint.DSM_MemLock(capability.hContainer));
    double value = 0;
    switch (one->ItemType) {
    // Sign-extends the low 16 bits, so an Item of 0xFFFF reads as -1.
    case TWTY_INT16: value = TW_INT16(one->Item & 0xFFFF); break;
    case TWTY_FIX32: {
        TW_FIX32 fix;
        std::memcpy(&fix, &one->Item, 4);
        // Frac counts 1/65536ths: Whole 150 with Frac 0x8000 gives 150 + 32768 / 65536 = 150.5.
        value = fix.Whole + fix.Frac / 65536.0;
        break;
    }
    // Every other type is read as an unsigned 16-bit value, which covers the UINT16 and BOOL items
    // used here.
    default: value = one->Item & 0xFFFF; break;
    }
    m_entryPoint.DSM_MemUnlock(capability.hContainer);
    m_entryPoint.DSM_MemFree(capability.hContainer);
    return value;
}

// Lines of the log named by QV_TWAIN_LOG; a missing file yields an empty list.
QStringList TwainDsmTest::logLines() const
{
    QFile file(m_dir->filePath("calls.log"));
    if (!file.open(QIODevice::ReadOnly))
        return {};
    return QString::fromUtf8(file.readAll()).split('\n', Qt::SkipEmptyParts);
}

// Walks the source back down in order: RESET drops pending pages, DISABLEDS leaves the enabled
// state, an empty callback unregisters recordMessage, then CLOSEDS and CLOSEDSM. Steps not allowed
// in the current state just fail and are ignored, and the whole sequence is a no-op when the
// library never loaded.
void TwainDsmTest::closeEverything()
{
    if (!m_entry)
        return;
    TW_PENDINGXFERS pending{};
    TW_USERINTERFACE ui{};
    TW_CALLBACK none{};
    if (m_source.Id != 0) {
        control(DAT_PENDINGXFERS, MSG_RESET, &pending);
        control(DAT_USERINTERFACE, MSG_DISABLEDS, &ui);
        control(DAT_CALLBACK, MSG_REGISTER_CALLBACK, &none);
        call(nullptr, DG_CONTROL, DAT_IDENTITY, MSG_CLOSEDS, &m_source);
    }
    call(nullptr, DG_CONTROL, DAT_PARENT, MSG_CLOSEDSM, nullptr);
    m_source = TW_IDENTITY{};
}

// ---------------------------------------------------------------------------

void TwainDsmTest::openSetsIdentityAndEntryPoints()
{
    QVERIFY(openManager());
    // The manager numbers the first application 1.
    QCOMPARE(m_app.Id, TW_UINT32(1));
    QVERIFY(m_app.SupportedGroups & DF_DSM2);
    QVERIFY(m_entryPoint.DSM_Entry && m_entryPoint.DSM_MemAllocate && m_entryPoint.DSM_MemFree
            && m_entryPoint.DSM_MemLock && m_entryPoint.DSM_MemUnlock);
    // Layout check of the shared header against what the library expects; openManager sets Size
    // from this sizeof.
    QCOMPARE(sizeof(TW_ENTRYPOINT), size_t(44));

    // A caller claiming a smaller structure than the manager fills must be refused rather than
    // written past.
    TW_ENTRYPOINT small{};
    small.Size = 24;
    QCOMPARE(call(nullptr, DG_CONTROL, DAT_ENTRYPOINT, MSG_GET, &small), TW_UINT16(TWRC_FAILURE));
    QCOMPARE(status(nullptr), TW_UINT16(TWCC_BADVALUE));

    // The same manager reopened with a script turning protocol 2 off; SupportedGroups is reset
    // because the first open added DF_DSM2 to it.
    closeEverything();
    useScript(R"({"dsm2": false})");
    m_app.SupportedGroups = DF_APP2 | DG_IMAGE | DG_CONTROL;
    QVERIFY(openManager());
    QVERIFY(!(m_app.SupportedGroups & DF_DSM2));
}

void TwainDsmTest::enumeratesSources_data()
{
    QTest::addColumn<QByteArray>("script");
    QTest::addColumn<QStringList>("names");
    QTest::newRow("default") << QByteArray("{}") << QStringList{ "Virtual Scanner" };
    QTest::newRow("none") << QByteArray(R"({"sources": []})") << QStringList{};
    QTest::newRow("duplicates")
        << QByteArray(R"({"sources": [{"name": "Dup"}, {"name": "Dup"}, {"name": "Caf\u00e9"}]})")
        << QStringList{ "Dup", "Dup", QString::fromUtf8("Caf\xc3\xa9") };
}

void TwainDsmTest::enumeratesSources()
{
    QFETCH(QByteArray, script);
    QFETCH(QStringList, names);
    useScript(script);
    QVERIFY(openManager());

    QStringList found;
    QList<TW_UINT32> ids;
    TW_IDENTITY identity{};
    // GETFIRST starts the list and GETNEXT continues it; TWRC_ENDOFLIST ends it, and with no
    // sources GETFIRST returns it at once.
    TW_UINT16 rc = call(nullptr, DG_CONTROL, DAT_IDENTITY, MSG_GETFIRST, &identity);
    while (rc == TWRC_SUCCESS) {
        found << QString::fromUtf8(identity.ProductName);
        ids << identity.Id;
        rc = call(nullptr, DG_CONTROL, DAT_IDENTITY, MSG_GETNEXT, &identity);
    }
    QCOMPARE(rc, TW_UINT16(TWRC_ENDOFLIST));
    QCOMPARE(found, names);
    // Sources are expected to be numbered from 2, in list order.
    for (int i = 0; i < ids.size(); ++i)
        QCOMPARE(ids[i], TW_UINT32(2 + i));
    // Still at the end: no wrap-around.
    QCOMPARE(call(nullptr, DG_CONTROL, DAT_IDENTITY, MSG_GETNEXT, &identity), TW_UINT16(TWRC_ENDOFLIST));

    if (names.size() == 3) {
        // Opening by name takes the first of equal names.
        QVERIFY(openSource("Dup"));
        // Id 2 is the first "Dup" in the list.
        QCOMPARE(m_source.Id, TW_UINT32(2));
    }
}

void TwainDsmTest::wrongStateIsSequenceError_data()
{
    // Each row brings the manager to a state, then sends a triplet not allowed there.
    QTest::addColumn<int>("setupState");
    // Stored as uint because DG values are 32-bit.
    QTest::addColumn<uint>("dg");
    QTest::addColumn<int>("dat");
    QTest::addColumn<int>("msg");
    // State 2 means nothing open, 3 the manager open, 4 a source open, 6 enabled with
    // MSG_XFERREADY seen, 7 a page transferred but not ended, and 5 here the enabled source after
    // its only page was ended.
    QTest::newRow("GETFIRST before OPENDSM") << 2 << uint(DG_CONTROL) << DAT_IDENTITY << MSG_GETFIRST;
    QTest::newRow("OPENDS before OPENDSM") << 2 << uint(DG_CONTROL) << DAT_IDENTITY << MSG_OPENDS;
    QTest::newRow("OPENDSM twice") << 3 << uint(DG_CONTROL) << DAT_PARENT << MSG_OPENDSM;
    QTest::newRow("CLOSEDSM with a source open") << 4 << uint(DG_CONTROL) << DAT_PARENT << MSG_CLOSEDSM;
    QTest::newRow("OPENDS twice") << 4 << uint(DG_CONTROL) << DAT_IDENTITY << MSG_OPENDS;
    QTest::newRow("DISABLEDS in 4") << 4 << uint(DG_CONTROL) << DAT_USERINTERFACE << MSG_DISABLEDS;
    QTest::newRow("PROCESSEVENT in 4") << 4 << uint(DG_CONTROL) << DAT_EVENT << MSG_PROCESSEVENT;
    QTest::newRow("transfer in 4") << 4 << uint(DG_IMAGE) << DAT_IMAGENATIVEXFER << MSG_GET;
    QTest::newRow("ENDXFER in 4") << 4 << uint(DG_CONTROL) << DAT_PENDINGXFERS << MSG_ENDXFER;
    QTest::newRow("ENABLEDS in 6") << 6 << uint(DG_CONTROL) << DAT_USERINTERFACE << MSG_ENABLEDS;
    QTest::newRow("SET in 6") << 6 << uint(DG_CONTROL) << DAT_CAPABILITY << MSG_SET;
    QTest::newRow("RESETALL in 6") << 6 << uint(DG_CONTROL) << DAT_CAPABILITY << MSG_RESETALL;
    QTest::newRow("callback in 6") << 6 << uint(DG_CONTROL) << DAT_CALLBACK << MSG_REGISTER_CALLBACK;
    QTest::newRow("CLOSEDS in 6") << 6 << uint(DG_CONTROL) << DAT_IDENTITY << MSG_CLOSEDS;
    QTest::newRow("DISABLEDS in 6") << 6 << uint(DG_CONTROL) << DAT_USERINTERFACE << MSG_DISABLEDS;
    // With no pages left there is nothing to reset, so RESET counts as out of sequence here.
    QTest::newRow("RESET in 5 after the last page") << 5 << uint(DG_CONTROL) << DAT_PENDINGXFERS << MSG_RESET;
    QTest::newRow("transfer in 7") << 7 << uint(DG_IMAGE) << DAT_IMAGENATIVEXFER << MSG_GET;
    QTest::newRow("RESET in 7") << 7 << uint(DG_CONTROL) << DAT_PENDINGXFERS << MSG_RESET;
}

void TwainDsmTest::wrongStateIsSequenceError()
{
    QFETCH(int, setupState);
    QFETCH(uint, dg);
    QFETCH(int, dat);
    QFETCH(int, msg);

    // Flatbed, one page: state 5 after its ENDXFER is "after the last page".
    TW_HANDLE dib = nullptr;
    // Each level builds on the previous one, so every state is reached by the legal path.
    if (setupState >= 3)
        QVERIFY(openManager());
    if (setupState >= 4)
        QVERIFY(openSource());
    if (setupState >= 5) {
        QVERIFY(enableSource()); // posts MSG_XFERREADY: no callback, so the first event brings it
        TW_EVENT event{ nullptr, MSG_NULL };
        QCOMPARE(control(DAT_EVENT, MSG_PROCESSEVENT, &event), TW_UINT16(TWRC_DSEVENT));
        QCOMPARE(event.TWMessage, TW_UINT16(MSG_XFERREADY));
    }
    // States 7 and 5 both need the page transferred; state 5 additionally ends it below.
    if (setupState >= 7 || setupState == 5)
        QCOMPARE(call(&m_source, DG_IMAGE, DAT_IMAGENATIVEXFER, MSG_GET, &dib), TW_UINT16(TWRC_XFERDONE));
    if (setupState == 5)
        QCOMPARE(endTransfer(), TW_UINT16(TWRC_SUCCESS));

    // Room for whatever the triplet writes.
    union {
        TW_IDENTITY identity;
        TW_CAPABILITY capability;
        TW_USERINTERFACE ui;
        TW_EVENT event;
        TW_PENDINGXFERS pending;
        TW_CALLBACK callback;
        TW_HANDLE handle;
    } data;
    // Zeroed so the triplet reads defined values whatever structure it takes.
    std::memset(&data, 0, sizeof data);
    if (dat == DAT_IDENTITY)
        data.identity = m_source;
    if (dat == DAT_CAPABILITY)
        data.capability.Cap = ICAP_PIXELTYPE;

    // DAT_PARENT and DAT_IDENTITY are manager triplets, so they go with a null destination and
    // leave their status with the manager.
    const bool toManager = dat == DAT_PARENT || dat == DAT_IDENTITY;
    QCOMPARE(call(toManager ? nullptr : &m_source, dg, TW_UINT16(dat), TW_UINT16(msg), &data),
             TW_UINT16(TWRC_FAILURE));
    QCOMPARE(status(toManager ? nullptr : &m_source), TW_UINT16(TWCC_SEQERROR));

    // The transferred bitmap belongs to the test and must be freed to keep cleanup's handle count
    // even.
    if (dib) {
        m_entryPoint.DSM_MemFree(dib);
        // RESET is refused in state 7, so without this ENDXFER closeEverything could not bring the
        // source down.
        if (setupState == 7)
            QCOMPARE(endTransfer(), TW_UINT16(TWRC_SUCCESS));
    }
}

void TwainDsmTest::statusBelongsToItsDestination()
{
    QVERIFY(openManager());
    QVERIFY(openSource("Virtual Scanner"));
    // Same identity as the open source but an Id the manager never gave out.
    TW_IDENTITY stranger = m_source;
    stranger.Id = 77;
    TW_PENDINGXFERS pending{};
    // The failure for an unknown destination is recorded at the manager, while the real source
    // records its own sequence error; the two reads below show they are kept apart.
    QCOMPARE(call(&stranger, DG_CONTROL, DAT_PENDINGXFERS, MSG_RESET, &pending), TW_UINT16(TWRC_FAILURE));
    QCOMPARE(call(&m_source, DG_CONTROL, DAT_PENDINGXFERS, MSG_RESET, &pending), TW_UINT16(TWRC_FAILURE));
    QCOMPARE(status(nullptr), TW_UINT16(TWCC_BADDEST));
    QCOMPARE(status(&m_source), TW_UINT16(TWCC_SEQERROR));
    // Reading clears.
    QCOMPARE(status(nullptr), TW_UINT16(TWCC_SUCCESS));
    QCOMPARE(status(&m_source), TW_UINT16(TWCC_SUCCESS));
    // A triplet no source serves.
    QCOMPARE(control(DAT_XFERGROUP, MSG_GET, &pending), TW_UINT16(TWRC_FAILURE));
    QCOMPARE(status(&m_source), TW_UINT16(TWCC_BADPROTOCOL));
    // Another application identity is not served.
    TW_IDENTITY other = m_app;
    other.Id = 5;
    TW_IDENTITY identity{};
    // Only the application that opened the manager is served; a different Id is refused and the
    // manager records TWCC_BADPROTOCOL.
    QCOMPARE(m_entry(&other, nullptr, DG_CONTROL, DAT_IDENTITY, MSG_GETFIRST, &identity), TW_UINT16(TWRC_FAILURE));
    QCOMPARE(status(nullptr), TW_UINT16(TWCC_BADPROTOCOL));
}

void TwainDsmTest::memoryHandlesAreChecked()
{
    QVERIFY(openManager());
    // Baseline, since faults from earlier tests stay counted.
    const int faults = m_memoryFaults();
    TW_HANDLE handle = m_entryPoint.DSM_MemAllocate(100);
    QVERIFY(handle);
    QCOMPARE(m_memSize(handle), TW_UINT32(100));
    QCOMPARE(m_liveHandles(), m_liveAtStart + 1);
    auto* bytes = static_cast<unsigned char*>(m_entryPoint.DSM_MemLock(handle));
    QVERIFY(bytes);
    // New blocks start zeroed: the first and last bytes are both checked.
    QCOMPARE(int(bytes[0]) + int(bytes[99]), 0);
    // Writing the whole block exactly up to its end must not count as a fault.
    std::memset(bytes, 0x5A, 100);
    m_entryPoint.DSM_MemUnlock(handle);
    m_entryPoint.DSM_MemFree(handle);
    QCOMPARE(m_liveHandles(), m_liveAtStart);
    QCOMPARE(m_memoryFaults(), faults);

    // Freed and unknown handles are refused, not dereferenced.
    QCOMPARE(m_memSize(handle), TW_UINT32(0));
    QVERIFY(!m_entryPoint.DSM_MemLock(handle));
    m_entryPoint.DSM_MemFree(handle);
    QCOMPARE(m_memoryFaults(), faults + 2);
    QCOMPARE(m_memSize(nullptr), TW_UINT32(0));
    m_entryPoint.DSM_MemFree(nullptr);

    // A write past the end shows when the block is freed.
    handle = m_entryPoint.DSM_MemAllocate(3);
    bytes = static_cast<unsigned char*>(m_entryPoint.DSM_MemLock(handle));
    // One byte past the 3-byte block; it is detected only by the free below.
    bytes[3] = 1;
    m_entryPoint.DSM_MemUnlock(handle);
    m_entryPoint.DSM_MemFree(handle);
    QCOMPARE(m_memoryFaults(), faults + 3);
}

void TwainDsmTest::capabilitiesRoundTrip()
{
    QVERIFY(openManager());
    QVERIFY(openSource());
    // Defaults of the built-in source: unlimited transfer count (-1), colour, 300 dpi, feeder off
    // but loaded.
    QCOMPARE(currentNumber(CAP_XFERCOUNT), -1.0);
    QCOMPARE(currentNumber(ICAP_PIXELTYPE), double(TWPT_RGB));
    QCOMPARE(currentNumber(ICAP_XRESOLUTION), 300.0);
    QCOMPARE(currentNumber(CAP_FEEDERENABLED), 0.0);
    QCOMPARE(currentNumber(CAP_FEEDERLOADED), 1.0);

    TW_FIX32 dpi{ 150, 0x8000 };
    TW_UINT32 item = 0;
    std::memcpy(&item, &dpi, 4);
    QVERIFY(setOneValue(ICAP_XRESOLUTION, TWTY_FIX32, item));
    QCOMPARE(currentNumber(ICAP_XRESOLUTION), 150.5);
    QVERIFY(setOneValue(ICAP_PIXELTYPE, TWTY_UINT16, TWPT_GRAY));
    // 0xFFFF as an INT16 is -1, the unlimited count.
    QVERIFY(setOneValue(CAP_XFERCOUNT, TWTY_INT16, 0xFFFF));
    QCOMPARE(currentNumber(CAP_XFERCOUNT), -1.0);

    TW_UINT16 rc = 0;
    // 7 is not an accepted pixel type; the refusal must leave the current value unchanged.
    QVERIFY(!setOneValue(ICAP_PIXELTYPE, TWTY_UINT16, 7, &rc));
    QCOMPARE(status(&m_source), TW_UINT16(TWCC_BADVALUE));
    QVERIFY(!setOneValue(ICAP_PIXELTYPE, TWTY_UINT32, TWPT_BW, &rc)); // wrong item type
    QCOMPARE(status(&m_source), TW_UINT16(TWCC_BADVALUE));
    // The feeder-loaded state is read-only, so SET is a bad operation rather than a bad value.
    QVERIFY(!setOneValue(CAP_FEEDERLOADED, TWTY_BOOL, TRUE));
    QCOMPARE(status(&m_source), TW_UINT16(TWCC_CAPBADOPERATION));
    // A capability number the source does not know at all.
    QVERIFY(!setOneValue(0x1234, TWTY_UINT16, 1));
    QCOMPARE(status(&m_source), TW_UINT16(TWCC_CAPUNSUPPORTED));
    QCOMPARE(currentNumber(ICAP_PIXELTYPE), double(TWPT_GRAY));

    // RESETALL sets every capability back to its default; the Cap field names all of them.
    TW_CAPABILITY all{ CAP_SUPPORTEDCAPS, TWON_DONTCARE16, nullptr };
    QCOMPARE(control(DAT_CAPABILITY, MSG_RESETALL, &all), TW_UINT16(TWRC_SUCCESS));
    QCOMPARE(currentNumber(ICAP_PIXELTYPE), double(TWPT_RGB));
    QCOMPARE(currentNumber(ICAP_XRESOLUTION), 300.0);
}

void TwainDsmTest::capabilityFaults_data()
{
    // Each row scripts one fault for ICAP_BITDEPTH: the rc of the first GETCURRENT, the container
    // type and block size it returns, the rc of the SET that follows, and the rc of the second
    // GETCURRENT.
    QTest::addColumn<QString>("fault");
    QTest::addColumn<int>("firstRc");
    QTest::addColumn<int>("conType");
    QTest::addColumn<int>("blockSize");
    QTest::addColumn<int>("setRc");
    QTest::addColumn<int>("secondRc");
    QTest::newRow("unsupported") << "unsupported" << TWRC_FAILURE << 0 << 0 << TWRC_FAILURE << TWRC_FAILURE;
    QTest::newRow("getCurrentFails") << "getCurrentFails" << TWRC_FAILURE << 0 << 0 << TWRC_SUCCESS << TWRC_FAILURE;
    // A ONEVALUE block of 6 bytes is the 2-byte ItemType followed by the 4-byte Item.
    QTest::newRow("getCurrentFailsAfterSet") << "getCurrentFailsAfterSet" << TWRC_SUCCESS << TWON_ONEVALUE << 6
                                             << TWRC_SUCCESS << TWRC_FAILURE;
    QTest::newRow("setFails") << "setFails" << TWRC_SUCCESS << TWON_ONEVALUE << 6 << TWRC_FAILURE << TWRC_SUCCESS;
    QTest::newRow("enumeration") << "enumeration" << TWRC_SUCCESS << TWON_ENUMERATION << 16 << TWRC_FAILURE
                                 << TWRC_SUCCESS;
    QTest::newRow("range") << "range" << TWRC_SUCCESS << TWON_RANGE << 22 << TWRC_FAILURE << TWRC_SUCCESS;
    QTest::newRow("array") << "array" << TWRC_SUCCESS << TWON_ARRAY << 8 << TWRC_FAILURE << TWRC_SUCCESS;
    // A 3-byte ONEVALUE block, too short for its item, which SET must then refuse.
    QTest::newRow("narrowItem") << "narrowItem" << TWRC_SUCCESS << TWON_ONEVALUE << 3 << TWRC_FAILURE
                                << TWRC_SUCCESS;
}

void TwainDsmTest::capabilityFaults()
{
    QFETCH(QString, fault);
    QFETCH(int, firstRc);
    QFETCH(int, conType);
    QFETCH(int, blockSize);
    QFETCH(int, setRc);
    QFETCH(int, secondRc);
    useScript(QString(R"({"sources": [{"capabilities": {"ICAP_BITDEPTH": "%1"}}]})").arg(fault).toUtf8());
    QVERIFY(openManager());
    QVERIFY(openSource());

    // The application's way: query, overwrite the item in place, send back, query again.
    TW_CAPABILITY capability{ ICAP_BITDEPTH, TWON_DONTCARE16, nullptr };
    QCOMPARE(int(control(DAT_CAPABILITY, MSG_GETCURRENT, &capability)), firstRc);
    if (firstRc == TWRC_SUCCESS) {
        QCOMPARE(int(capability.ConType), conType);
        QCOMPARE(int(m_memSize(capability.hContainer)), blockSize);
        auto* bytes = static_cast<unsigned char*>(m_entryPoint.DSM_MemLock(capability.hContainer));
        // For a ONEVALUE the item starts after the 2-byte ItemType; at most two bytes are written,
        // and for the 3-byte block only one, so the write never leaves the block.
        const int room = blockSize - 2;
        const TW_UINT16 value = 24;
        std::memcpy(bytes + 2, &value, size_t(std::min(room, 2))); // never past the block
        m_entryPoint.DSM_MemUnlock(capability.hContainer);
        QCOMPARE(int(control(DAT_CAPABILITY, MSG_SET, &capability)), setRc);
        m_entryPoint.DSM_MemFree(capability.hContainer);
    } else {
        // A failed query must not hand out a container.
        QCOMPARE(int(capability.hContainer == nullptr), 1);
        // With no container to reuse, a fresh ONEVALUE is sent so the SET outcome is still
        // checked.
        QCOMPARE(int(setOneValue(ICAP_BITDEPTH, TWTY_UINT16, 24) ? TWRC_SUCCESS : TWRC_FAILURE), setRc);
    }
    TW_CAPABILITY again{ ICAP_BITDEPTH, TWON_DONTCARE16, nullptr };
    QCOMPARE(int(control(DAT_CAPABILITY, MSG_GETCURRENT, &again)), secondRc);
    // A failed query leaves hContainer null, so only a returned container is freed.
    if (again.hContainer)
        m_entryPoint.DSM_MemFree(again.hContainer);
    // Other capabilities are untouched by the fault.
    QCOMPARE(currentNumber(ICAP_PIXELTYPE), double(TWPT_RGB));
}

void TwainDsmTest::nativeTransferDib_data()
{
    QTest::addColumn<int>("pixelType");
    QTest::addColumn<int>("bits");
    QTest::addColumn<int>("paletteEntries");
    QTest::newRow("colour") << TWPT_RGB << 24 << 0;
    // Grey and black-and-white bitmaps carry a palette, 256 and 2 entries, and colour carries
    // none.
    QTest::newRow("grey") << TWPT_GRAY << 8 << 256;
    QTest::newRow("black and white") << TWPT_BW << 1 << 2;
}

void TwainDsmTest::nativeTransferDib()
{
    QFETCH(int, pixelType);
    QFETCH(int, bits);
    QFETCH(int, paletteEntries);
    QVERIFY(openManager());
    QVERIFY(openSource());
    // With a callback registered, MSG_XFERREADY goes through it at ENABLEDS, so the transfer can
    // be asked for right after enabling.
    QVERIFY(registerCallback());
    TW_FIX32 dpi{ 100, 0 };
    TW_UINT32 item = 0;
    std::memcpy(&item, &dpi, 4);
    // Whole 100 with Frac 0 is exactly 100 dpi, which fixes the page size checked below.
    QVERIFY(setOneValue(ICAP_XRESOLUTION, TWTY_FIX32, item));
    QVERIFY(setOneValue(ICAP_YRESOLUTION, TWTY_FIX32, item));
    QVERIFY(setOneValue(ICAP_PIXELTYPE, TWTY_UINT16, TW_UINT32(pixelType)));
    QVERIFY(enableSource());

    TW_HANDLE dib = nullptr;
    QCOMPARE(call(&m_source, DG_IMAGE, DAT_IMAGENATIVEXFER, MSG_GET, &dib), TW_UINT16(TWRC_XFERDONE));
    QVERIFY(dib);
    const auto* block = static_cast<const unsigned char*>(m_entryPoint.DSM_MemLock(dib));
    BITMAPINFOHEADER header;
    std::memcpy(&header, block, sizeof header);
    const int width = 827, height = 1169; // A4 at 100 dpi
    // Rows are padded to 4 bytes: for 24 bits, 827 * 24 = 19848 bits gives (19848 + 31) / 32 * 4 =
    // 2484 bytes; for 8 bits 828, for 1 bit 104.
    const size_t stride = size_t((width * bits + 31) / 32 * 4);
    QCOMPARE(header.biSize, TW_UINT32(40));
    QCOMPARE(header.biWidth, width);
    QCOMPARE(header.biHeight, height); // positive: bottom-up
    QCOMPARE(int(header.biPlanes), 1);
    QCOMPARE(int(header.biBitCount), bits);
    QCOMPARE(header.biCompression, TW_UINT32(BI_RGB));
    QCOMPARE(size_t(header.biSizeImage), stride * height);
    // 100 dpi is 100 / 0.0254 ≈ 3937 pixels per metre.
    QCOMPARE(header.biXPelsPerMeter, 3937);
    // Pixels start after the 40-byte header and the palette of 4 bytes per entry.
    const size_t pixelOffset = 40 + size_t(paletteEntries) * 4;
    QCOMPARE(size_t(m_memSize(dib)), pixelOffset + stride * height);
    // The palette must run from black in its first entry to white in its last.
    if (paletteEntries) {
        RGBQUAD first, last;
        std::memcpy(&first, block + 40, 4);
        std::memcpy(&last, block + pixelOffset - 4, 4);
        QCOMPARE(int(first.rgbRed) + first.rgbGreen + first.rgbBlue, 0);
        QCOMPARE(int(last.rgbRed) + last.rgbGreen + last.rgbBlue, 3 * 255);
    }

    // An independent reader sees a page with a frame and text, title at the top.
    QImage image;
    // Decoding by Qt's BMP reader checks the block independently of the fields compared above; the
    // block is read before it is unlocked and freed.
    QVERIFY(image.loadFromData(dibAsBmpFile(block, pixelOffset, m_memSize(dib)), "BMP"));
    m_entryPoint.DSM_MemUnlock(dib);
    m_entryPoint.DSM_MemFree(dib);
    QCOMPARE(image.size(), QSize(width, height));
    // blueTop starts at height and blueBottom at 0, so any coloured pixel narrows them.
    int dark = 0, coloured = 0, greyMismatch = 0, blueTop = height, blueBottom = 0;
    for (int y = 0; y < height; ++y) {
        for (int x = 0; x < width; ++x) {
            const QRgb p = image.pixel(x, y);
            if (qGray(p) < 128)
                ++dark;
            if (qRed(p) != qGreen(p) || qGreen(p) != qBlue(p))
                ++greyMismatch;
            // Strong blue with little red marks the coloured title text.
            if (qBlue(p) > 100 && qRed(p) < 60) {
                ++coloured;
                blueTop = std::min(blueTop, y);
                blueBottom = std::max(blueBottom, y);
            }
        }
    }
    // Between 5% and 50% dark pixels: a page with ink but mostly white.
    const double darkShare = double(dark) / (width * height);
    QVERIFY2(darkShare > 0.05 && darkShare < 0.5, qPrintable(QString::number(darkShare)));
    if (pixelType == TWPT_RGB) {
        QVERIFY(coloured > 1000);
        // QImage rows run top to bottom even for a bottom-up DIB, so a title found between 5% and
        // 20% of the height lies at the top of the page.
        QVERIFY(blueTop > height * 0.05 && blueBottom < height * 0.2);
    } else {
        // Grey and black-and-white pages must contain no coloured pixel at all.
        QCOMPARE(greyMismatch, 0);
    }
    // The frame's left edge: a dark run in the middle row near 6% of the width.
    const int mid = height / 2;
    bool frame = false;
    // For width 827 the search runs from x = 24 up to x = 73.
    for (int x = int(width * 0.03); x < int(width * 0.09) && !frame; ++x)
        frame = qGray(image.pixel(x, mid)) < 128;
    QVERIFY(frame);

    // Leaves the source with no transfer in progress so closeEverything can shut it down.
    QCOMPARE(endTransfer(), TW_UINT16(TWRC_SUCCESS));
}

void TwainDsmTest::oddDibs_data()
{
    // Each row scripts an unusual bitmap and gives the header fields and block size the transfer
    // must return.
    QTest::addColumn<QByteArray>("dib");
    QTest::addColumn<int>("pixelType");
    QTest::addColumn<int>("biSize");
    QTest::addColumn<int>("biWidth");
    QTest::addColumn<int>("biHeight");
    QTest::addColumn<int>("bitCount");
    QTest::addColumn<int>("sizeImage");
    QTest::addColumn<int>("blockSize");
    // 8-bit rows of 101 pixels pad to 104 bytes, so 10 rows are 1040 bytes after the header and
    // 1024 palette bytes, while biSizeImage stays 0.
    QTest::newRow("width 101, biSizeImage 0") << QByteArray(R"({"width": 101, "height": 10, "sizeImageZero": true})")
                                             << TWPT_GRAY << 40 << 101 << 10 << 8 << 0 << 40 + 1024 + 1040;
    // 101 bits pad to 16 bytes a row: 160 bytes, plus 8 bytes for the 2-entry palette.
    QTest::newRow("1 bit width 101") << QByteArray(R"({"width": 101, "height": 10})") << TWPT_BW << 40 << 101 << 10
                                     << 1 << 160 << 40 + 8 + 160;
    // 101 * 3 = 303 bytes pad to 304 a row, 3040 for 10 rows.
    QTest::newRow("24 bit width 101") << QByteArray(R"({"width": 101, "height": 10})") << TWPT_RGB << 40 << 101 << 10
                                      << 24 << 3040 << 40 + 3040;
    // A negative biHeight marks top-down rows; 8 pixels * 3 bytes * 4 rows is 96 bytes.
    QTest::newRow("top-down") << QByteArray(R"({"width": 8, "height": 4, "topDown": true, "sizeImageZero": true})")
                              << TWPT_RGB << 40 << 8 << -4 << 24 << 0 << 40 + 96;
    QTest::newRow("larger header") << QByteArray(R"({"width": 8, "height": 4, "headerSize": 108})") << TWPT_RGB
                                   << 108 << 8 << 4 << 24 << 96 << 108 + 96;
    // colorsUsed 16 shortens the palette to 64 bytes although the pixels are 8-bit.
    QTest::newRow("short palette") << QByteArray(R"({"width": 8, "height": 4, "colorsUsed": 16})") << TWPT_GRAY << 40
                                   << 8 << 4 << 8 << 32 << 40 + 64 + 32;
    // 8 pixels at 4 bits are 4 bytes a row, 16 bytes in all, behind a 16-entry palette.
    QTest::newRow("4 bit") << QByteArray(R"({"width": 8, "height": 4, "bitCount": 4})") << TWPT_GRAY << 40 << 8 << 4
                           << 4 << 16 << 40 + 64 + 16;
    // The block is 50 bytes shorter than its header claims: biSizeImage still says 96.
    QTest::newRow("truncated") << QByteArray(R"({"width": 8, "height": 4, "truncateBy": 50})") << TWPT_RGB << 40 << 8
                               << 4 << 24 << 96 << 40 + 96 - 50;
}

void TwainDsmTest::oddDibs()
{
    QFETCH(QByteArray, dib);
    QFETCH(int, pixelType);
    QFETCH(int, biSize);
    QFETCH(int, biWidth);
    QFETCH(int, biHeight);
    QFETCH(int, bitCount);
    QFETCH(int, sizeImage);
    QFETCH(int, blockSize);
    useScript("{\"sources\": [{\"dib\": " + dib + "}]}");
    QVERIFY(openManager());
    QVERIFY(openSource());
    // Set before enabling, since the pixel type decides bit depth and palette.
    QVERIFY(setOneValue(ICAP_PIXELTYPE, TWTY_UINT16, TW_UINT32(pixelType)));
    QVERIFY(registerCallback());
    QVERIFY(enableSource());
    TW_HANDLE handle = nullptr;
    QCOMPARE(call(&m_source, DG_IMAGE, DAT_IMAGENATIVEXFER, MSG_GET, &handle), TW_UINT16(TWRC_XFERDONE));
    QCOMPARE(int(m_memSize(handle)), blockSize);
    BITMAPINFOHEADER header;
    // The header is copied out before the block is freed, so the comparisons below never touch
    // freed memory.
    std::memcpy(&header, m_entryPoint.DSM_MemLock(handle), sizeof header);
    m_entryPoint.DSM_MemUnlock(handle);
    m_entryPoint.DSM_MemFree(handle);
    QCOMPARE(int(header.biSize), biSize);
    QCOMPARE(header.biWidth, biWidth);
    QCOMPARE(header.biHeight, biHeight);
    QCOMPARE(int(header.biBitCount), bitCount);
    QCOMPARE(int(header.biSizeImage), sizeImage);
    QCOMPARE(endTransfer(), TW_UINT16(TWRC_SUCCESS));
}

// The pixel bytes of the first page of a scan with the given script.
QByteArray TwainDsmTest::firstPagePixels(const QByteArray& script)
{
    useScript(script);
    if (!openManager() || !openSource() || !registerCallback() || !enableSource())
        return {};
    TW_HANDLE handle = nullptr;
    if (call(&m_source, DG_IMAGE, DAT_IMAGENATIVEXFER, MSG_GET, &handle) != TWRC_XFERDONE)
        return {};
    const auto* block = static_cast<const char*>(m_entryPoint.DSM_MemLock(handle));
    const QByteArray pixels(block + 40, int(m_memSize(handle)) - 40);
    m_entryPoint.DSM_MemUnlock(handle);
    m_entryPoint.DSM_MemFree(handle);
    endTransfer();
    // The manager is closed again so the next call can open it with its own script.
    closeEverything();
    return pixels;
}

void TwainDsmTest::noisyPages()
{
    // 24-bit rows of 400 pixels need no padding, so samples line up.
    const QByteArray clean = firstPagePixels(R"({"sources": [{"dib": {"width": 400, "height": 300}}]})");
    // The same noisy script twice: identical output shows the noise repeats from run to run.
    const QByteArray noisy = firstPagePixels(R"({"sources": [{"noise": 2, "dib": {"width": 400, "height": 300}}]})");
    const QByteArray again = firstPagePixels(R"({"sources": [{"noise": 2, "dib": {"width": 400, "height": 300}}]})");
    QCOMPARE(clean.size(), 400 * 300 * 3);
    QCOMPARE(noisy.size(), clean.size());
    QVERIFY(noisy == again); // the same page in every run

    // Spread of the noise on the ink, where no sample is clipped at 0 or 255.
    double sum = 0, squares = 0;
    int samples = 0;
    for (int i = 0; i < clean.size(); ++i) {
        // Samples of value 30 in the clean page are taken as ink, far enough from both ends that
        // the noise is never clipped.
        if (uchar(clean[i]) != 30)
            continue;
        const int d = uchar(noisy[i]) - uchar(clean[i]);
        sum += d;
        squares += double(d) * d;
        ++samples;
    }
    QVERIFY(samples > 10000);
    const double mean = sum / samples;
    const double sigma = std::sqrt(squares / samples - mean * mean);
    // The noise level 2 in the script must give a mean near 0 and a spread between 1.8 and 2.2.
    QVERIFY2(std::abs(mean) < 0.1 && sigma > 1.8 && sigma < 2.2,
             qPrintable(QString("mean %1, sigma %2").arg(mean).arg(sigma)));

    // A negative noise level is an invalid script, so the manager refuses to open.
    useScript(R"({"sources": [{"noise": -1}]})");
    QVERIFY(!openManager());
}

void TwainDsmTest::feederPagesThroughCallback_data()
{
    QTest::addColumn<QByteArray>("script");
    QTest::addColumn<bool>("feeder");
    QTest::addColumn<int>("xferCount");
    // The remaining-page count that each ENDXFER must report, in order; its length is the number
    // of pages transferred.
    QTest::addColumn<QList<int>>("counts");
    QTest::newRow("flatbed") << QByteArray("{}") << false << -1 << QList<int>{ 0 };
    QTest::newRow("feeder") << QByteArray("{}") << true << -1 << QList<int>{ 2, 1, 0 };
    QTest::newRow("feeder, unknown count")
        << QByteArray(R"({"sources": [{"unknownCount": true}]})") << true << -1 << QList<int>{ 0xFFFF, 0xFFFF, 0 };
    // CAP_XFERCOUNT 2 stops the scan after two of the feeder's sheets.
    QTest::newRow("feeder, two wanted") << QByteArray("{}") << true << 2 << QList<int>{ 1, 0 };
    QTest::newRow("ten pages") << QByteArray(R"({"sources": [{"feederPages": 10}]})") << true << -1
                               << QList<int>{ 9, 8, 7, 6, 5, 4, 3, 2, 1, 0 };
}

void TwainDsmTest::feederPagesThroughCallback()
{
    QFETCH(QByteArray, script);
    QFETCH(bool, feeder);
    QFETCH(int, xferCount);
    QFETCH(QList<int>, counts);
    useScript(script);
    QVERIFY(openManager());
    QVERIFY(openSource());
    QVERIFY(registerCallback());
    // An Item of 50 puts 50 in Whole and 0 in Frac; low resolution keeps each page small.
    QVERIFY(setOneValue(ICAP_XRESOLUTION, TWTY_FIX32, 50)); // Whole 50
    QVERIFY(setOneValue(ICAP_YRESOLUTION, TWTY_FIX32, 50));
    // The int column is narrowed to INT16 and its bits passed on, so -1 arrives as 0xFFFF.
    QVERIFY(setOneValue(CAP_XFERCOUNT, TWTY_INT16, TW_UINT16(TW_INT16(xferCount))));
    if (feeder)
        QVERIFY(setOneValue(CAP_FEEDERENABLED, TWTY_BOOL, TRUE));

    // The message arrives from inside MSG_ENABLEDS, from the source's identity.
    QVERIFY(enableSource());
    QCOMPARE(g_callbackMessages.size(), size_t(1));
    QCOMPARE(g_callbackMessages[0].first, m_source.Id);
    QCOMPARE(g_callbackMessages[0].second, TW_UINT16(MSG_XFERREADY));

    QList<int> seen;
    for (int i = 0; i < counts.size(); ++i) {
        TW_HANDLE dib = nullptr;
        QCOMPARE(call(&m_source, DG_IMAGE, DAT_IMAGENATIVEXFER, MSG_GET, &dib), TW_UINT16(TWRC_XFERDONE));
        // The page itself is not checked here, only freed so no handle is left over.
        m_entryPoint.DSM_MemFree(dib);
        TW_UINT16 count = 0;
        QCOMPARE(endTransfer(&count), TW_UINT16(TWRC_SUCCESS));
        seen << count;
    }
    QCOMPARE(seen, counts);
    // No further message, and no further page.
    QCOMPARE(g_callbackMessages.size(), size_t(1));
    TW_HANDLE dib = nullptr;
    // After the count reached 0 no further transfer is offered.
    QCOMPARE(call(&m_source, DG_IMAGE, DAT_IMAGENATIVEXFER, MSG_GET, &dib), TW_UINT16(TWRC_FAILURE));

    // A second scan on the same open source starts a fresh batch.
    TW_USERINTERFACE ui{};
    // DISABLEDS after the last page returns to the open state; enabling again must deliver a
    // second MSG_XFERREADY through the callback.
    QCOMPARE(control(DAT_USERINTERFACE, MSG_DISABLEDS, &ui), TW_UINT16(TWRC_SUCCESS));
    QVERIFY(enableSource());
    QCOMPARE(g_callbackMessages.size(), size_t(2));
    QCOMPARE(call(&m_source, DG_IMAGE, DAT_IMAGENATIVEXFER, MSG_GET, &dib), TW_UINT16(TWRC_XFERDONE));
    m_entryPoint.DSM_MemFree(dib);
    QCOMPARE(endTransfer(), TW_UINT16(TWRC_SUCCESS));
}

void TwainDsmTest::messagesThroughProcessEvent_data()
{
    QTest::addColumn<QByteArray>("source");
    QTest::addColumn<bool>("callbackRefused");
    // readyAt numbers the PROCESSEVENT calls from 1; 0 means none of the 20 calls brought
    // MSG_XFERREADY.
    QTest::addColumn<int>("readyAt"); // PROCESSEVENT call that brings XFERREADY; 0: none in 20
    QTest::newRow("callback refused") << QByteArray(R"({"callback": false})") << true << 1;
    QTest::newRow("not registered") << QByteArray("{}") << false << 1;
    QTest::newRow("ready after 3 events") << QByteArray(R"({"callback": false, "readyAfterEvents": 3})") << true << 3;
    QTest::newRow("silent") << QByteArray(R"({"silent": true})") << false << 0;
}

void TwainDsmTest::messagesThroughProcessEvent()
{
    QFETCH(QByteArray, source);
    QFETCH(bool, callbackRefused);
    QFETCH(int, readyAt);
    useScript("{\"sources\": [" + source + "]}");
    QVERIFY(openManager());
    QVERIFY(openSource());
    if (callbackRefused) {
        // A script with callback false makes the source refuse registration, so messages must
        // arrive through PROCESSEVENT.
        QVERIFY(!registerCallback());
        QCOMPARE(status(&m_source), TW_UINT16(TWCC_BADPROTOCOL));
    }
    QVERIFY(enableSource());
    TW_HANDLE dib = nullptr;
    // Not ready before the message was delivered.
    QCOMPARE(call(&m_source, DG_IMAGE, DAT_IMAGENATIVEXFER, MSG_GET, &dib), TW_UINT16(TWRC_FAILURE));
    QCOMPARE(status(&m_source), TW_UINT16(TWCC_SEQERROR));

    int readyCall = 0;
    // Any buffer serves as the platform event, which the source is given but which is not checked
    // here.
    char nativeEvent[32] = {};
    for (int i = 1; i <= 20; ++i) {
        // TWMessage is prefilled so a call that does not write it cannot pass for MSG_NULL.
        TW_EVENT event{ nativeEvent, 0x4242 };
        const TW_UINT16 rc = control(DAT_EVENT, MSG_PROCESSEVENT, &event);
        if (rc == TWRC_DSEVENT) {
            QCOMPARE(event.TWMessage, TW_UINT16(MSG_XFERREADY));
            // MSG_XFERREADY must come exactly once in the 20 calls.
            QCOMPARE(readyCall, 0);
            readyCall = i;
        } else {
            QCOMPARE(rc, TW_UINT16(TWRC_NOTDSEVENT));
            QCOMPARE(event.TWMessage, TW_UINT16(MSG_NULL));
        }
    }
    QCOMPARE(readyCall, readyAt);
    // Nothing went through the callback in any row, either because it was refused or never
    // registered.
    QVERIFY(g_callbackMessages.empty());
    if (readyAt) {
        QCOMPARE(call(&m_source, DG_IMAGE, DAT_IMAGENATIVEXFER, MSG_GET, &dib), TW_UINT16(TWRC_XFERDONE));
        m_entryPoint.DSM_MemFree(dib);
        QCOMPARE(endTransfer(), TW_UINT16(TWRC_SUCCESS));
    }
}

void TwainDsmTest::closeRequests()
{
    // Closed before any page: CLOSEDSREQ instead of XFERREADY.
    useScript(R"({"sources": [{"closeRequestAfter": 0}]})");
    QVERIFY(openManager());
    QVERIFY(openSource());
    QVERIFY(registerCallback());
    QVERIFY(enableSource());
    // The request to close arrives from inside ENABLEDS, in place of MSG_XFERREADY.
    QCOMPARE(g_callbackMessages.size(), size_t(1));
    QCOMPARE(g_callbackMessages[0].second, TW_UINT16(MSG_CLOSEDSREQ));
    TW_HANDLE dib = nullptr;
    // No page is offered after a close request.
    QCOMPARE(call(&m_source, DG_IMAGE, DAT_IMAGENATIVEXFER, MSG_GET, &dib), TW_UINT16(TWRC_FAILURE));
    closeEverything();

    // Closed after the first of three sheets: pages still pending, RESET discards them.
    useScript(R"({"sources": [{"closeRequestAfter": 1}]})");
    g_callbackMessages.clear();
    QVERIFY(openManager());
    QVERIFY(openSource());
    QVERIFY(registerCallback());
    QVERIFY(setOneValue(ICAP_XRESOLUTION, TWTY_FIX32, 50));
    QVERIFY(setOneValue(ICAP_YRESOLUTION, TWTY_FIX32, 50));
    QVERIFY(setOneValue(CAP_FEEDERENABLED, TWTY_BOOL, TRUE));
    QVERIFY(enableSource());
    QCOMPARE(call(&m_source, DG_IMAGE, DAT_IMAGENATIVEXFER, MSG_GET, &dib), TW_UINT16(TWRC_XFERDONE));
    m_entryPoint.DSM_MemFree(dib);
    TW_UINT16 count = 0;
    // Two sheets remain after the first, yet the source asks to close right after this ENDXFER.
    QCOMPARE(endTransfer(&count), TW_UINT16(TWRC_SUCCESS));
    QCOMPARE(count, TW_UINT16(2));
    QCOMPARE(g_callbackMessages.size(), size_t(2));
    QCOMPARE(g_callbackMessages[1].second, TW_UINT16(MSG_CLOSEDSREQ));
    TW_PENDINGXFERS pending{};
    // Prefilled so the test sees RESET overwrite the count with 0.
    pending.Count = 9;
    QCOMPARE(control(DAT_PENDINGXFERS, MSG_RESET, &pending), TW_UINT16(TWRC_SUCCESS));
    QCOMPARE(pending.Count, TW_UINT16(0));
    TW_USERINTERFACE ui{};
    // After RESET the source can be disabled normally.
    QCOMPARE(control(DAT_USERINTERFACE, MSG_DISABLEDS, &ui), TW_UINT16(TWRC_SUCCESS));
}

void TwainDsmTest::scriptedTransferResults()
{
    useScript(R"({"sources": [{"transferResults": [{"page": 1, "rc": "TWRC_FAILURE"},
                                                   {"page": 2, "rc": "TWRC_CANCEL"}]}]})");
    QVERIFY(openManager());
    QVERIFY(openSource());
    QVERIFY(registerCallback());
    QVERIFY(setOneValue(ICAP_XRESOLUTION, TWTY_FIX32, 50));
    QVERIFY(setOneValue(ICAP_YRESOLUTION, TWTY_FIX32, 50));
    QVERIFY(setOneValue(CAP_FEEDERENABLED, TWTY_BOOL, TRUE));
    QVERIFY(enableSource());
    // Pages 1 and 2 are scripted to fail and cancel; page 3 transfers normally.
    const TW_UINT16 expected[] = { TWRC_FAILURE, TWRC_CANCEL, TWRC_XFERDONE };
    QList<int> counts;
    for (TW_UINT16 rc : expected) {
        TW_HANDLE dib = nullptr;
        QCOMPARE(call(&m_source, DG_IMAGE, DAT_IMAGENATIVEXFER, MSG_GET, &dib), rc);
        // Only a completed transfer hands out a bitmap.
        QCOMPARE(dib != nullptr, rc == TWRC_XFERDONE);
        if (dib)
            m_entryPoint.DSM_MemFree(dib);
        TW_UINT16 count = 0;
        // A failed or cancelled page still counts as used: ENDXFER counts down 2, 1, 0 as for
        // three good pages.
        QCOMPARE(endTransfer(&count), TW_UINT16(TWRC_SUCCESS));
        counts << count;
    }
    QCOMPARE(counts, (QList<int>{ 2, 1, 0 }));
}

void TwainDsmTest::refusals_data()
{
    QTest::addColumn<QByteArray>("script");
    // openManager, openSource or enable; the test stops at that step.
    QTest::addColumn<QString>("step"); // the step expected to be refused
    QTest::addColumn<int>("rc");
    // -1 means the refused step leaves no condition code to check.
    QTest::addColumn<int>("cc");
    QTest::newRow("OPENDSM") << QByteArray(R"({"refuse": ["MSG_OPENDSM"]})") << "openManager" << TWRC_FAILURE
                             << TWCC_BUMMER;
    // Refusing the entry point query makes openManager fail even though OPENDSM succeeded.
    QTest::newRow("entry points") << QByteArray(R"({"refuse": ["DAT_ENTRYPOINT MSG_GET"]})") << "openManager"
                                  << TWRC_FAILURE << TWCC_BUMMER;
    QTest::newRow("OPENDS of one source")
        << QByteArray(R"({"sources": [{"name": "A", "refuse": [{"triplet": "MSG_OPENDS", "cc": "TWCC_DENIED"}]}]})")
        << "openSource" << TWRC_FAILURE << TWCC_DENIED;
    QTest::newRow("ENABLEDS with CHECKSTATUS")
        << QByteArray(R"({"refuse": [{"triplet": "DG_CONTROL DAT_USERINTERFACE MSG_ENABLEDS", "rc": "TWRC_CHECKSTATUS"}]})")
        << "enable" << TWRC_CHECKSTATUS << -1;
    QTest::newRow("ENABLEDS") << QByteArray(R"({"sources": [{"refuse": ["MSG_ENABLEDS"]}]})") << "enable"
                              << TWRC_FAILURE << TWCC_BUMMER;
}

void TwainDsmTest::refusals()
{
    QFETCH(QByteArray, script);
    QFETCH(QString, step);
    QFETCH(int, rc);
    QFETCH(int, cc);
    useScript(script);
    if (step == "openManager") {
        QVERIFY(!openManager());
        QCOMPARE(int(status(nullptr)), cc);
        return;
    }
    QVERIFY(openManager());
    if (step == "openSource") {
        // Opens source "A" by name with its own identity rather than through openSource.
        TW_IDENTITY identity{};
        std::strcpy(identity.ProductName, "A");
        QCOMPARE(int(call(nullptr, DG_CONTROL, DAT_IDENTITY, MSG_OPENDS, &identity)), rc);
        QCOMPARE(int(status(nullptr)), cc);
        return;
    }
    QVERIFY(openSource());
    TW_USERINTERFACE ui{};
    QCOMPARE(int(control(DAT_USERINTERFACE, MSG_ENABLEDS, &ui)), rc);
    if (cc >= 0)
        QCOMPARE(int(status(&m_source)), cc);
    // Refused means not enabled: the source is still in state 4.
    QCOMPARE(control(DAT_USERINTERFACE, MSG_DISABLEDS, &ui), TW_UINT16(TWRC_FAILURE));
}

void TwainDsmTest::badScriptsRefuseToOpen_data()
{
    QTest::addColumn<QByteArray>("script");
    // JSON cut off in the middle.
    QTest::newRow("not JSON") << QByteArray("{\"sources\": [");
    QTest::newRow("unknown key") << QByteArray(R"({"source": []})");
    QTest::newRow("unknown source key") << QByteArray(R"({"sources": [{"pages": 3}]})");
    QTest::newRow("wrong type") << QByteArray(R"({"dsm2": "no"})");
    QTest::newRow("unknown capability") << QByteArray(R"({"sources": [{"capabilities": {"CAP_NOPE": "unsupported"}}]})");
    QTest::newRow("unknown code") << QByteArray(R"({"refuse": [{"triplet": "MSG_OPENDS", "rc": "TWRC_MAYBE"}]})");
    QTest::newRow("name too long") << QByteArray(R"({"sources": [{"name": "0123456789012345678901234567890123"}]})");
    // A null QByteArray selects the missing-file case, since every other row carries text.
    QTest::newRow("missing file") << QByteArray();
}

void TwainDsmTest::badScriptsRefuseToOpen()
{
    QFETCH(QByteArray, script);
    // Points at a file that is never written.
    if (script.isNull())
        qputenv("QV_TWAIN_SCRIPT", m_dir->filePath("absent.json").toLocal8Bit());
    else
        useScript(script);
    QVERIFY(!openManager());
    // Every kind of bad script ends in the same TWCC_BUMMER at the manager.
    QCOMPARE(status(nullptr), TW_UINT16(TWCC_BUMMER));
}

void TwainDsmTest::tripletLog()
{
    // The script names its own log, and logEvents false keeps PROCESSEVENT calls out of it.
    useScript(R"({"log": "scan.log", "logEvents": false, "sources": [{"name": "Dup"}, {"name": "Dup"}]})");
    QVERIFY(openManager());
    TW_IDENTITY identity{};
    QCOMPARE(call(nullptr, DG_CONTROL, DAT_IDENTITY, MSG_GETFIRST, &identity), TW_UINT16(TWRC_SUCCESS));
    // The identity from GETFIRST is used as is, so the first "Dup", Id 2, is opened.
    m_source = identity;
    QCOMPARE(call(nullptr, DG_CONTROL, DAT_IDENTITY, MSG_OPENDS, &m_source), TW_UINT16(TWRC_SUCCESS));
    QVERIFY(registerCallback());
    TW_FIX32 dpi{ 150, 0x8000 };
    TW_UINT32 item = 0;
    std::memcpy(&item, &dpi, 4);
    QVERIFY(setOneValue(ICAP_XRESOLUTION, TWTY_FIX32, item));
    QVERIFY(enableSource());
    TW_EVENT event{ nullptr, MSG_NULL };
    // The result is ignored: the call is here only to show that events are not logged.
    control(DAT_EVENT, MSG_PROCESSEVENT, &event);
    TW_HANDLE dib = nullptr;
    QCOMPARE(call(&m_source, DG_IMAGE, DAT_IMAGENATIVEXFER, MSG_GET, &dib), TW_UINT16(TWRC_XFERDONE));
    m_entryPoint.DSM_MemFree(dib);
    QCOMPARE(endTransfer(), TW_UINT16(TWRC_SUCCESS));
    // The log below includes the closing steps, among them the refused RESET after the last page.
    closeEverything();

    QFile log(m_dir->filePath("scan.log"));
    QVERIFY(log.open(QIODevice::ReadOnly));
    const QStringList lines = QString::fromUtf8(log.readAll()).split('\n', Qt::SkipEmptyParts);
    // One line per triplet: group, data type, message, a few parameters, the return code, and the
    // condition code when the call failed.
    const QStringList expected{
        "DG_CONTROL DAT_PARENT MSG_OPENDSM rc=0",
        "DG_CONTROL DAT_ENTRYPOINT MSG_GET rc=0",
        "DG_CONTROL DAT_IDENTITY MSG_GETFIRST rc=0",
        "DG_CONTROL DAT_IDENTITY MSG_OPENDS id=2 rc=0",
        "DG_CONTROL DAT_CALLBACK MSG_REGISTER_CALLBACK proc=set rc=0",
        "DG_CONTROL DAT_CAPABILITY MSG_SET cap=ICAP_XRESOLUTION value=150.5 rc=0",
        "DG_CONTROL DAT_USERINTERFACE MSG_ENABLEDS showui=0 rc=0",
        "DG_IMAGE DAT_IMAGENATIVEXFER MSG_GET rc=6",
        "DG_CONTROL DAT_PENDINGXFERS MSG_ENDXFER count=0 rc=0",
        "DG_CONTROL DAT_PENDINGXFERS MSG_RESET rc=1 cc=11",
        "DG_CONTROL DAT_USERINTERFACE MSG_DISABLEDS rc=0",
        "DG_CONTROL DAT_CALLBACK MSG_REGISTER_CALLBACK proc=null rc=0",
        "DG_CONTROL DAT_IDENTITY MSG_CLOSEDS id=2 rc=0",
        "DG_CONTROL DAT_PARENT MSG_CLOSEDSM rc=0",
    };
    QCOMPARE(lines, expected);
    // The script's log wins over QV_TWAIN_LOG.
    QVERIFY(logLines().isEmpty());
}

QTEST_GUILESS_MAIN(TwainDsmTest)
#include "tst_twaindsm.moc"
