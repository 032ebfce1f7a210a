// Start-up failures of the TWAIN scanner. This executable is built into a
// directory of its own, next to no Data Source Manager (or, with
// QV_BROKEN_MANAGER, next to a libtwaindsm.so that lacks DSM_Entry).
#include <QtTest>

#include "scanner/ScannerTwain.h"

// Runs ScannerTwain where the manager library cannot be used, and checks which signals come, in
// what order, and what twainState() reports through init, detectDevices, deinit and scan on one
// object.
class TestScannerInit : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase();
    void metaTypeNames();
    void initFailsAndStaysUsable();
    void deinitWithoutLibrary();
    void scanWithoutManager();
};

// Registering under explicit names lets signals that carry these types be looked up by their
// spelled-out names; metaTypeNames relies on this slot having run first.
void TestScannerInit::initTestCase()
{
    // As the main window does before it connects the scanner's signals.
    qRegisterMetaType<QList<Scanner::Device>>("QList<Scanner::Device>");
    qRegisterMetaType<Scanner::State>("Scanner::State");
}

// Checks both directions: each name maps to the id the template gives, and each id maps back to
// exactly the registered spelling.
void TestScannerInit::metaTypeNames()
{
    QCOMPARE(QMetaType::type("QList<Scanner::Device>"), qMetaTypeId<QList<Scanner::Device>>());
    QCOMPARE(QMetaType::type("Scanner::State"), qMetaTypeId<Scanner::State>());
    QCOMPARE(QByteArray(QMetaType::typeName(qMetaTypeId<Scanner::State>())), QByteArray("Scanner::State"));
    QCOMPARE(QByteArray(QMetaType::typeName(qMetaTypeId<QList<Scanner::Device>>())),
             QByteArray("QList<Scanner::Device>"));
}

// A failed init must emit initFailed before the Idle state and must not emit any device list;
// twainState() ends at 1, and the same object must still answer detectDevices and deinit
// afterwards.
void TestScannerInit::initFailsAndStaysUsable()
{
    ScannerTwain scanner;
    QList<QByteArray> order;
    connect(&scanner, &Scanner::initFailed, this, [&] { order << "initFailed"; });
    connect(&scanner, &Scanner::scanStateChanged, this,
            [&](Scanner::State s) { order << "state" + QByteArray::number(int(s)); });
    QSignalSpy devices(&scanner, &Scanner::devicesDetected);

    const QString path = QDir(QCoreApplication::applicationDirPath()).absoluteFilePath("libtwaindsm.so");
#ifdef QV_BROKEN_MANAGER
    QTest::ignoreMessage(QtCriticalMsg, qPrintable(QString("GetProcAddress failed on %1::DSM_Entry").arg(path)));
#else
    QTest::ignoreMessage(QtCriticalMsg, qPrintable(QString("LoadLibrary failed on %1").arg(path)));
#endif
    // The walk-down of the failed start-up unregisters the callback.
    QTest::ignoreMessage(QtCriticalMsg, "m_dsmEntry is null");
    scanner.init();
    QCOMPARE(order, (QList<QByteArray>{"initFailed", "state0"}));
    QCOMPARE(devices.count(), 0);
    QCOMPARE(scanner.twainState(), 1);

    // The window's own enumeration: an empty list, the platform never called.
    QTest::ignoreMessage(QtCriticalMsg, "m_dsmEntry is null");
    scanner.detectDevices();
    QCOMPARE(devices.count(), 1);
    QVERIFY(devices.at(0).at(0).value<QList<Scanner::Device>>().isEmpty());

    // deinit after the failed init: Idle once more, still uninitialised.
    order.clear();
    QTest::ignoreMessage(QtCriticalMsg, "m_dsmEntry is null");
    scanner.deinit();
    QCOMPARE(order, (QList<QByteArray>{"state0"}));
    QCOMPARE(scanner.twainState(), 1);
}

// A scanner that was never initialised reports twainState() 0; deinit on it emits exactly one
// state, Idle, and leaves twainState() at 1, as it does after a failed init.
void TestScannerInit::deinitWithoutLibrary()
{
    ScannerTwain scanner;
    QCOMPARE(scanner.twainState(), 0);
    QSignalSpy states(&scanner, &Scanner::scanStateChanged);
    QTest::ignoreMessage(QtCriticalMsg, "m_dsmEntry is null");
    scanner.deinit();
    QCOMPARE(states.count(), 1);
    QCOMPARE(states.at(0).at(0).value<Scanner::State>(), Scanner::Idle);
    QCOMPARE(scanner.twainState(), 1);
}

// Without a device name the scan fails with only the Idle state. With a name, the scanner first
// emits state 1, cannot enumerate through the missing manager, goes back to Idle and reports the
// device as not found, and no page file is written.
void TestScannerInit::scanWithoutManager()
{
    ScannerTwain scanner;
    QList<QString> order;
    connect(&scanner, &Scanner::scanStateChanged, this,
            [&](Scanner::State s) { order << QString("state%1").arg(int(s)); });
    connect(&scanner, &Scanner::scanFailed, this, [&](const QString& m) { order << m; });
    connect(&scanner, &Scanner::pageAvailable, this, [&](const QString& p) { order << "page " + p; });

    ScanParams params;
    params.filePath = QDir::temp().filePath("never-written.png");
    params.dpi = 300;
    QTest::ignoreMessage(QtCriticalMsg, "m_dsmEntry is null");
    scanner.scan(params);
    QCOMPARE(order, (QList<QString>{"state0", "No scanner specified"}));

    order.clear();
    params.deviceName = "Virtual Scanner";
    QTest::ignoreMessage(QtCriticalMsg, "m_dsmEntry is null"); // enumeration
    QTest::ignoreMessage(QtCriticalMsg, "m_dsmEntry is null"); // callback unregistration
    scanner.scan(params);
    QCOMPARE(order, (QList<QString>{"state1", "state0", "Unable to find scanner"}));
    QVERIFY(!QFile::exists(params.filePath));
}

QTEST_MAIN(TestScannerInit)
#include "tst_scannerinit.moc"
