// A page hears of each scanned page while the scan goes on, not in a burst at
// its end. Runs the real executable with noisy A4 pages from the stand-in
// feeder, on its own fixed ports, inside a private network namespace.

#include <QtTest>

#include <QJsonArray>

#include "AppTestEnv.h"
#include "RealProgram.h"
#include "tests/service/PrivateNetwork.h"

class TestPageEvents : public QObject
{
    Q_OBJECT

private slots:
    void firstPageEventComesBeforeTheLastTransfer()
    {
        QV_RUN_IN_PRIVATE_NETWORK();
        const QString executable = QFileInfo(QStringLiteral(QV_QUORVANE)).canonicalFilePath();
        // Page events of about half a megabyte, a few of them: held back,
        // the first one comes only once every page has been transferred.
        constexpr int kPages = 4;
        const QJsonObject source{{"name", "Virtual Scanner"}, {"feederPages", kPages}, {"noise", 2}};
        RealProgram quorvane;
        QVERIFY(quorvane.start(executable, QJsonObject{{"sources", QJsonArray{source}}}));
        QWebSocket page;
        QVERIFY(quorvane.connectPage(page));

        int transfersAtFirstEvent = -1;
        QStringList types;
        connect(&page, &QWebSocket::textMessageReceived, this, [&](const QString& message) {
            types << messageType(message);
            if (types.last() == "getImageById" && transfersAtFirstEvent < 0)
                transfersAtFirstEvent = quorvane.triplets().filter("DAT_IMAGENATIVEXFER").size();
        });
        page.sendTextMessage(QStringLiteral(
            "{\"cmd_type\":\"startscan\",\"config\":{\"dpi_x\":300,\"colorMode\":\"RGB\",\"autoFeedEnable\":true}}"));
        QVERIFY(QTest::qWaitFor([&] { return types.contains("scanComplete"); }, 60000));
        QCOMPARE(types.count("getImageById"), kPages);
        QVERIFY2(transfersAtFirstEvent >= 1 && transfersAtFirstEvent < kPages,
                 qPrintable(QString("%1 of %2 pages transferred").arg(transfersAtFirstEvent).arg(kPages)));
    }
};

int main(int argc, char** argv)
{
    AppTestEnv env;
    QCoreApplication app(argc, argv);
    TestPageEvents test;
    return QTest::qExec(&test, argc, argv);
}

#include "tst_pageevents.moc"
