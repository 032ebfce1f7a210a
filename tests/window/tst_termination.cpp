// The program as a service manager, a terminal or the session's end stops it:
// each request runs the shutdown of the tray's exit entry. Runs the real
// executable, on its own fixed ports, inside a private network namespace.

#include <QtTest>

#include <QFile>
#include <QProcess>
#include <QSettings>
#include <QSharedMemory>
#include <QtWebSockets/QWebSocket>

#include <csignal>
#include <sys/types.h>

#include "AppTestEnv.h"
#include "tests/service/PrivateNetwork.h"

class TestTermination : public QObject
{
    Q_OBJECT

private:
    // Opens a page on the program's first port once it listens (bounded).
    static bool connectPage(QWebSocket& page, const QProcess& program)
    {
        QElapsedTimer timer;
        timer.start();
        while (timer.elapsed() < 20000 && program.state() == QProcess::Running) {
            page.open(QUrl(QStringLiteral("ws://127.0.0.1:1001")));
            if (QTest::qWaitFor([&] { return page.state() == QAbstractSocket::ConnectedState
                                             || page.state() == QAbstractSocket::UnconnectedState; },
                                2000)
                && page.state() == QAbstractSocket::ConnectedState)
                return true;
            page.abort();
            QTest::qWait(100);
        }
        return false;
    }

private slots:
    void requestsRunTheExitEntrysShutdown()
    {
        QV_RUN_IN_PRIVATE_NETWORK();
        const QString program = QFileInfo(QStringLiteral(QV_QUORVANE)).canonicalFilePath();
        const QString settingsFile = qEnvironmentVariable("XDG_CONFIG_HOME") + "/quorvane/qvconfig.ini";

        const struct {
            int number;
            const char* name;
        } requests[] = {{SIGTERM, "SIGTERM"}, {SIGINT, "SIGINT"}, {SIGHUP, "SIGHUP"}};
        for (const auto& request : requests) {
            // The program must see the request as a fresh process would.
            std::signal(request.number, SIG_DFL);
            QFile::remove(settingsFile);

            QProcess quorvane;
            quorvane.setProcessChannelMode(QProcess::ForwardedChannels);
            quorvane.start(program, QStringList());
            QVERIFY2(quorvane.waitForStarted(10000), request.name);

            QWebSocket page;
            QVERIFY2(connectPage(page, quorvane), request.name);
            QSignalSpy closed(&page, &QWebSocket::disconnected);
            QSignalSpy replies(&page, &QWebSocket::textMessageReceived);
            page.sendTextMessage(QStringLiteral("{\"cmd_type\":\"getimagecount\"}"));
            QVERIFY2(replies.wait(10000), request.name);

            QVERIFY(::kill(pid_t(quorvane.processId()), request.number) == 0);
            QVERIFY2(closed.count() > 0 || closed.wait(10000), request.name);
            QCOMPARE(page.closeCode(), QWebSocketProtocol::CloseCodeNormal);
            QCOMPARE(page.closeReason(), QStringLiteral("服务器关闭"));

            if (!quorvane.waitForFinished(10000)) {
                quorvane.kill();
                quorvane.waitForFinished(5000);
                QFAIL(request.name);
            }
            QCOMPARE(quorvane.exitStatus(), QProcess::NormalExit);
            QCOMPARE(quorvane.exitCode(), 0);

            QSettings stored(settingsFile, QSettings::IniFormat);
            QVERIFY2(!stored.value("UISettings/WindowGeometry").toByteArray().isEmpty(), request.name);
            QVERIFY2(!stored.value("UISettings/WindowState").toByteArray().isEmpty(), request.name);

            // The single-instance segment went with the program: nothing is
            // left for the next start to clear away.
            QSharedMemory guard(program);
            QVERIFY2(!guard.attach(), request.name);
            QCOMPARE(guard.error(), QSharedMemory::NotFound);
        }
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
