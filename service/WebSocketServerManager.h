#pragma once

#include "service/OriginPolicy.h"
#include "service/WebSocketProtocolHandler.h"

#include <QJsonObject>
#include <QList>
#include <QMap>
#include <QObject>
#include <QPointer>
#include <QQueue>
#include <QSharedPointer>
#include <QString>
#include <QStringList>
#include <QtWebSockets/QWebSocketProtocol>

class QHostAddress;
class QWebSocket;
class QWebSocketCorsAuthenticator;
class QWebSocketServer;

// The network side of the service: listens on the service ports, keeps the
// connected pages, answers each JSON text command to its sender and
// broadcasts events to every page.
class WebSocketServerManager : public QObject
{
    Q_OBJECT

public:
    // Commands are a few hundred bytes; anything above this is refused by the
    // WebSocket layer instead of being buffered (Qt's default is ~2 GiB).
    static constexpr qint64 kMaxIncomingSize = 1024 * 1024;

    // Where the service listens. Pages run in this machine's browser, so
    // loopback is enough; every interface lets other hosts on the network
    // drive the scanner and read the scanned pages.
    enum class ListenAddress {
        Loopback,     // 127.0.0.1 and ::1 on each port
        AnyInterface, // every IPv4 and IPv6 interface
    };

    explicit WebSocketServerManager(QObject* parent = nullptr);
    ~WebSocketServerManager() override;

    bool startServer(const QList<int>& ports);
    void registerHandler(const QString& cmdType,
                         const QSharedPointer<WebSocketProtocolHandler>& handler);
    void broadcastMessage(const QJsonObject& message);
    void sendJsonToClient(QWebSocket* client, const QJsonObject& message);
    void processMessage(QWebSocket* client, const QString& message);
    void stopServer();

    // Origins of web pages allowed to connect; see OriginPolicy for the forms.
    void setAllowedOrigins(const QStringList& origins);
    QStringList allowedOrigins() const;

    // Takes effect at the next startServer; Loopback until set.
    void setListenAddress(ListenAddress address);
    ListenAddress listenAddress() const;

    // A client's address text: "host:port", an IPv4 peer in dotted form.
    static QString addressText(const QHostAddress& address, quint16 port);

signals:
    void uiOperationRequested(QString operation, QJsonObject params);
    void logMessage(QString message);
    void clientConnected(QString clientAddress);
    void clientDisconnected(QString clientAddress);

private slots:
    void onNewConnection();
    void onTextMessageReceived(QString message);
    void onDisconnected();
    void onServerError(QWebSocketProtocol::CloseCode closeCode);
    void onOriginAuthenticationRequired(QWebSocketCorsAuthenticator* authenticator);

private:
    QString addressOf(QWebSocket* client) const;
    QWebSocketServer* listenOn(const QHostAddress& address, int port);
    void scheduleNextCommand();
    void startNextCommand();

    // A text message waiting for its turn to be processed.
    struct PendingCommand
    {
        QPointer<QWebSocket> client;
        QString message;
    };

    QList<QWebSocketServer*> m_servers;
    QList<QWebSocket*> m_clients;
    QMap<QString, QSharedPointer<WebSocketProtocolHandler>> m_handlers;
    QMap<QWebSocket*, QString> m_clientAddresses;
    OriginPolicy m_originPolicy;
    ListenAddress m_listenAddress = ListenAddress::Loopback;

    // Commands run one event-loop turn after they arrive, in arrival order.
    // Those that wait (scan, dialog, download, upload) wait in a nested event
    // loop with the next commands running inside it, so each running command
    // is a level of the stack: at most InputLimits::kMaxWaitingCommands run
    // at once, and the rest wait here for a level to end.
    QQueue<PendingCommand> m_pending;
    int m_runningCommands = 0;
    bool m_holdReported = false;
};
