// Cost of the command service: (a) processMessage of a small request with a
// trivial state receiver, per call; (b) loopback round trips per second on
// one connection, beside a bare echo server measured in the same run.
//
// Usage: bench_service [round trips per side, default 40000] [calls, default 200000]

#include "service/ImageCommandHandler.h"
#include "service/WebSocketServerManager.h"

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QEventLoop>
#include <QTcpServer>
#include <QTimer>
#include <QtWebSockets/QWebSocket>
#include <QtWebSockets/QWebSocketServer>

#include <algorithm>
#include <cstdio>

namespace {

const QString kRequest = QStringLiteral(R"({"cmd_type":"getimagecount"})");

// The trivial state receiver: hands out one prepared answer.
void answerState(const QString&, QJsonObject& result)
{
    static const QJsonObject answer{{"count", 3}, {"currentSelected", 0}};
    result = answer;
}

// One client connection that sends a request after each reply.
class Pinger
{
public:
    bool open(quint16 port)
    {
        QEventLoop loop;
        QObject::connect(&m_client, &QWebSocket::connected, &loop, &QEventLoop::quit);
        QTimer::singleShot(5000, &loop, &QEventLoop::quit);
        m_client.open(QUrl(QStringLiteral("ws://127.0.0.1:%1").arg(port)));
        loop.exec();
        return m_client.state() == QAbstractSocket::ConnectedState;
    }

    // Round trips per second over `count` exchanges; 0 when they stall.
    double run(int count)
    {
        QEventLoop loop;
        int answered = 0;
        const QMetaObject::Connection reply = QObject::connect(
            &m_client, &QWebSocket::textMessageReceived, &loop, [&](const QString&) {
                if (++answered == count)
                    loop.quit();
                else
                    m_client.sendTextMessage(kRequest);
            });
        QTimer::singleShot(60000, &loop, &QEventLoop::quit);
        QElapsedTimer timer;
        timer.start();
        m_client.sendTextMessage(kRequest);
        loop.exec();
        const double seconds = timer.nsecsElapsed() / 1e9;
        QObject::disconnect(reply);
        return answered == count ? count / seconds : 0;
    }

private:
    QWebSocket m_client;
};

quint16 freePort()
{
    QTcpServer probe;
    probe.listen(QHostAddress::Any, 0);
    return probe.serverPort();
}

double median(QVector<double> values)
{
    std::sort(values.begin(), values.end());
    return values[values.size() / 2];
}

} // namespace

int main(int argc, char** argv)
{
    QCoreApplication app(argc, argv);
    const int count = argc > 1 ? std::max(2000, atoi(argv[1])) : 40000;

    // (a) processMessage per call. The client is not a connected one, so the
    // reply is built and then dropped by the sending rule.
    {
        WebSocketServerManager manager;
        QSharedPointer<ImageCommandHandler> handler(new ImageCommandHandler);
        QObject::connect(handler.data(), &WebSocketProtocolHandler::uiStateRequired, &answerState);
        manager.registerHandler(QStringLiteral("getimagecount"), handler);
        const int calls = argc > 2 ? std::max(10, atoi(argv[2])) : 200000;
        for (int i = 0; i < calls / 10; ++i)
            manager.processMessage(nullptr, kRequest);
        QElapsedTimer timer;
        timer.start();
        for (int i = 0; i < calls; ++i)
            manager.processMessage(nullptr, kRequest);
        std::printf("(a) processMessage getimagecount: %.2f us per call (%d calls)\n",
                    timer.nsecsElapsed() / 1e3 / calls, calls);
    }

    // (b) Round trips: our service against a bare echo server, alternating.
    WebSocketServerManager manager;
    QSharedPointer<ImageCommandHandler> handler(new ImageCommandHandler);
    QObject::connect(handler.data(), &WebSocketProtocolHandler::uiStateRequired, &answerState);
    manager.registerHandler(QStringLiteral("getimagecount"), handler);
    quint16 servicePort = 0;
    for (int attempt = 0; attempt < 20 && !servicePort; ++attempt) {
        const quint16 port = freePort();
        if (manager.startServer({port}))
            servicePort = port;
    }

    QWebSocketServer echo(QStringLiteral("echo"), QWebSocketServer::NonSecureMode);
    QObject::connect(&echo, &QWebSocketServer::newConnection, &echo, [&echo] {
        while (QWebSocket* socket = echo.nextPendingConnection()) {
            QObject::connect(socket, &QWebSocket::textMessageReceived, socket,
                             [socket](const QString& text) { socket->sendTextMessage(text); });
            QObject::connect(socket, &QWebSocket::disconnected, socket, &QObject::deleteLater);
        }
    });
    if (!servicePort || !echo.listen(QHostAddress::Any, 0)) {
        std::fprintf(stderr, "cannot listen\n");
        return 1;
    }

    // Short alternating batches, so load from other processes hits both sides alike.
    Pinger service;
    Pinger bare;
    if (!service.open(servicePort) || !bare.open(echo.serverPort())) {
        std::fprintf(stderr, "cannot connect\n");
        return 1;
    }
    const int batch = 500;
    service.run(batch);
    bare.run(batch);
    QVector<double> ours, echoed, ratios;
    for (int done = 0; done < count; done += batch) {
        echoed << bare.run(batch);
        ours << service.run(batch);
        ratios << (echoed.last() > 0 ? ours.last() / echoed.last() : 0.0);
    }
    std::printf("(b) round trips/s, median of %d alternating batches of %d: "
                "service %.0f, bare echo %.0f, ratio %.2f (median of paired batches)\n",
                int(ours.size()), batch, median(ours), median(echoed), median(ratios));
    return 0;
}
