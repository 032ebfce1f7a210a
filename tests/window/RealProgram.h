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

#include <functional>

// A script for the stand-in TWAIN manager, and the triplets it logged.
class TwainScript
{
public:
    // Writes `script` (its "log" is set here); the file's path, or an empty
    // text when it could not be written.
    QString write(QJsonObject script)
    {
        script["log"] = m_dir.filePath("calls.log");
        QFile file(m_dir.filePath("script.json"));
        if (!file.open(QIODevice::WriteOnly) || file.write(QJsonDocument(script).toJson()) < 0)
            return {};
        return file.fileName();
    }

    // The triplets the program has sent to the manager so far.
    QStringList triplets() const
    {
        QFile file(m_dir.filePath("calls.log"));
        if (!file.open(QIODevice::ReadOnly))
            return {};
        return QString::fromUtf8(file.readAll()).split('\n', Qt::SkipEmptyParts);
    }

private:
    QTemporaryDir m_dir;
};

// Opens a page on the first port once the program listens (bounded), while
// `running` holds.
inline bool openPage(QWebSocket& page, const std::function<bool()>& running)
{
    QElapsedTimer timer;
    timer.start();
    while (timer.elapsed() < 20000 && running()) {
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

class RealProgram
{
public:
    QProcess process;

    // Starts the program with `script` for the stand-in manager.
    bool start(const QString& executable, const QJsonObject& script = {})
    {
        const QString scriptFile = m_script.write(script);
        if (scriptFile.isEmpty())
            return false;
        QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
        env.insert(QStringLiteral("QV_TWAIN_SCRIPT"), scriptFile);
        env.remove(QStringLiteral("QV_TWAIN_LOG"));
        process.setProcessEnvironment(env);
        process.setProcessChannelMode(QProcess::ForwardedErrorChannel);
        process.setStandardOutputFile(QProcess::nullDevice());
        process.start(executable, QStringList());
        return process.waitForStarted(10000);
    }

    bool connectPage(QWebSocket& page) const
    {
        return openPage(page, [this] { return process.state() == QProcess::Running; });
    }

    QStringList triplets() const { return m_script.triplets(); }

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
    TwainScript m_script;
};

// The "cmd_type" of a message from the program.
inline QString messageType(const QString& message)
{
    return QJsonDocument::fromJson(message.toUtf8()).object().value(QStringLiteral("cmd_type")).toString();
}

// Asks `page` for the image count: true once its answer is among `types`,
// the "cmd_type"s of what the page received (bounded).
inline bool askImageCount(QWebSocket& page, const QStringList& types)
{
    page.sendTextMessage(QStringLiteral("{\"cmd_type\":\"getimagecount\"}"));
    return QTest::qWaitFor([&] { return types.contains("getImageCount"); }, 10000);
}

// Keeps, in `types`, the "cmd_type" of each message `page` receives, and
// asks for the image count: true once the program has answered (bounded).
inline bool pageIsServed(QObject* context, QWebSocket& page, QStringList& types)
{
    QObject::connect(&page, &QWebSocket::textMessageReceived, context,
                     [&types](const QString& message) { types << messageType(message); });
    return askImageCount(page, types);
}
