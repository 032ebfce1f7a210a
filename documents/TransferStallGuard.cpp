/*
 * Watches one reply by keeping running totals of bytes sent and received from its progress
 * signals, while a timer fires every stallMs and compares their sum with the sum at the start of
 * the current window. A window with fewer than stallBytes moved sets m_stalled and aborts the
 * reply; the reply finishing stops the timer. failure() is read after the wait and turns that
 * state into an error text.
 */
#include "documents/TransferStallGuard.h"

#include <QNetworkReply>

TransferStallGuard::TransferStallGuard(QNetworkReply* reply, int stallMs, qint64 stallBytes)
    : m_reply(reply)
    , m_stallMs(stallMs)
    , m_stallBytes(stallBytes)
{
    m_timer.setInterval(stallMs);
    connect(reply, &QNetworkReply::downloadProgress, this, [this](qint64 received) { m_received = received; });
    connect(reply, &QNetworkReply::uploadProgress, this, [this](qint64 sent) { m_sent = sent; });
    connect(reply, &QNetworkReply::finished, &m_timer, &QTimer::stop);
    // The reply is the context object, so this connection is dropped when the reply is destroyed.
    connect(&m_timer, &QTimer::timeout, reply, [this] { checkWindow(); });
    if (!reply->isFinished())
        m_timer.start();
}

void TransferStallGuard::checkWindow()
{
    const qint64 moved = m_sent + m_received;
    // Example: stallBytes 1000, window began at 5000, now 5800; 800 is under 1000, so the reply is
    // aborted. At 6200 the window restarts from 6200.
    if (moved - m_movedAtWindowStart >= m_stallBytes) {
        m_movedAtWindowStart = moved;
        return;
    }
    m_stalled = true;
    m_reply->abort();
}

QString TransferStallGuard::failure()
{
    if (m_stalled)
        return QStringLiteral("Fewer than %1 bytes moved in %2 ms, transfer abandoned").arg(m_stallBytes).arg(m_stallMs);
    if (m_reply->isFinished())
        return QString();
    // The timer is stopped so no window check runs on a reply aborted for quitting, which would
    // otherwise report it as a stall.
    m_timer.stop();
    m_reply->abort();
    return QStringLiteral("The program is quitting, transfer abandoned");
}
