// The quorvane executable run as a user runs it, for tests that need the
// whole process: the test's own home (AppTestEnv), a script for the stand-in
// TWAIN manager with its triplet log, and pages on the first fixed port. The
// ports are fixed, so such tests run in a private network namespace.
#pragma once

#include <QtTest>

#include <QFile>
#include <QJsonDocument>
#include <QJsonObject>
#include <QProcess>
#include <QTemporaryDir>
#include <QtWebSockets/QWebSocket>

class RealProgram
{
public:
    QProcess process;

    // Starts the program with `script` for the stand-in manager (its "log"
    // is set here).
    bool start(const QString& executable, QJsonObject script = {})
    {
        script["log"] = m_dir.filePath("calls.log");
        QFile file(m_dir.filePath("script.json"));
        if (!file.open(QIODevice::WriteOnly) || file.write(QJsonDocument(script).toJson()) < 0)
            return false;
        file.close();
        QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
        env.insert(QStringLiteral("QV_TWAIN_SCRIPT"), file.fileName());
        env.remove(QStringLiteral("QV_TWAIN_LOG"));
        process.setProcessEnvironment(env);
        process.setProcessChannelMode(QProcess::ForwardedErrorChannel);
        process.setStandardOutputFile(QProcess::nullDevice());
        process.start(executable, QStringList());
        return process.waitForStarted(10000);
    }

    // Opens a page on the first port once the program listens (bounded).
    bool connectPage(QWebSocket& page) const
    {
        QElapsedTimer timer;
        timer.start();
        while (timer.elapsed() < 20000 && process.state() == QProcess::Running) {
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

    // The triplets the program has sent to the manager so far.
    QStringList triplets() const
    {
        QFile file(m_dir.filePath("calls.log"));
        if (!file.open(QIODevice::ReadOnly))
            return {};
        return QString::fromUtf8(file.readAll()).split('\n', Qt::SkipEmptyParts);
    }

    // Waits for the program to end; kills it when it does not.
    bool finish(int timeoutMs)
    {
        if (process.state() == QProcess::NotRunning || process.waitForFinished(timeoutMs))
            return true;
        process.kill();
        process.waitForFinished(5000);
        return false;
    }

    ~RealProgram() { finish(0); }

private:
    QTemporaryDir m_dir;
};

// The "cmd_type" of a message from the program.
inline QString messageType(const QString& message)
{
    return QJsonDocument::fromJson(message.toUtf8()).object().value(QStringLiteral("cmd_type")).toString();
}
