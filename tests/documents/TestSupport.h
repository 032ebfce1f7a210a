#pragma once

// Helpers shared by the document tests: a loopback HTTP(S) peer, a capture of
// debug output and small image fixtures.

#include <QByteArray>
#include <QColor>
#include <QDir>
#include <QImage>
#include <QList>
#include <QProcess>
#include <QString>
#include <QStringList>
#include <QTemporaryDir>
#include <QtTest>

#include <functional>

// Records every message of the debug output while it lives.
class MessageCapture
{
public:
    MessageCapture()
    {
        s_active = this;
        m_previous = qInstallMessageHandler(&MessageCapture::handle);
    }
    ~MessageCapture()
    {
        qInstallMessageHandler(m_previous);
        s_active = nullptr;
    }
    bool contains(const QString& text) const
    {
        for (const QString& m : m_messages)
            if (m.contains(text))
                return true;
        return false;
    }
    QString all() const { return m_messages.join(QLatin1Char('\n')); }

private:
    static void handle(QtMsgType type, const QMessageLogContext& ctx, const QString& msg)
    {
        if (s_active) {
            s_active->m_messages << msg;
            if (s_active->m_previous)
                s_active->m_previous(type, ctx, msg);
        }
    }
    inline static MessageCapture* s_active = nullptr;
    QtMessageHandler m_previous = nullptr;
    QStringList m_messages;
};

// A python3 http.server on a free loopback port (see http_peer.py).
class HttpPeer
{
public:
    ~HttpPeer() { stop(); }

    bool start(const QString& root, const QString& record, const QString& cert = QString(),
               const QString& key = QString())
    {
        QStringList args{QStringLiteral(QV_SOURCE_DIR "/tests/documents/http_peer.py"), "--root", root,
                         "--record", record};
        if (!cert.isEmpty())
            args << "--cert" << cert << "--key" << key;
        m_tls = !cert.isEmpty();
        m_process.setProcessChannelMode(QProcess::ForwardedErrorChannel);
        m_process.start(QStringLiteral("python3"), args);
        if (!m_process.waitForStarted(10000))
            return false;
        QByteArray line;
        QElapsedTimer timer;
        timer.start();
        while (!line.contains('\n') && timer.elapsed() < 10000) {
            m_process.waitForReadyRead(200);
            line += m_process.readAllStandardOutput();
        }
        m_port = line.trimmed().toInt();
        return m_port > 0;
    }
    void stop()
    {
        if (m_process.state() != QProcess::NotRunning) {
            m_process.kill();
            m_process.waitForFinished(5000);
        }
    }
    QString url(const QString& path) const
    {
        return QStringLiteral("%1://127.0.0.1:%2%3").arg(m_tls ? "https" : "http").arg(m_port).arg(path);
    }

private:
    QProcess m_process;
    int m_port = 0;
    bool m_tls = false;
};

// Runs a program to its end (bounded) and returns its exit code, -1 on failure.
inline int runTool(const QString& program, const QStringList& args, QByteArray* output = nullptr)
{
    QProcess p;
    p.setProcessChannelMode(QProcess::MergedChannels);
    p.start(program, args);
    if (!p.waitForFinished(60000)) {
        p.kill();
        p.waitForFinished(5000);
        return -1;
    }
    if (output)
        *output = p.readAll();
    return p.exitStatus() == QProcess::NormalExit ? p.exitCode() : -1;
}

// Writes a solid image file of the given size and colour.
inline QString writeImage(const QString& dir, const QString& name, int w, int h, QColor colour,
                          const char* format = "PNG")
{
    QImage image(w, h, QImage::Format_ARGB32);
    image.fill(colour);
    const QString path = QDir(dir).filePath(name);
    if (!image.save(path, format))
        return QString();
    return path;
}

// Makes a self-signed certificate for 127.0.0.1 with openssl.
inline bool makeSelfSignedCertificate(const QString& dir, QString* cert, QString* key)
{
    *cert = dir + "/cert.pem";
    *key = dir + "/key.pem";
    return runTool("openssl", {"req", "-x509", "-newkey", "rsa:2048", "-nodes", "-keyout", *key, "-out", *cert,
                               "-days", "1", "-subj", "/CN=127.0.0.1",
                               "-addext", "subjectAltName=IP:127.0.0.1"}) == 0;
}

inline QStringList filesIn(const QString& dir)
{
    return QDir(dir).entryList(QDir::Files | QDir::Hidden | QDir::NoDotAndDotDot);
}
