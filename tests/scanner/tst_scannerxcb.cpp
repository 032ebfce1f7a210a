// Sources that refuse the callback, or register it and never call it, queue
// their messages until they are handed an event. On a real X server no native event ever comes for them, so the
// scanner has to ask; under offscreen the other tests feed events themselves
// and cannot show this.
#include <QGuiApplication>

#include "ScanHarness.h"

class TestScannerXcb : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase();
    void sourceAnsweringOnlyWhenAsked_data();
    void sourceAnsweringOnlyWhenAsked();

private:
    QTemporaryDir m_home;
};

void TestScannerXcb::initTestCase()
{
    QCOMPARE(QGuiApplication::platformName(), QString("xcb"));
    QVERIFY(m_home.isValid());
    useTestHome(m_home);
}

void TestScannerXcb::sourceAnsweringOnlyWhenAsked_data()
{
    QTest::addColumn<QJsonObject>("behaviour");
    QTest::addColumn<QStringList>("events");

    QTest::newRow("transfer ready after 50 events")
        << QJsonObject{{"callback", false}, {"readyAfterEvents", 50}}
        << QStringList{"state1", "state2", "state3", "state5", "page", "state5", "page", "state5", "page", "state0"};
    QTest::newRow("callback registered, never called")
        << QJsonObject{{"pollOnly", true}, {"readyAfterEvents", 50}}
        << QStringList{"state1", "state2", "state3", "state5", "page", "state5", "page", "state5", "page", "state0"};
    QTest::newRow("close request waiting from the start")
        << QJsonObject{{"callback", false}, {"closeRequestAfter", 0}}
        << QStringList{"state1", "state2", "state3", "state0"};
}

void TestScannerXcb::sourceAnsweringOnlyWhenAsked()
{
    QFETCH(QJsonObject, behaviour);
    QFETCH(QStringList, events);

    Harness h(withSource(source(behaviour)));
    QVERIFY(h.start());
    ScanParams p = h.params();
    p.feedMode = 1;
    QElapsedTimer timer;
    timer.start();
    QVERIFY2(h.scan(p, 10000), "the scan waited for a message that never came");
    const qint64 elapsed = timer.elapsed();
    QCOMPARE(h.events, events);

    // Asked every few milliseconds, not in a busy spin.
    const qint64 asked = h.calls().filter("DAT_EVENT MSG_PROCESSEVENT").size();
    QVERIFY(asked >= 1);
    QVERIFY2(asked <= elapsed / 10 + 5, qPrintable(QString("%1 events in %2 ms").arg(asked).arg(elapsed)));
}

QTEST_MAIN(TestScannerXcb)
#include "tst_scannerxcb.moc"
