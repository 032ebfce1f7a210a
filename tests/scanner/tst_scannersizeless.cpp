// The TWAIN scanner with a manager that cannot tell the size of its handles
// (no DSM_MemSize, as a third-party manager): capabilities are still
// negotiated, but no transferred bitmap can be bounded, so every page is
// refused instead of read. This executable lives next to such a manager.
#include "ScanHarness.h"

class TestScannerSizeless : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase();
    void capabilitiesWithoutSizeQuery_data();
    void capabilitiesWithoutSizeQuery();

private:
    QTemporaryDir m_home;
};

void TestScannerSizeless::initTestCase()
{
    QVERIFY(m_home.isValid());
    useTestHome(m_home);
}

void TestScannerSizeless::capabilitiesWithoutSizeQuery_data()
{
    QTest::addColumn<QJsonObject>("faults");  // capability name: fault
    QTest::addColumn<QString>("notSet");      // the capability that gets no MSG_SET, or none
    QTest::addColumn<QString>("debugLine");

    QTest::newRow("standard containers") << QJsonObject{} << QString() << QString();
    // A one-byte item in a three-byte block: a two-byte value would overrun it.
    QTest::newRow("item too narrow") << QJsonObject{{"CAP_INDICATORS", "narrowItem"}} << "CAP_INDICATORS"
                                     << "CAP_INDICATORS not supported";
    QTest::newRow("enumeration container") << QJsonObject{{"ICAP_XRESOLUTION", "enumeration"}}
                                           << "ICAP_XRESOLUTION" << "setCapability ICAP_XRESOLUTION failed";
}

void TestScannerSizeless::capabilitiesWithoutSizeQuery()
{
    QFETCH(QJsonObject, faults);
    QFETCH(QString, notSet);
    QFETCH(QString, debugLine);

    Harness h(withSource(source({{"capabilities", faults}})));
    const QString manager = QDir(QCoreApplication::applicationDirPath()).absoluteFilePath("libtwaindsm.so");
    QTest::ignoreMessage(QtWarningMsg,
                         qPrintable("No DSM_MemSize in " + manager
                                    + ": transferred pages cannot be bounded and will be refused"));
    QVERIFY(h.start());
    ManagerCounters counters;

    if (!debugLine.isEmpty())
        QTest::ignoreMessage(QtDebugMsg, qPrintable(debugLine));
    for (int page = 0; page < 3; ++page)
        QTest::ignoreMessage(QtDebugMsg, "save file failed!");
    ScanParams p = h.params();
    p.colorMode = 2;
    p.feedMode = 1;
    QVERIFY(h.scan(p));

    // Three transfers, no page; the scan still ends quietly.
    QCOMPARE(h.events, (QStringList{"state1", "state2", "state3", "state5", "state5", "state5", "state0"}));
    QVERIFY(!QFile::exists(p.filePath));

    const QStringList sets = h.calls().filter("MSG_SET");
    const QStringList caps{"CAP_XFERCOUNT", "ICAP_XRESOLUTION", "ICAP_YRESOLUTION", "ICAP_SUPPORTEDSIZES",
                           "ICAP_BITDEPTH", "ICAP_PIXELTYPE", "CAP_FEEDERENABLED", "CAP_FEEDERLOADED",
                           "CAP_AUTOFEED", "CAP_INDICATORS"};
    for (const QString& cap : caps)
        QCOMPARE(sets.filter("cap=" + cap + " ").size(), cap == notSet ? 0 : 1);
    QVERIFY(sets.contains("DG_CONTROL DAT_CAPABILITY MSG_SET cap=ICAP_PIXELTYPE value=1 rc=0"));

    // Every bitmap and container was freed, nothing written past a block.
    QCOMPARE(counters.liveHandles(), 0);
    QCOMPARE(counters.memoryFaults(), 0);
}

QTEST_MAIN(TestScannerSizeless)
#include "tst_scannersizeless.moc"
