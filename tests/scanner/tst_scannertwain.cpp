// The TWAIN scanner against our stand-in Data Source Manager: start-up,
// enumeration and whole scans, checked by the order of the scanner's signals
// and by the triplets the manager logged.
#include <QLoggingCategory>
#include <QWidget>

#include "ScanHarness.h"
#include "scanner/WindowCloseMessage.h"
#include "tests/LockedFolder.h"

// Drives ScannerTwain through a Harness whose manager follows a JSON script. Each test compares
// h.events (the scanner's signals as strings such as "state3", "page", "failed …" and
// "devices[…]") and h.calls() (each triplet with its return and condition codes) with what the
// TWAIN state order requires.
class TestScannerTwain : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase();

    void startUpListsDevices();
    void initTwiceIsRefused();
    void initFailures_data();
    void initFailures();
    void duplicateAndMissingSources();
    void endlessSourceList();
    void deinitAndInitAgain();

    void onePageScan();
    void feederPages_data();
    void feederPages();
    void pageOnAFullDisk();
    void transferWithoutXferDone();
    void closeRequestBySource_data();
    void closeRequestBySource();
    void windowCloseDuringWait();
    void windowCloseWithPagesPending();
    void messagesWithoutCallback();
    void eventsGoToSourceWithCallback();
    void cancelDuringWait();
    void callbackTakesOnlyItsSource();
    void secondScanIsRefused();
    void scanFailures_data();
    void scanFailures();
    void runawaySources_data();
    void runawaySources();
    void sourceLeftOpenReloadsManager();

    void colourModesAndFeeder_data();
    void colourModesAndFeeder();
    void capabilityFaults_data();
    void capabilityFaults();
    void oddBitmaps_data();
    void oddBitmaps();
    void dpiReachesSource();

private:
    QTemporaryDir m_home;
};

// Sets the close-request atoms before any test dispatches a close message; useTestHome points the
// scanner at m_home, whose .scandata folder feederPages inspects.
void TestScannerTwain::initTestCase()
{
    QVERIFY(m_home.isValid());
    useTestHome(m_home);
    WindowCloseMessage::setAtoms(kWmProtocols, kWmDeleteWindow);
}

// init enumerates once and detectDevices once more, so the log shows two MSG_GETFIRST and
// MSG_GETNEXT pairs, each list ending with rc=7 (TWRC_ENDOFLIST). After init the scanner is at
// twainState 3; deinit emits only Idle, returns it to 1 and closes the manager with its last call.
void TestScannerTwain::startUpListsDevices()
{
    Harness h;
    h.scanner.init();
    QCOMPARE(h.scanner.twainState(), 3);
    // The main window lists the devices once more.
    h.scanner.detectDevices();
    QCOMPARE(h.events, (QStringList{"devices[Virtual Scanner]", "devices[Virtual Scanner]"}));
    QCOMPARE(h.devices.size(), 1);
    QCOMPARE(h.devices.at(0).id, QString("Virtual Scanner"));
    QCOMPARE(h.calls(), (QStringList{
                            "DG_CONTROL DAT_PARENT MSG_OPENDSM rc=0",
                            "DG_CONTROL DAT_ENTRYPOINT MSG_GET rc=0",
                            "DG_CONTROL DAT_IDENTITY MSG_GETFIRST rc=0",
                            "DG_CONTROL DAT_IDENTITY MSG_GETNEXT rc=7",
                            "DG_CONTROL DAT_IDENTITY MSG_GETFIRST rc=0",
                            "DG_CONTROL DAT_IDENTITY MSG_GETNEXT rc=7",
                        }));

    h.clear();
    h.scanner.deinit();
    QCOMPARE(h.events, QStringList{"state0"});
    QCOMPARE(h.scanner.twainState(), 1);
    const QStringList calls = h.calls();
    QVERIFY(calls.size() >= 2);
    // With no source open the callback unregistration goes nowhere.
    QCOMPARE(calls.first(), QString("DG_CONTROL DAT_CALLBACK MSG_REGISTER_CALLBACK rc=1 cc=12"));
    QCOMPARE(calls.last(), QString("DG_CONTROL DAT_PARENT MSG_CLOSEDSM rc=0"));
}

// A second init on a scanner that has already started is turned away before any triplet is sent.
// The only signal is initFailed, and the manager stays open at state 3.
void TestScannerTwain::initTwiceIsRefused()
{
    Harness h;
    QVERIFY(h.start());
    QTest::ignoreMessage(QtWarningMsg, "Init already called!");
    h.scanner.init();
    QCOMPARE(h.events, QStringList{"initFailed"});
    QVERIFY(h.calls().isEmpty());
    QCOMPARE(h.scanner.twainState(), 3);
}

// Each row makes start-up fail at a different step. closesManager is false only when MSG_OPENDSM
// itself is refused, because the manager was never opened. The three null-entry-point rows expect
// the same message, since any one missing memory function fails the same check.
void TestScannerTwain::initFailures_data()
{
    QTest::addColumn<QJsonObject>("script");
    QTest::addColumn<QString>("critical");
    QTest::addColumn<bool>("closesManager");

    QTest::newRow("no TWAIN 2 manager") << QJsonObject{{"dsm2", false}} << "Twain 2.x interface is not supported"
                                        << true;
    QTest::newRow("manager refuses to open")
        << QJsonObject{{"refuse", QJsonArray{"MSG_OPENDSM"}}}
        << "Call failed with code 0x1: DataGroup: 0x1, DataType = 0x4, Msg = 0x301" << false;
    QTest::newRow("no entry points")
        << QJsonObject{{"refuse", QJsonArray{QJsonObject{{"triplet", "DAT_ENTRYPOINT MSG_GET"}, {"cc", "TWCC_DENIED"}}}}}
        << "Call failed with code 0x10: DataGroup: 0x1, DataType = 0x403, Msg = 0x1" << true;
    // Answered with success but without a memory function we need.
    for (const char* name : {"DSM_MemLock", "DSM_MemUnlock", "DSM_MemFree"})
        QTest::addRow("null %s", name) << QJsonObject{{"nullEntryPoints", QJsonArray{name}}}
                                       << "DAT_ENTRYPOINT gave no DSM_MemLock, DSM_MemUnlock or DSM_MemFree" << true;
}

// Whatever step failed, the scanner ends at twainState 1 with initFailed followed by Idle.
// Afterwards detectDevices logs the null-entry critical, emits an empty list and sends no triplet.
void TestScannerTwain::initFailures()
{
    QFETCH(QJsonObject, script);
    QFETCH(QString, critical);
    QFETCH(bool, closesManager);

    Harness h(script);
    QTest::ignoreMessage(QtCriticalMsg, qPrintable(critical));
    h.scanner.init();
    QCOMPARE(h.events, (QStringList{"initFailed", "state0"}));
    QCOMPARE(h.scanner.twainState(), 1);
    QCOMPARE(h.calls().contains("DG_CONTROL DAT_PARENT MSG_CLOSEDSM rc=0"), closesManager);

    // The library is gone: the window's enumeration reaches nothing.
    h.clear();
    QTest::ignoreMessage(QtCriticalMsg, "m_dsmEntry is null");
    h.scanner.detectDevices();
    QCOMPARE(h.events, QStringList{"devices[]"});
    QVERIFY(h.calls().isEmpty());
}

// The first block shows that an empty source list still emits devices exactly once.
void TestScannerTwain::duplicateAndMissingSources()
{
    {
        Harness h(QJsonObject{{"sources", QJsonArray{}}});
        h.scanner.init();
        QCOMPARE(h.events, QStringList{"devices[]"});
    }
    // The two sources named "Twin" compare equal as devices even though their scripts differ. A
    // scan of "Twin" opens id=2 and yields one page, matching the first Twin's flatbedPages of 1
    // rather than the second's 2. "twin", which differs only in case, is not found.
    Harness h(QJsonObject{{"sources", QJsonArray{QJsonObject{{"name", "Twin"}, {"flatbedPages", 1}},
                                                 QJsonObject{{"name", "Other"}},
                                                 QJsonObject{{"name", "Twin"}, {"flatbedPages", 2}}}}});
    h.scanner.init();
    QCOMPARE(h.events, QStringList{"devices[Twin,Other,Twin]"});
    QCOMPARE(h.devices.at(0), h.devices.at(2));

    // The first source of that name is used; the name is matched exactly.
    h.clear();
    QVERIFY(h.scan(h.params("Twin")));
    QCOMPARE(h.events, (QStringList{"state1", "state2", "state3", "state5", "page", "state0"}));
    QVERIFY(h.calls().contains("DG_CONTROL DAT_IDENTITY MSG_OPENDS id=2 rc=0"));

    h.clear();
    QVERIFY(h.scan(h.params("twin")));
    QCOMPARE(h.events, (QStringList{"state1", "state0", "failed Unable to find scanner"}));
}

// The manager lists its two sources in a loop. The scanner keeps 256 devices, alternating from the
// scanner at index 0, so the odd index 255 is "Other". The log shows 256 MSG_GETNEXT calls. The
// lookup of a missing name stops at the same cap and repeats the warning, and everything must
// finish within 5 seconds.
void TestScannerTwain::endlessSourceList()
{
    Harness h(QJsonObject{{"endlessSourceList", true},
                          {"sources", QJsonArray{source(), QJsonObject{{"name", "Other"}}}}});
    QElapsedTimer timer;
    timer.start();
    const char* cut = "Source list cut at 256 entries: the TWAIN manager keeps listing more";
    QTest::ignoreMessage(QtWarningMsg, cut);
    h.scanner.init();
    QCOMPARE(h.scanner.twainState(), 3);
    QCOMPARE(h.devices.size(), 256);
    QCOMPARE(h.devices.at(255).name, QString("Other"));
    QCOMPARE(h.calls().filter("MSG_GETNEXT").size(), 256);

    // A listed name is found at once; a missing one is looked for no further than the cap.
    h.clear();
    QVERIFY(h.scan(h.params()));
    QCOMPARE(h.pages.size(), 1);
    h.clear();
    QTest::ignoreMessage(QtWarningMsg, cut);
    QVERIFY(h.scan(h.params("Missing")));
    QCOMPARE(h.events, (QStringList{"state1", "state0", "failed Unable to find scanner"}));
    QCOMPARE(h.calls().filter("MSG_GETNEXT").size(), 256);
    QVERIFY2(timer.elapsed() < 5000, qPrintable(QString::number(timer.elapsed())));
}

// A deinit followed by init on the same object loads and enumerates again, and a scan after that
// still yields its page.
void TestScannerTwain::deinitAndInitAgain()
{
    Harness h;
    QVERIFY(h.start());
    h.scanner.deinit();
    QCOMPARE(h.scanner.twainState(), 1);
    h.clear();
    h.scanner.init();
    QCOMPARE(h.scanner.twainState(), 3);
    QCOMPARE(h.events, QStringList{"devices[Virtual Scanner]"});
    h.clear();
    QVERIFY(h.scan(h.params()));
    QCOMPARE(h.pages.size(), 1);
}

// A flatbed scan of one page. The triplets come in this order: open the source, reset its
// capabilities, register the callback, six MSG_SETs, enable without UI, one transfer with rc=6
// (TWRC_XFERDONE), end the transfer with the pending count at 0, then the walk-down.
// ManagerCounters is created after start so that it covers the scan.
void TestScannerTwain::onePageScan()
{
    Harness h;
    QVERIFY(h.start());
    ManagerCounters counters;
    ScanParams p = h.params();
    h.scanner.cancel(); // outside a scan: forgotten once the source is enabled
    QVERIFY(h.scan(p));

    QCOMPARE(h.events, (QStringList{"state1", "state2", "state3", "state5", "page", "state0"}));
    QCOMPARE(h.pages, QStringList{p.filePath});
    QImage page(p.filePath);
    QVERIFY(!page.isNull());
    QCOMPARE(page.size(), QSize(413, 585)); // A4 at 50 dpi
    QVERIFY(!page.isGrayscale());

    QStringList expected{
        "DG_CONTROL DAT_IDENTITY MSG_GETFIRST rc=0",
        "DG_CONTROL DAT_IDENTITY MSG_OPENDS id=2 rc=0",
        "DG_CONTROL DAT_CAPABILITY MSG_RESETALL rc=0",
        "DG_CONTROL DAT_CALLBACK MSG_REGISTER_CALLBACK proc=set rc=0",
    };
    // These six capabilities are set in this fixed order; the resolution defaults to 50, which
    // gives the 413 x 585 page above.
    expected << capSet("CAP_XFERCOUNT", "-1") << capSet("ICAP_XRESOLUTION", "50")
             << capSet("ICAP_YRESOLUTION", "50") << capSet("ICAP_SUPPORTEDSIZES", "0")
             << capSet("ICAP_BITDEPTH", "8") << capSet("ICAP_PIXELTYPE", "2");
    expected << "DG_CONTROL DAT_USERINTERFACE MSG_ENABLEDS showui=0 rc=0"
             << "DG_IMAGE DAT_IMAGENATIVEXFER MSG_GET rc=6"
             << "DG_CONTROL DAT_PENDINGXFERS MSG_ENDXFER count=0 rc=0"
             // The walk-down always starts with MSG_RESET; after the last page
             // the source is in state 5 and refuses it.
             << "DG_CONTROL DAT_PENDINGXFERS MSG_RESET rc=1 cc=11"
             << "DG_CONTROL DAT_STATUS MSG_GET rc=0"
             << "DG_CONTROL DAT_USERINTERFACE MSG_DISABLEDS rc=0"
             << "DG_CONTROL DAT_CALLBACK MSG_REGISTER_CALLBACK proc=null rc=0"
             << "DG_CONTROL DAT_IDENTITY MSG_CLOSEDS id=2 rc=0";
    QCOMPARE(h.calls(), expected);
    QCOMPARE(h.scanner.twainState(), 3);

    // Every container and bitmap handed over was freed, nothing written past a block.
    QCOMPARE(counters.liveHandles(), 0);
    QCOMPARE(counters.memoryFaults(), 0);
}

// unknownCount makes the source report 65535 as its pending count until the last sheet, instead of
// counting 2, 1, 0. Both rows must still give three pages and the same transfer/end cycle.
void TestScannerTwain::feederPages_data()
{
    QTest::addColumn<bool>("unknownCount");
    QTest::addColumn<QStringList>("counts");
    QTest::newRow("counts 2, 1, 0") << false << QStringList{"count=2", "count=1", "count=0"};
    QTest::newRow("count 0xFFFF until the last") << true << QStringList{"count=65535", "count=65535", "count=0"};
}

// With feedMode 3 the first page goes to p.filePath. Each later page gets a 32-hex-digit .png name
// under .scandata in m_home, must be readable, and must differ from the other.
void TestScannerTwain::feederPages()
{
    QFETCH(bool, unknownCount);
    QFETCH(QStringList, counts);

    Harness h(withSource(source({{"unknownCount", unknownCount}})));
    QVERIFY(h.start());
    ScanParams p = h.params();
    p.feedMode = 3;
    QVERIFY(h.scan(p));

    QCOMPARE(h.events, (QStringList{"state1", "state2", "state3", "state5", "page", "state5", "page", "state5",
                                    "page", "state0"}));
    QCOMPARE(h.pages.size(), 3);
    QCOMPARE(h.pages.at(0), p.filePath);
    // Later pages get fresh names in the data folder.
    for (int i = 1; i < 3; ++i) {
        const QFileInfo info(h.pages.at(i));
        QCOMPARE(info.absolutePath(), QDir(m_home.filePath(".scandata")).absolutePath());
        QVERIFY(QRegularExpression("^[0-9a-f]{32}\\.png$").match(info.fileName()).hasMatch());
        QVERIFY(!QImage(h.pages.at(i)).isNull());
    }
    QVERIFY(h.pages.at(1) != h.pages.at(2));

    // No message from the source between the pages: transfer, end, transfer.
    const QStringList tail = h.callsFrom("DG_CONTROL DAT_USERINTERFACE MSG_ENABLEDS");
    // Seven calls straight after enabling: three transfers, each followed at once by MSG_ENDXFER,
    // with no DAT_EVENT between them.
    QCOMPARE(tail.mid(0, 7), (QStringList{
                                 "DG_CONTROL DAT_USERINTERFACE MSG_ENABLEDS showui=0 rc=0",
                                 "DG_IMAGE DAT_IMAGENATIVEXFER MSG_GET rc=6",
                                 "DG_CONTROL DAT_PENDINGXFERS MSG_ENDXFER " + counts[0] + " rc=0",
                                 "DG_IMAGE DAT_IMAGENATIVEXFER MSG_GET rc=6",
                                 "DG_CONTROL DAT_PENDINGXFERS MSG_ENDXFER " + counts[1] + " rc=0",
                                 "DG_IMAGE DAT_IMAGENATIVEXFER MSG_GET rc=6",
                                 "DG_CONTROL DAT_PENDINGXFERS MSG_ENDXFER " + counts[2] + " rc=0",
                             }));
}

// A page that cannot be written (a full disk) leaves no file behind and is
// not reported; the scan goes on with the next page.
void TestScannerTwain::pageOnAFullDisk()
{
    // Only the first page targets the full disk; later pages go to the data folder in m_home. So
    // events show a state 5 with no page, followed by two saved pages.
    QV_RUN_IN_LOCKED_FOLDER();
    Harness h;
    QVERIFY(h.start());
    ScanParams p = h.params();
    p.feedMode = 3;
    p.filePath = LockedFolder::disk() + "/first.png";
    QVERIFY(LockedFolder::fillDisk());
    QTest::ignoreMessage(QtDebugMsg, "save file failed!");
    QVERIFY(h.scan(p));

    QVERIFY(!QFileInfo::exists(p.filePath));
    QCOMPARE(h.events, (QStringList{"state1", "state2", "state3", "state5", "state5", "page", "state5", "page",
                                    "state0"}));
    QCOMPARE(h.pages.size(), 2);
    for (const QString& page : h.pages)
        QVERIFY(!QImage(page).isNull());
}

// The script makes the second transfer answer TWRC_CANCEL (rc=3). That transfer gives no page, but
// its MSG_ENDXFER still lowers the pending count from 2 to 1, so the third sheet is transferred
// and no handle is left live.
void TestScannerTwain::transferWithoutXferDone()
{
    Harness h(withSource(source({{"transferResults", QJsonArray{QJsonObject{{"page", 2}, {"rc", "TWRC_CANCEL"}}}}})));
    QVERIFY(h.start());
    ManagerCounters counters;
    ScanParams p = h.params();
    p.feedMode = 1;
    QVERIFY(h.scan(p));

    // Three transfers, the second without a page; its MSG_ENDXFER still goes out.
    QCOMPARE(h.events, (QStringList{"state1", "state2", "state3", "state5", "page", "state5", "state5", "page",
                                    "state0"}));
    const QStringList tail = h.callsFrom("DG_IMAGE");
    QCOMPARE(tail.mid(0, 6), (QStringList{
                                 "DG_IMAGE DAT_IMAGENATIVEXFER MSG_GET rc=6",
                                 "DG_CONTROL DAT_PENDINGXFERS MSG_ENDXFER count=2 rc=0",
                                 "DG_IMAGE DAT_IMAGENATIVEXFER MSG_GET rc=3",
                                 "DG_CONTROL DAT_PENDINGXFERS MSG_ENDXFER count=1 rc=0",
                                 "DG_IMAGE DAT_IMAGENATIVEXFER MSG_GET rc=6",
                                 "DG_CONTROL DAT_PENDINGXFERS MSG_ENDXFER count=0 rc=0",
                             }));
    QCOMPARE(counters.liveHandles(), 0);
}

// after is the number of pages the source delivers before it sends MSG_CLOSEDSREQ. With 0 the
// source is still in state 5, so MSG_RESET is refused with cc=11 (TWCC_SEQERROR) and the scanner
// asks DAT_STATUS before disabling. With 1 the reset succeeds and drops the pending count to 0.
void TestScannerTwain::closeRequestBySource_data()
{
    QTest::addColumn<int>("after");
    QTest::addColumn<QStringList>("events");
    QTest::addColumn<QStringList>("walkDown");
    QTest::newRow("before any page")
        << 0 << QStringList{"state1", "state2", "state3", "state0"}
        << QStringList{"DG_CONTROL DAT_PENDINGXFERS MSG_RESET rc=1 cc=11", "DG_CONTROL DAT_STATUS MSG_GET rc=0",
                       "DG_CONTROL DAT_USERINTERFACE MSG_DISABLEDS rc=0"};
    // The request comes with two sheets still in the feeder: they are discarded.
    QTest::newRow("after the first page")
        << 1 << QStringList{"state1", "state2", "state3", "state5", "page", "state0"}
        << QStringList{"DG_CONTROL DAT_PENDINGXFERS MSG_RESET count=0 rc=0",
                       "DG_CONTROL DAT_USERINTERFACE MSG_DISABLEDS rc=0"};
}

// Either way the scan ends with no failed signal, and closing the source is the last call.
void TestScannerTwain::closeRequestBySource()
{
    QFETCH(int, after);
    QFETCH(QStringList, events);
    QFETCH(QStringList, walkDown);

    Harness h(withSource(source({{"closeRequestAfter", after}})));
    QVERIFY(h.start());
    ScanParams p = h.params();
    p.feedMode = 1;
    QVERIFY(h.scan(p));
    QCOMPARE(h.events, events);
    QCOMPARE(h.callsFrom("DG_CONTROL DAT_PENDINGXFERS MSG_RESET").mid(0, walkDown.size()), walkDown);
    QCOMPARE(h.calls().last(), QString("DG_CONTROL DAT_IDENTITY MSG_CLOSEDS id=2 rc=0"));
}

// The source stays silent. 30 ms into the wait a close message is dispatched natively. The scanner
// must consume it, keep the window visible, pass no DAT_EVENT to the source, and walk down as for
// a source's close request.
void TestScannerTwain::windowCloseDuringWait()
{
    Harness h(withSource(source({{"silent", true}})));
    QVERIFY(h.start());
    QWidget window;
    window.show();

    bool swallowed = false;
    int eventsToSource = -1;
    QTimer::singleShot(30, this, [&] {
        const int before = h.calls().filter("DAT_EVENT").size();
        xcb_client_message_event_t close = closeMessage();
        swallowed = dispatchNative(&close);
        eventsToSource = h.calls().filter("DAT_EVENT").size() - before;
    });
    QVERIFY(h.scan(h.params(), 5000));

    QVERIFY(swallowed);
    QVERIFY(window.isVisible());
    QCOMPARE(h.events, (QStringList{"state1", "state2", "state3", "state0"}));
    // The close request itself never reaches the source.
    QCOMPARE(eventsToSource, 0);
    QCOMPARE(h.callsFrom("DG_CONTROL DAT_PENDINGXFERS MSG_RESET").mid(0, 4),
             (QStringList{"DG_CONTROL DAT_PENDINGXFERS MSG_RESET rc=1 cc=11", "DG_CONTROL DAT_STATUS MSG_GET rc=0",
                          "DG_CONTROL DAT_USERINTERFACE MSG_DISABLEDS rc=0",
                          "DG_CONTROL DAT_CALLBACK MSG_REGISTER_CALLBACK proc=null rc=0"}));

    // Outside a scan the filter is gone and close requests pass.
    xcb_client_message_event_t close = closeMessage();
    QVERIFY(!dispatchNative(&close));
}

// A close request sent from within pageAvailable after the first of three sheets ends the scan
// after that page. MSG_ENDXFER leaves 2 pending, and MSG_RESET then drops them before the source
// is disabled.
void TestScannerTwain::windowCloseWithPagesPending()
{
    Harness h;
    QVERIFY(h.start());
    connect(&h.scanner, &Scanner::pageAvailable, this, [] {
        xcb_client_message_event_t close = closeMessage();
        dispatchNative(&close);
    });
    ScanParams p = h.params();
    p.feedMode = 1;
    QVERIFY(h.scan(p, 5000));

    QCOMPARE(h.events, (QStringList{"state1", "state2", "state3", "state5", "page", "state0"}));
    QCOMPARE(h.callsFrom("DG_CONTROL DAT_PENDINGXFERS").mid(0, 3),
             (QStringList{"DG_CONTROL DAT_PENDINGXFERS MSG_ENDXFER count=2 rc=0",
                          "DG_CONTROL DAT_PENDINGXFERS MSG_RESET count=0 rc=0",
                          "DG_CONTROL DAT_USERINTERFACE MSG_DISABLEDS rc=0"}));
}

// The source refuses the callback with cc=9 (TWCC_BADPROTOCOL), so its messages arrive only as
// answers to DAT_EVENT, which the scanner sends for native events. The zero-delay timer dispatches
// three events as soon as the wait begins; the source answers the first two with rc=5
// (TWRC_NOTDSEVENT) and the third with rc=4 (TWRC_DSEVENT).
void TestScannerTwain::messagesWithoutCallback()
{
    Harness h(withSource(source({{"callback", false}, {"readyAfterEvents", 3}})));
    QVERIFY(h.start());

    // Three native events at once, before the scanner's own poll is due.
    QList<bool> claimed;
    QTimer::singleShot(0, this, [&] {
        for (int i = 0; i < 3; ++i) {
            xcb_generic_event_t e = exposeEvent();
            claimed << dispatchNative(&e);
        }
    });
    QTest::ignoreMessage(QtDebugMsg, "receviced twain message: 257");
    ScanParams p = h.params();
    p.feedMode = 1;
    QVERIFY(h.scan(p, 5000));

    QCOMPARE(h.events, (QStringList{"state1", "state2", "state3", "state5", "page", "state5", "page", "state5",
                                    "page", "state0"}));
    // The first two events were not the source's; the third carried MSG_XFERREADY and was kept from Qt.
    QCOMPARE(claimed, (QList<bool>{false, false, true}));
    const QStringList events = h.calls().filter("DAT_EVENT");
    QCOMPARE(events.mid(0, 3), (QStringList{"DG_CONTROL DAT_EVENT MSG_PROCESSEVENT msg=MSG_NULL rc=5",
                                            "DG_CONTROL DAT_EVENT MSG_PROCESSEVENT msg=MSG_NULL rc=5",
                                            "DG_CONTROL DAT_EVENT MSG_PROCESSEVENT msg=MSG_XFERREADY rc=4"}));
    QVERIFY(h.calls().contains("DG_CONTROL DAT_CALLBACK MSG_REGISTER_CALLBACK proc=set rc=1 cc=9"));
}

// The pump keeps native events flowing during the whole scan. Every event is handed back to Qt,
// and exactly two DAT_EVENT calls go to the source, even though the pump may dispatch more events.
void TestScannerTwain::eventsGoToSourceWithCallback()
{
    // With the callback the source's messages come that way; native events
    // still go to the source and on to Qt.
    Harness h(withSource(source({{"readyAfterEvents", 2}})));
    QVERIFY(h.start());
    NativeEventPump pump;
    QVERIFY(h.scan(h.params(), 5000));
    pump.stop();

    QCOMPARE(h.events, (QStringList{"state1", "state2", "state3", "state5", "page", "state0"}));
    QVERIFY(pump.claimed.size() >= 2);
    QVERIFY(!pump.claimed.contains(true));
    QCOMPARE(h.calls().filter("DAT_EVENT").size(), 2);
}

// The cancel fires 30 ms into the wait. The Idle state comes before the "Scan canceled" failure,
// and the walk-down begins with MSG_DISABLEDS.
void TestScannerTwain::cancelDuringWait()
{
    Harness h(withSource(source({{"silent", true}})));
    QVERIFY(h.start());
    QTimer::singleShot(30, &h.scanner, &ScannerTwain::cancel);
    QVERIFY(h.scan(h.params(), 5000));
    QCOMPARE(h.events, (QStringList{"state1", "state2", "state3", "state0", "failed Scan canceled"}));
    // Walked down from state 5: no MSG_RESET.
    QCOMPARE(h.callsFrom("DG_CONTROL DAT_USERINTERFACE MSG_DISABLEDS"),
             (QStringList{"DG_CONTROL DAT_USERINTERFACE MSG_DISABLEDS rc=0",
                          "DG_CONTROL DAT_CALLBACK MSG_REGISTER_CALLBACK proc=null rc=0",
                          "DG_CONTROL DAT_IDENTITY MSG_CLOSEDS id=2 rc=0"}));
    QVERIFY(h.calls().filter("MSG_RESET").filter("PENDINGXFERS").isEmpty());
}

// The test calls dsmCallback directly, as the manager would. Only MSG_CLOSEDSREQ from origin Id 2,
// the open source, returns TWRC_SUCCESS. A null origin, another Id, or another message returns
// TWRC_FAILURE and leaves the wait running. The nested timer sends the accepted request 30 ms
// after the refused ones.
void TestScannerTwain::callbackTakesOnlyItsSource()
{
    Harness h(withSource(source({{"silent", true}})));
    QVERIFY(h.start());
    QList<int> results;
    QTimer::singleShot(30, this, [&] {
        TW_IDENTITY origin;
        std::memset(&origin, 0, sizeof origin);
        results << ScannerTwain::dsmCallback(nullptr, nullptr, DG_CONTROL, DAT_NULL, MSG_CLOSEDSREQ, nullptr);
        origin.Id = 3; // not the open source
        results << ScannerTwain::dsmCallback(&origin, nullptr, DG_CONTROL, DAT_NULL, MSG_CLOSEDSREQ, nullptr);
        origin.Id = 2;
        results << ScannerTwain::dsmCallback(&origin, nullptr, DG_CONTROL, DAT_NULL, MSG_OPENDS, nullptr);
        QTimer::singleShot(30, this, [&] {
            TW_IDENTITY source;
            std::memset(&source, 0, sizeof source);
            source.Id = 2;
            results << ScannerTwain::dsmCallback(&source, nullptr, DG_CONTROL, DAT_NULL, MSG_CLOSEDSREQ, nullptr);
        });
    });
    QVERIFY(h.scan(h.params(), 5000));
    QCOMPARE(results, (QList<int>{TWRC_FAILURE, TWRC_FAILURE, TWRC_FAILURE, TWRC_SUCCESS}));
    // Only the open source's close request ended the wait, quietly.
    QCOMPARE(h.events, (QStringList{"state1", "state2", "state3", "state0"}));
}

// A scan started while another is waiting is refused at once with "Scan already in progress", and
// the call count shows that no triplet went out. The running scan then goes on until the cancel in
// the same slot, which gives its own Idle and "Scan canceled".
void TestScannerTwain::secondScanIsRefused()
{
    Harness h(withSource(source({{"silent", true}})));
    QVERIFY(h.start());
    int callsBefore = -1;
    int callsAfter = -1;
    QStringList eventsDuring;
    QTimer::singleShot(30, this, [&] {
        callsBefore = h.calls().size();
        const int eventsBefore = h.events.size();
        h.scanner.scan(h.params());
        eventsDuring = h.events.mid(eventsBefore);
        callsAfter = h.calls().size();
        h.scanner.cancel();
    });
    QVERIFY(h.scan(h.params(), 5000));
    QCOMPARE(eventsDuring, QStringList{"failed Scan already in progress"});
    QVERIFY(callsBefore > 0);
    QCOMPARE(callsAfter, callsBefore);
    QCOMPARE(h.events, (QStringList{"state1", "state2", "state3", "failed Scan already in progress", "state0",
                                    "failed Scan canceled"}));
}

// Each row stops the scan at a later step. No name gives only Idle. An unknown name gets as far as
// the end of the enumeration. A refused MSG_GETFIRST ends the search, and a refused MSG_OPENDS
// fails with cc=1 (TWCC_BUMMER). An MSG_ENABLEDS answered with TWRC_CHECKSTATUS (rc=2) is treated
// as a failure, followed by unregistering the callback and closing the source.
void TestScannerTwain::scanFailures_data()
{
    QTest::addColumn<QJsonObject>("script");
    QTest::addColumn<QString>("device");
    QTest::addColumn<QStringList>("events");
    QTest::addColumn<QStringList>("lastCalls");

    QTest::newRow("no device name") << QJsonObject{} << "" << QStringList{"state0", "failed No scanner specified"}
                                    << QStringList{};
    QTest::newRow("no such source") << QJsonObject{} << "Virtual" << QStringList{"state1", "state0",
                                                                                 "failed Unable to find scanner"}
                                    << QStringList{"DG_CONTROL DAT_IDENTITY MSG_GETNEXT rc=7"};
    QTest::newRow("enumeration refused")
        << QJsonObject{{"refuse", QJsonArray{"MSG_GETFIRST"}}} << "Virtual Scanner"
        << QStringList{"state1", "state0", "failed Unable to find scanner"} << QStringList{};
    QTest::newRow("source will not open")
        << withSource(source({{"refuse", QJsonArray{"MSG_OPENDS"}}})) << "Virtual Scanner"
        << QStringList{"state1", "state0", "failed Unable to connect to scanner"}
        << QStringList{"DG_CONTROL DAT_IDENTITY MSG_OPENDS id=2 rc=1 cc=1"};
    QTest::newRow("source will not start")
        << withSource(source({{"refuse", QJsonArray{QJsonObject{{"triplet", "MSG_ENABLEDS"}, {"rc", "TWRC_CHECKSTATUS"}}}}}))
        << "Virtual Scanner" << QStringList{"state1", "state2", "state3", "state0", "failed Unable to start scan"}
        << QStringList{"DG_CONTROL DAT_USERINTERFACE MSG_ENABLEDS rc=2",
                       "DG_CONTROL DAT_CALLBACK MSG_REGISTER_CALLBACK proc=null rc=0",
                       "DG_CONTROL DAT_IDENTITY MSG_CLOSEDS id=2 rc=0"};
}

// lastCalls only have to appear somewhere in the log; when one is missing, the last eight calls
// are printed. In every row the manager stays at twainState 3.
void TestScannerTwain::scanFailures()
{
    QFETCH(QJsonObject, script);
    QFETCH(QString, device);
    QFETCH(QStringList, events);
    QFETCH(QStringList, lastCalls);

    Harness h(script);
    QVERIFY(h.start());
    ScanParams p = h.params(device);
    QVERIFY(h.scan(p, 5000));
    QCOMPARE(h.events, events);
    QVERIFY(!QFile::exists(p.filePath));
    const QStringList calls = h.calls();
    for (const QString& line : lastCalls)
        QVERIFY2(calls.contains(line), qPrintable(line + " missing; last calls:\n" + calls.mid(calls.size() - 8).join('\n')));
    QCOMPARE(h.scanner.twainState(), 3);
    // The manager is still usable.
    if (device.isEmpty())
        QVERIFY(calls.filter("MSG_OPENDS").isEmpty());
}

// A feeder of 100000 sheets with count 65535 never runs empty. Ten failed transfers in a row end
// the scan: with failures from page 3, that is 2 pages and 12 transfers. Pages that keep coming
// stop at 10000, with a 60-second bound. A missing DSM_MemAllocate does not matter: 3 pages and no
// warning.
void TestScannerTwain::runawaySources_data()
{
    QTest::addColumn<QJsonObject>("script");
    QTest::addColumn<QStringList>("lastEvents");
    QTest::addColumn<int>("pages");
    QTest::addColumn<int>("transfers");
    QTest::addColumn<QString>("warning"); // logged once, empty for none
    QTest::addColumn<int>("boundMs");

    // Feeders that never run empty: Count stays 0xFFFF.
    const QJsonObject endless{{"feederPages", 100000}, {"unknownCount", true}, {"dib", QJsonObject{{"width", 8}, {"height", 8}}}};
    const auto jammedFrom = [&endless](int page) {
        QJsonObject s = endless;
        s["failingTransfersFrom"] = page;
        return withSource(source(s));
    };
    const QString failing = "10 transfers in a row gave no page: scan given up";
    const QStringList failed{"state5", "state0", "failed Page transfers keep failing"};
    QTest::newRow("every transfer fails") << jammedFrom(1) << failed << 0 << 10 << failing << 5000;
    QTest::newRow("transfers fail after two pages") << jammedFrom(3) << failed << 2 << 12 << failing << 5000;
    QTest::newRow("pages never end") << withSource(source(endless)) << QStringList{"page", "state0"} << 10000 << 10000
                                     << "Scan stopped at 10000 pages; the source had more" << 60000;
    // Only the memory functions the scanner uses must be there.
    QJsonObject noAllocate = withSource(source());
    noAllocate["nullEntryPoints"] = QJsonArray{"DSM_MemAllocate"};
    QTest::newRow("no DSM_MemAllocate") << noAllocate << QStringList{"page", "state0"} << 3 << 3 << "" << 5000;
}

// Pages saved before the stop must be non-empty, then they are removed so that up to 10000 files
// do not pile up in the test home.
void TestScannerTwain::runawaySources()
{
    QFETCH(QJsonObject, script);
    QFETCH(QStringList, lastEvents);
    QFETCH(int, pages);
    QFETCH(int, transfers);
    QFETCH(QString, warning);
    QFETCH(int, boundMs);

    Harness h(script);
    QVERIFY(h.start());
    ManagerCounters counters;
    // Thousands of pages: keep their debug lines out of the test log.
    QLoggingCategory::setFilterRules("default.debug=false");
    // The guard restores the default logging rules when the function returns, including the early
    // return of a failed QVERIFY.
    const auto restore = qScopeGuard([] { QLoggingCategory::setFilterRules(QString()); });
    if (!warning.isEmpty())
        QTest::ignoreMessage(QtWarningMsg, qPrintable(warning));
    ScanParams p = h.params();
    p.feedMode = 1;
    QElapsedTimer timer;
    timer.start();
    QVERIFY(h.scan(p, boundMs));
    QVERIFY2(timer.elapsed() < boundMs, qPrintable(QString::number(timer.elapsed())));

    QCOMPARE(h.events.mid(0, 3), (QStringList{"state1", "state2", "state3"}));
    QCOMPARE(h.events.mid(h.events.size() - lastEvents.size()), lastEvents);
    QCOMPARE(h.pages.size(), pages);
    QCOMPARE(h.calls().filter("DAT_IMAGENATIVEXFER").size(), transfers);
    // The pages saved before the scan was stopped stay.
    for (const QString& page : h.pages)
        QVERIFY(QFileInfo(page).size() > 0);
    QCOMPARE(h.scanner.twainState(), 3);
    QCOMPARE(counters.liveHandles(), 0);
    for (const QString& page : h.pages)
        QFile::remove(page);
}

// Because MSG_ENDXFER is refused, MSG_CLOSEDS fails with cc=11, and the scanner drops to
// twainState 1 by unloading the manager. The next scan loads it afresh; with the "unusable" script
// it fails to connect and stays at 1. The scan after that loads it again, starts with MSG_OPENDSM,
// opens the source and returns to 3.
void TestScannerTwain::sourceLeftOpenReloadsManager()
{
    // A source that refuses MSG_ENDXFER stays in state 7: every later step of
    // the walk-down is out of sequence and it would refuse every later MSG_OPENDS.
    Harness h(withSource(source({{"refuse", QJsonArray{"MSG_ENDXFER"}}})));
    QVERIFY(h.start());
    QTest::ignoreMessage(QtWarningMsg,
                         "The source did not close: the TWAIN manager is unloaded and loaded afresh for the next scan");
    QVERIFY(h.scan(h.params()));
    QCOMPARE(h.events, (QStringList{"state1", "state2", "state3", "state5", "page", "state0"}));
    QVERIFY(h.calls().contains("DG_CONTROL DAT_IDENTITY MSG_CLOSEDS id=2 rc=1 cc=11"));
    QCOMPARE(h.scanner.twainState(), 1);

    // A manager that cannot be loaded fails the scan; the next scan tries again.
    h.setScript(QJsonObject{{"unusable", true}});
    h.clear();
    QTest::ignoreMessage(QtWarningMsg, "Loading the TWAIN manager afresh");
    QVERIFY(h.scan(h.params()));
    QCOMPARE(h.events, (QStringList{"state1", "state0", "failed Unable to connect to scanner"}));
    QCOMPARE(h.scanner.twainState(), 1);

    // The manager loaded afresh has every source closed.
    h.setScript(withSource(source()));
    h.clear();
    QTest::ignoreMessage(QtWarningMsg, "Loading the TWAIN manager afresh");
    QVERIFY(h.scan(h.params()));
    QCOMPARE(h.events, (QStringList{"state1", "state2", "state3", "state5", "page", "state0"}));
    QCOMPARE(h.calls().first(), QString("DG_CONTROL DAT_PARENT MSG_OPENDSM rc=0"));
    QVERIFY(h.calls().contains("DG_CONTROL DAT_IDENTITY MSG_OPENDS id=2 rc=0"));
    QCOMPARE(h.scanner.twainState(), 3);
}

// colorMode maps to the ICAP_PIXELTYPE value sent: 1 to 2, 2 to 1, 3 to 0, while 0 sends nothing
// and leaves the source's default. Each feed mode other than 0 gives three pages, and the saved
// depth is 32 for colour, 8 for grey and 1 for black and white.
void TestScannerTwain::colourModesAndFeeder_data()
{
    QTest::addColumn<int>("colorMode");
    QTest::addColumn<int>("feedMode");
    QTest::addColumn<QString>("pixelType"); // the value sent, empty for none
    QTest::addColumn<int>("pages");
    QTest::addColumn<int>("depth");

    QTest::newRow("colour, flatbed") << 1 << 0 << "2" << 1 << 32;
    QTest::newRow("grey, feeder") << 2 << 3 << "1" << 3 << 8;
    QTest::newRow("black and white, feeder 1") << 3 << 1 << "0" << 3 << 1;
    QTest::newRow("mode 0: source default") << 0 << 0 << "" << 1 << 32;
}

void TestScannerTwain::colourModesAndFeeder()
{
    QFETCH(int, colorMode);
    QFETCH(int, feedMode);
    QFETCH(QString, pixelType);
    QFETCH(int, pages);
    QFETCH(int, depth);

    Harness h;
    QVERIFY(h.start());
    ScanParams p = h.params();
    p.colorMode = colorMode;
    p.feedMode = feedMode;
    p.showUI = true;
    QVERIFY(h.scan(p));
    QCOMPARE(h.pages.size(), pages);

    const QStringList calls = h.calls();
    const QStringList sets = calls.filter("MSG_SET");
    if (pixelType.isEmpty())
        QVERIFY(calls.filter("ICAP_PIXELTYPE").isEmpty());
    else
        QVERIFY(sets.contains("DG_CONTROL DAT_CAPABILITY MSG_SET cap=ICAP_PIXELTYPE value=" + pixelType + " rc=0"));
    // With a feeder, each of the four feeder capabilities appears in three calls; on the flatbed
    // none of them is touched.
    const QStringList feederCaps{"CAP_FEEDERENABLED", "CAP_FEEDERLOADED", "CAP_AUTOFEED", "CAP_INDICATORS"};
    for (const QString& cap : feederCaps)
        QCOMPARE(calls.filter("cap=" + cap + " ").size(), feedMode ? 3 : 0);
    if (feedMode)
        QVERIFY(sets.contains("DG_CONTROL DAT_CAPABILITY MSG_SET cap=CAP_FEEDERENABLED value=1 rc=0"));
    QVERIFY(calls.contains("DG_CONTROL DAT_USERINTERFACE MSG_ENABLEDS showui=1 rc=0"));

    for (const QString& path : h.pages) {
        const QImage image(path);
        QVERIFY(!image.isNull());
        QCOMPARE(image.depth(), depth);
        // Only the 32-bit colour pages may contain a pixel that is not grey.
        QCOMPARE(image.convertToFormat(QImage::Format_RGB32).allGray(), depth != 32);
    }
}

// Each row breaks one capability. setSent says whether its MSG_SET still reached the source. pages
// is 1 only when the feeder is unsupported and the flatbed is used; otherwise the feeder's three
// pages come through.
void TestScannerTwain::capabilityFaults_data()
{
    QTest::addColumn<QString>("cap");
    QTest::addColumn<QString>("fault");
    QTest::addColumn<QString>("debugLine");
    QTest::addColumn<bool>("setSent");
    QTest::addColumn<int>("pages");

    QTest::newRow("query fails") << "ICAP_PIXELTYPE" << "getCurrentFails" << "setCapability ICAP_PIXELTYPE failed"
                                 << false << 3;
    // The feeder stays off: the flatbed's one page.
    QTest::newRow("unsupported feeder") << "CAP_FEEDERENABLED" << "unsupported" << "CAP_FEEDERENABLED not supported"
                                        << false << 1;
    QTest::newRow("enumeration container") << "ICAP_XRESOLUTION" << "enumeration"
                                           << "setCapability ICAP_XRESOLUTION failed" << false << 3;
    QTest::newRow("range container") << "ICAP_BITDEPTH" << "range" << "setCapability ICAP_BITDEPTH failed" << false
                                     << 3;
    QTest::newRow("item too narrow") << "CAP_INDICATORS" << "narrowItem" << "CAP_INDICATORS not supported" << false
                                     << 3;
    QTest::newRow("query fails after set") << "CAP_XFERCOUNT" << "getCurrentFailsAfterSet"
                                           << "setCapability CAP_XFERCOUNT failed" << true << 3;
    QTest::newRow("set refused") << "ICAP_SUPPORTEDSIZES" << "setFails" << "" << true << 3;
}

// Even with an enumeration, range or too-narrow container, every container the scanner received is
// freed and no write goes past its block.
void TestScannerTwain::capabilityFaults()
{
    QFETCH(QString, cap);
    QFETCH(QString, fault);
    QFETCH(QString, debugLine);
    QFETCH(bool, setSent);
    QFETCH(int, pages);

    Harness h(withSource(source({{"capabilities", QJsonObject{{cap, fault}}}})));
    QVERIFY(h.start());
    ManagerCounters counters;
    if (!debugLine.isEmpty())
        QTest::ignoreMessage(QtDebugMsg, qPrintable(debugLine));
    if (fault == "getCurrentFailsAfterSet")
        QTest::ignoreMessage(QtWarningMsg, "query capability failed");
    ScanParams p = h.params();
    p.feedMode = 1;
    QVERIFY(h.scan(p));

    // A capability that cannot be set never stops the scan.
    QCOMPARE(h.pages.size(), pages);
    QCOMPARE(h.calls().filter("MSG_SET cap=" + cap + " ").size(), setSent ? 1 : 0);
    QCOMPARE(counters.liveHandles(), 0);
    QCOMPARE(counters.memoryFaults(), 0);
}

// tolerance is the largest channel difference allowed against the plain page. For the 16-entry
// grey table the levels are 255 / 15 = 17 apart, so a pixel can be off by up to 8.5, which rounds
// up to 9. A value of -1 marks a layout that must be refused.
void TestScannerTwain::oddBitmaps_data()
{
    QTest::addColumn<QJsonObject>("dib");
    QTest::addColumn<int>("colorMode");
    QTest::addColumn<int>("tolerance"); // largest difference to the plain page; -1: refused

    const QJsonObject odd{{"width", 101}, {"height", 10}, {"sizeImageZero", true}};
    QTest::newRow("grey 101 x 10 without image size") << odd << 2 << 0;
    QTest::newRow("colour 101 x 10 without image size") << odd << 1 << 0;
    QTest::newRow("b/w 101 x 10 without image size") << odd << 3 << 0;
    const auto oddWith = [&odd](const char* key, const QJsonValue& value) {
        QJsonObject o = odd;
        o[key] = value;
        return o;
    };
    QTest::newRow("top-down rows") << oddWith("topDown", true) << 1 << 0;
    QTest::newRow("last byte missing") << oddWith("truncateBy", 1) << 2 << -1;
    QTest::newRow("larger header") << oddWith("headerSize", 108) << 1 << 0;
    // Sixteen grey levels instead of 256: within half a step of the plain page.
    QTest::newRow("16-entry grey table") << oddWith("colorsUsed", 16) << 2 << 9;
    QTest::newRow("colour page carrying a table") << oddWith("colorsUsed", 16) << 1 << 0;
    QTest::newRow("4 bits") << oddWith("bitCount", 4) << 2 << -1;
    QTest::newRow("32 bits") << oddWith("bitCount", 32) << 1 << -1;
}

// The plain page is scanned first, in its own harness with the same size and colour mode. The odd
// layout is then compared with it pixel by pixel, or checked to give no file at all.
void TestScannerTwain::oddBitmaps()
{
    QFETCH(QJsonObject, dib);
    QFETCH(int, colorMode);
    QFETCH(int, tolerance);

    // The same page in the plain layout.
    QImage plain;
    {
        Harness h(withSource(source({{"dib", QJsonObject{{"width", 101}, {"height", 10}}}})));
        QVERIFY(h.start());
        ScanParams p = h.params();
        p.colorMode = colorMode;
        QVERIFY(h.scan(p));
        plain = QImage(p.filePath).convertToFormat(QImage::Format_RGB32);
        QCOMPARE(plain.size(), QSize(101, 10));
    }

    Harness h(withSource(source({{"dib", dib}})));
    QVERIFY(h.start());
    ManagerCounters counters;
    if (tolerance < 0)
        QTest::ignoreMessage(QtDebugMsg, "save file failed!");
    ScanParams p = h.params();
    p.colorMode = colorMode;
    QVERIFY(h.scan(p));

    if (tolerance >= 0) {
        QCOMPARE(h.events, (QStringList{"state1", "state2", "state3", "state5", "page", "state0"}));
        const QImage page = QImage(p.filePath).convertToFormat(QImage::Format_RGB32);
        QCOMPARE(page.size(), plain.size());
        int worst = 0;
        for (int y = 0; y < page.height(); ++y)
            for (int x = 0; x < page.width(); ++x) {
                const QRgb a = page.pixel(x, y), b = plain.pixel(x, y);
                worst = std::max({worst, std::abs(qRed(a) - qRed(b)), std::abs(qGreen(a) - qGreen(b)),
                                  std::abs(qBlue(a) - qBlue(b))});
            }
        QVERIFY2(worst <= tolerance, qPrintable(QString("differs by %1").arg(worst)));
    } else {
        // Reading, but no page; the scan still ends quietly.
        QCOMPARE(h.events, (QStringList{"state1", "state2", "state3", "state5", "state0"}));
        QVERIFY(!QFile::exists(p.filePath));
    }
    QCOMPARE(counters.liveHandles(), 0);
    QCOMPARE(counters.memoryFaults(), 0);
}

// The fractional resolution reaches the source unrounded for both axes. The page width follows
// from it: 8.27 in × 72.25 = 597.5, saved as 597 pixels.
void TestScannerTwain::dpiReachesSource()
{
    Harness h;
    QVERIFY(h.start());
    ScanParams p = h.params();
    p.dpi = 72.25;
    QVERIFY(h.scan(p));
    const QStringList sets = h.calls().filter("MSG_SET");
    QVERIFY(sets.contains("DG_CONTROL DAT_CAPABILITY MSG_SET cap=ICAP_XRESOLUTION value=72.25 rc=0"));
    QVERIFY(sets.contains("DG_CONTROL DAT_CAPABILITY MSG_SET cap=ICAP_YRESOLUTION value=72.25 rc=0"));
    QCOMPARE(QImage(p.filePath).width(), 597); // 8.27 in at 72.25 dpi
}

QTEST_MAIN(TestScannerTwain)
#include "tst_scannertwain.moc"
