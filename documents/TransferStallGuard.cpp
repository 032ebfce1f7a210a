#include "documents/TransferStallGuard.h"

#include <QNetworkReply>

TransferStallGuard::TransferStallGuard(QNetworkReply* reply, int stallMs)
    : m_stallMs(stallMs)
{
    m_timer.setSingleShot(true);
    m_timer.setInterval(stallMs);
    const auto restart = [this] { m_timer.start(); };
    connect(reply, &QNetworkReply::readyRead, this, restart);
    connect(reply, &QNetworkReply::downloadProgress, this, restart);
    connect(reply, &QNetworkReply::uploadProgress, this, restart);
    connect(reply, &QNetworkReply::finished, &m_timer, &QTimer::stop);
    connect(&m_timer, &QTimer::timeout, reply, [this, reply] {
        m_stalled = true;
        reply->abort();
    });
    if (!reply->isFinished())
        m_timer.start();
}

QString TransferStallGuard::errorText() const
{
    return QStringLiteral("No data from the server for %1 ms, transfer abandoned").arg(m_stallMs);
}
