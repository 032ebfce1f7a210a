#pragma once

// The loopback HTTP(S) peers of the download and upload tests.

#include <QProcess>
#include <QString>
#include <QTemporaryDir>

// A python3 http.server on a free loopback port (see http_peer.py).
class HttpPeer
{
public:
    ~HttpPeer() { stop(); }

    // Serves files from root and records uploads under record; with a
    // certificate and key it speaks TLS.
    bool start(const QString& root, const QString& record, const QString& cert = QString(),
               const QString& key = QString());
    void stop();
    QString url(const QString& path) const;

private:
    QProcess m_process;
    int m_port = 0;
    bool m_tls = false;
};

// A plain and a TLS peer (self-signed certificate for 127.0.0.1) serving one
// folder, and TMPDIR pointed at an empty folder of its own so that leftover
// temporary files show. Construct it before anything changes TMPDIR.
class LoopbackPeers
{
public:
    bool start();

    QString rootPath() const { return m_root.path(); }
    QString recordPath() const { return m_record.path(); }
    QString tempPath() const { return m_tmp.path(); }
    QString certificatePath() const { return m_certDir.filePath(QStringLiteral("cert.pem")); }

    // Declared after the folders: the servers stop before those go.
    HttpPeer http;
    HttpPeer https;

private:
    QTemporaryDir m_root;
    QTemporaryDir m_record;
    QTemporaryDir m_certDir;
    QTemporaryDir m_tmp;
};
