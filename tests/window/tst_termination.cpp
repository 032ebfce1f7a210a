// The program as a service manager, a terminal or the session's end stops it:
// each request runs the shutdown of the tray's exit entry, also while a scan
// or a download waits. Runs the real executable, on its own fixed ports,
// inside a private network namespace.

#include <QtTest>

#include <QFile>
#include <QJsonArray>
#include <QSettings>
#include <QSharedMemory>
#include <QTcpServer>
#include <QTcpSocket>

#include <csignal>
#include <sys/types.h>

#include "AppTestEnv.h"
#include "RealProgram.h"
#include "tests/service/PrivateNetwork.h"

namespace {

// From the request to the end of the process, whatever was running.
constexpr qint64 kExitWithinMs = 5000;

} // namespace

class TestTermination : public QObject
{
    Q_OBJECT

private slots:
    void requestsRunTheExitEntrysShutdown_data()
    {
        QTest::addColumn<QString>("activity");
        QTest::addColumn<int>("signalNumber");
        const struct {
            int number;
            const char* name;
        } requests[] = {{SIGTERM, "SIGTERM"}, {SIGINT, "SIGINT"}, {SIGHUP, "SIGHUP"}};
        for (const char* activity : {"idle", "silent scan", "feeder scan", "waiting download"})
            for (const auto& request : requests)
                QTest::addRow("%s, %s", activity, request.name) << QString(activity) << request.number;
    }

    void requestsRunTheExitEntrysShutdown()
    {
        QV_RUN_IN_PRIVATE_NETWORK();
        QFETCH(QString, activity);
        QFETCH(int, signalNumber);
        const QString executable = QFileInfo(QStringLiteral(QV_QUORVANE)).canonicalFilePath();
        const QString settingsFile = qEnvironmentVariable("XDG_CONFIG_HOME") + "/quorvane/qvconfig.ini";
        // The program must see the request as a fresh process would.
        std::signal(signalNumber, SIG_DFL);
        QFile::remove(settingsFile);

        QJsonObject source{{"name", "Virtual Scanner"}};
        if (activity == "silent scan")
            source["silent"] = true; // waits for paper that never comes
        if (activity == "feeder scan")
            source["feederPages"] = 200;
        RealProgram quorvane;
        QVERIFY(quorvane.start(executable, QJsonObject{{"sources", QJsonArray{source}}}));

        QWebSocket page;
        QVERIFY(quorvane.connectPage(page));
        QSignalSpy closed(&page, &QWebSocket::disconnected);
        QStringList types;
        QVERIFY(pageIsServed(this, page, types));

        QTcpServer mute; // takes the download's request and never answers
        QTcpSocket* asked = nullptr;
        if (activity == "silent scan") {
            page.sendTextMessage(QStringLiteral("{\"cmd_type\":\"startscan\"}"));
            QVERIFY(QTest::qWaitFor(
                [&] { return !quorvane.triplets().filter("MSG_ENABLEDS").isEmpty(); }, 10000));
        } else if (activity == "feeder scan") {
            page.sendTextMessage(QStringLiteral(
                "{\"cmd_type\":\"startscan\",\"config\":{\"dpi_x\":150,\"autoFeedEnable\":true}}"));
            QVERIFY(QTest::qWaitFor([&] { return types.contains("getImageById"); }, 20000));
        } else if (activity == "waiting download") {
            QVERIFY(mute.listen(QHostAddress::LocalHost));
            page.sendTextMessage(QStringLiteral("{\"cmd_type\":\"loadimagefromurl\",\"url\":\"http://127.0.0.1:%1/a.pdf\"}")
                                     .arg(mute.serverPort()));
            QVERIFY(QTest::qWaitFor([&] {
                if (!asked && mute.hasPendingConnections())
                    asked = mute.nextPendingConnection();
                return asked && asked->bytesAvailable() > 0;
            }, 10000));
        }

        QElapsedTimer sinceRequest;
        sinceRequest.start();
        QVERIFY(::kill(pid_t(quorvane.process.processId()), signalNumber) == 0);
        QVERIFY(closed.count() > 0 || closed.wait(int(kExitWithinMs)));
        QCOMPARE(page.closeCode(), QWebSocketProtocol::CloseCodeNormal);
        QCOMPARE(page.closeReason(), QStringLiteral("服务器关闭"));
        QVERIFY(quorvane.finish(int(kExitWithinMs)));
        QVERIFY2(sinceRequest.elapsed() <= kExitWithinMs, qPrintable(QString::number(sinceRequest.elapsed())));
        QCOMPARE(quorvane.process.exitStatus(), QProcess::NormalExit);
        QCOMPARE(quorvane.process.exitCode(), 0);

        if (activity.endsWith("scan")) {
            // Ended by the scan's own cancel: the source was walked down and closed.
            QVERIFY(!quorvane.triplets().filter("MSG_CLOSEDS").isEmpty());
        }

        QSettings stored(settingsFile, QSettings::IniFormat);
        QVERIFY(!stored.value("UISettings/WindowGeometry").toByteArray().isEmpty());
        QVERIFY(!stored.value("UISettings/WindowState").toByteArray().isEmpty());

        // The single-instance segment went with the program: nothing is
        // left for the next start to clear away.
        QSharedMemory guard(executable);
        QVERIFY(!guard.attach());
        QCOMPARE(guard.error(), QSharedMemory::NotFound);
    }
};

int main(int argc, char** argv)
{
    AppTestEnv env;
    QCoreApplication app(argc, argv);
    TestTermination test;
    return QTest::qExec(&test, argc, argv);
}

#include "tst_termination.moc"
