#pragma once

#include <QObject>
#include <QString>
#include <QTimer>

class QNetworkReply;

// Watches one network transfer that a command waits for. A transfer that
// moves fewer than stallBytes (sent and received together: a server that
// reads slowly or answers slowly is as slow as one that sends slowly) in a
// window of stallMs is aborted, so that a stalled or trickling server cannot
// hold the command forever. failure() tells whether the transfer failed on
// our side.
class TransferStallGuard : public QObject
{
    Q_OBJECT

public:
    TransferStallGuard(QNetworkReply* reply, int stallMs, qint64 stallBytes);

    // After the wait: "" when the reply came to its end (its own error, if
    // any, says how), else the error text: too slow, or unfinished because
    // the wait was ended from outside (quitting ends every waiting loop). An
    // unfinished reply is aborted here, so nothing more of it arrives.
    QString failure();

private:
    void checkWindow();

    QNetworkReply* m_reply;
    QTimer m_timer;
    int m_stallMs;
    qint64 m_stallBytes;
    qint64 m_sent = 0;
    qint64 m_received = 0;
    qint64 m_movedAtWindowStart = 0;
    bool m_stalled = false;
};
