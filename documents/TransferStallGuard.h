#pragma once

#include <QObject>
#include <QString>
#include <QTimer>

class QNetworkReply;

// Aborts a network transfer whose server has sent nothing (no bytes, no end)
// and taken nothing for stallMs, so that a stalled server cannot hold a
// waiting command forever. The reply then finishes with an error, and
// stalled() tells that this was the cause.
class TransferStallGuard : public QObject
{
    Q_OBJECT

public:
    TransferStallGuard(QNetworkReply* reply, int stallMs);

    bool stalled() const { return m_stalled; }
    // The error text of a stalled transfer.
    QString errorText() const;

private:
    QTimer m_timer;
    int m_stallMs;
    bool m_stalled = false;
};
