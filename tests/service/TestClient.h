#pragma once

// A real WebSocket client over loopback that collects what it receives.

#include <QObject>
#include <QStringList>
#include <QTcpServer>
#include <QTest>
#include <QUrl>
#include <QtWebSockets/QWebSocket>

class TestClient : public QObject
{
public:
    QWebSocket socket;
    QStringList received;
    int disconnects = 0;
    bool failed = false;

    explicit TestClient(const QString& origin = QString())
        : socket(origin)
    {
        connect(&socket, &QWebSocket::textMessageReceived, this,
                [this](const QString& message) { received << message; });
        connect(&socket, &QWebSocket::disconnected, this, [this] { ++disconnects; });
        connect(&socket, QOverload<QAbstractSocket::SocketError>::of(&QWebSocket::error), this,
                [this](QAbstractSocket::SocketError) { failed = true; });
    }

    // True once the handshake has succeeded; false when it was refused or
    // timed out.
    bool open(quint16 port, const QString& host = QStringLiteral("127.0.0.1"))
    {
        socket.open(QUrl(QStringLiteral("ws://%1:%2").arg(host).arg(port)));
        (void)QTest::qWaitFor([this] {
            return socket.state() == QAbstractSocket::ConnectedState || failed || disconnects > 0;
        }, 5000);
        return socket.state() == QAbstractSocket::ConnectedState;
    }

    // Sends one text message and returns the next text that arrives (empty
    // after 5 s without one).
    QString request(const QString& text)
    {
        const int before = received.size();
        socket.sendTextMessage(text);
        (void)QTest::qWaitFor([&] { return received.size() > before; }, 5000);
        return received.value(before);
    }

    bool waitForDisconnect()
    {
        return QTest::qWaitFor([this] { return disconnects > 0; }, 5000);
    }
};

// A port that is free right now; the caller retries if another process
// takes it first.
inline quint16 freePort()
{
    QTcpServer probe;
    probe.listen(QHostAddress::Any, 0);
    return probe.serverPort();
}
