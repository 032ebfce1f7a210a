/*
 * Runs the python3 peer script as a child process and learns its loopback port from the first line
 * the script prints. LoopbackPeers makes a one-day self-signed certificate with openssl and starts
 * a plain and a TLS peer over the same root and record folders. It then points TMPDIR at its own
 * empty folder. url() builds addresses from the port and TLS flag, so it gives a usable address
 * only after start() has returned true.
 */
#include "HttpPeer.h"

#include "TestSupport.h"

#include <QDir>
#include <QElapsedTimer>
#include <QStringList>

bool HttpPeer::start(const QString& root, const QString& record, const QString& cert, const QString& key)
{
    QStringList args{QStringLiteral(QV_SOURCE_DIR "/tests/documents/http_peer.py"), "--root", root,
                     "--record", record};
    if (!cert.isEmpty())
        args << "--cert" << cert << "--key" << key;
    // url() picks the scheme from this flag, so a peer given a certificate answers at https
    // addresses.
    m_tls = !cert.isEmpty();
    m_process.setProcessChannelMode(QProcess::ForwardedErrorChannel);
    m_process.start(QStringLiteral("python3"), args);
    if (!m_process.waitForStarted(10000))
        return false;
    // The peer prints its port as its first line.
    QByteArray line;
    QElapsedTimer timer;
    timer.start();
    // The output may come in pieces, so bytes are gathered until a newline arrives. Each wait
    // lasts at most 200 ms, and the whole search gives up after ten seconds.
    while (!line.contains('\n') && timer.elapsed() < 10000) {
        m_process.waitForReadyRead(200);
        line += m_process.readAllStandardOutput();
    }
    // For example, "43127\n" gives 43127. No output, or output that is not a number, gives 0, so
    // start() returns false.
    m_port = line.trimmed().toInt();
    return m_port > 0;
}

void HttpPeer::stop()
{
    if (m_process.state() != QProcess::NotRunning) {
        m_process.kill();
        m_process.waitForFinished(5000);
    }
}

QString HttpPeer::url(const QString& path) const
{
    return QStringLiteral("%1://127.0.0.1:%2%3").arg(m_tls ? "https" : "http").arg(m_port).arg(path);
}

bool LoopbackPeers::start()
{
    if (!m_root.isValid() || !m_record.isValid() || !m_certDir.isValid() || !m_tmp.isValid())
        return false;
    const QString cert = certificatePath();
    const QString key = m_certDir.filePath(QStringLiteral("key.pem"));
    if (runTool("openssl", {"req", "-x509", "-newkey", "rsa:2048", "-nodes", "-keyout", key, "-out", cert, "-days",
                            "1", "-subj", "/CN=127.0.0.1", "-addext", "subjectAltName=IP:127.0.0.1"})
        != 0)
        return false;
    if (!http.start(rootPath(), recordPath()) || !https.start(rootPath(), recordPath(), cert, key))
        return false;
    qputenv("TMPDIR", tempPath().toLocal8Bit());
    // True only when Qt's temporary path now follows the new TMPDIR.
    return QDir(QDir::tempPath()) == QDir(tempPath());
}
