#pragma once

#include "core/InputLimits.h"
#include "service/OriginPolicy.h"
#include "service/WebSocketProtocolHandler.h"

#include <QByteArray>
#include <QHash>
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

    // How long stopServer waits, in all, for the pages to answer its close
    // frames before it drops their connections.
    static constexpr int kCloseHandshakeTimeoutMs = 1000;

    // Where the service listens. Pages run in this machine's browser, so
    // loopback is enough; every interface lets other hosts on the network
    // drive the scanner and read the scanned pages.
    enum class ListenAddress {
        Loopback,     // 127.0.0.1 and ::1 on each port
        AnyInterface, // every IPv4 and IPv6 interface
    };

    // Bounds on the commands received and not yet started: commands and
    // bytes of those that may wait, in all; of every command, per client.
    struct QueueLimits
    {
        int commands = InputLimits::kMaxQueuedCommands;
        qint64 bytes = InputLimits::kMaxQueuedBytes;
        int clientCommands = InputLimits::kMaxQueuedCommandsPerClient;
        qint64 clientBytes = InputLimits::kMaxQueuedBytesPerClient;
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

    void setQueueLimits(const QueueLimits& limits);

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
    // Null when listening, else the error text.
    QString listenOn(const QHostAddress& address, int port);
    void awaitCloseHandshakes(const QList<QWebSocket*>& clients);
    void processUtf8Message(QWebSocket* client, const QByteArray& message);
    // Lower-cased "cmd_type" of a message, null when it has no usable one.
    static QString commandName(const QByteArray& message);
    bool commandMayWait(const QString& name) const;
    // The client's share of the queue, keyed apart from the socket: a page
    // that has gone keeps its queued commands after its socket is destroyed.
    quint64 queueKey(QWebSocket* client);
    void leaveQueue(QWebSocket* client);
    bool queueHasRoom(quint64 key, qint64 bytes, bool mayWait) const;
    void scheduleNextCommand();
    void startNextCommand();

    // A text message waiting for its turn to be processed.
    struct PendingCommand
    {
        QPointer<QWebSocket> client; // null once a gone client is destroyed
        QByteArray message; // UTF-8: ASCII text takes half the room of a QString
        bool mayWait;
    };
    // What one client holds in the queue, in the order it sent them.
    struct QueueShare
    {
        QQueue<PendingCommand> commands;
        qint64 bytes = 0;
        bool refusing = false;
        bool gone = false; // disconnected: dropped once its commands have started
    };
    // A client whose first queued command is next in line, and since when.
    struct QueueTurn
    {
        quint64 key; // of its queue share
        quint64 since;
    };
    // Puts the share in line for its first queued command, if it has one.
    void queueTurn(quint64 key);

    QList<QWebSocketServer*> m_servers;
    QList<QWebSocket*> m_clients;
    QMap<QString, QSharedPointer<WebSocketProtocolHandler>> m_handlers;
    QMap<QWebSocket*, QString> m_clientAddresses;
    OriginPolicy m_originPolicy;
    ListenAddress m_listenAddress = ListenAddress::Loopback;

    // Commands run one event-loop turn after they arrive. Those that may wait
    // (scan, dialog, download, upload) wait in a nested event loop with the
    // next commands running inside it, so each is a level of the stack: at
    // most InputLimits::kMaxRunningCommands of them run at once. Each client's
    // commands start in the order it sent them, so a command that cannot
    // wait stands only behind its own client's earlier ones: a client whose
    // first queued command cannot wait is in m_readyTurns and runs at its
    // turn, inside whatever loop is current; one whose first queued command
    // may wait is in m_waitingTurns until a level is free. Clients take
    // turns in the order their first command came up.
    QHash<QWebSocket*, quint64> m_queueKeys; // of the connected clients
    QHash<quint64, QueueShare> m_queueShares;
    QQueue<QueueTurn> m_readyTurns;
    QQueue<QueueTurn> m_waitingTurns;
    QueueLimits m_queueLimits;
    int m_queuedCommands = 0; // of those that may wait
    qint64 m_queuedBytes = 0;
    quint64 m_nextOrder = 0;
    quint64 m_lastQueueKey = 0;
    int m_runningCommands = 0;
    bool m_holdReported = false;
};
