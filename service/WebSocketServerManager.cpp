#include "service/WebSocketServerManager.h"

#include "core/InputLimits.h"
#include "core/LogText.h"
#include "service/PortListener.h"

#include <QEventLoop>
#include <QHostAddress>
#include <QTimer>
#include <QJsonDocument>
#include <QJsonParseError>
#include <QtWebSockets/QWebSocket>
#include <QtWebSockets/QWebSocketCorsAuthenticator>
#include <QtWebSockets/QWebSocketServer>

#include <algorithm>
#include <exception>

namespace {

// Compact form with sorted keys, as QJsonObject holds them.
QString jsonText(const QJsonObject& object)
{
    return QString::fromUtf8(QJsonDocument(object).toJson(QJsonDocument::Compact));
}

QJsonObject errorReply(const QString& error)
{
    QJsonObject reply;
    reply.insert(QStringLiteral("success"), false);
    reply.insert(QStringLiteral("error"), error);
    return reply;
}

QJsonObject commandErrorReply(const QString& name, const QString& error)
{
    QJsonObject reply = errorReply(error);
    reply.insert(QStringLiteral("cmd_type"), name);
    return reply;
}

} // namespace

WebSocketServerManager::WebSocketServerManager(QObject* parent)
    : QObject(parent)
{
}

WebSocketServerManager::~WebSocketServerManager()
{
    stopServer();
}

QString WebSocketServerManager::listenOn(const QHostAddress& address, int port)
{
    auto* server = new QWebSocketServer(QStringLiteral("Quorvane Server%1").arg(port),
                                        QWebSocketServer::NonSecureMode, this);
    // Refuse foreign origins in the handshake, before a page can send anything.
    connect(server, &QWebSocketServer::originAuthenticationRequired,
            this, &WebSocketServerManager::onOriginAuthenticationRequired);
    auto* listener = new PortListener(server);
    if (!listener->listen(address, quint16(port))) {
        const QString error = listener->errorString();
        delete server;
        return error;
    }
    connect(listener, &QTcpServer::newConnection, server, [listener, server] {
        while (QTcpSocket* socket = listener->nextPendingConnection())
            server->handleConnection(socket);
    });
    connect(server, &QWebSocketServer::newConnection,
            this, &WebSocketServerManager::onNewConnection);
    connect(server, &QWebSocketServer::serverError,
            this, &WebSocketServerManager::onServerError);
    m_servers.append(server);
    return QString();
}

bool WebSocketServerManager::startServer(const QList<int>& ports)
{
    const bool loopbackOnly = m_listenAddress == ListenAddress::Loopback;
    if (!loopbackOnly)
        emit logMessage(QStringLiteral("警告: 服务在所有网络接口上监听，其他计算机也可以连接并操作扫描仪"));

    bool anyStarted = false;
    for (const int port : ports) {
        // A port is started when its IPv4 listener is up.
        const QString error =
            listenOn(loopbackOnly ? QHostAddress(QHostAddress::LocalHost) : QHostAddress(QHostAddress::Any), port);
        if (!error.isNull()) {
            emit logMessage(QStringLiteral("监听服务端口失败 %1: %2").arg(QString::number(port), error));
            continue;
        }
        anyStarted = true;
        emit logMessage(QStringLiteral("WebSocket服务器在端口 %1 上启动成功").arg(port));
        if (!loopbackOnly)
            continue;
        // Pages that reach us as localhost may come over IPv6.
        const QString ipv6Error = listenOn(QHostAddress(QHostAddress::LocalHostIPv6), port);
        if (!ipv6Error.isNull())
            emit logMessage(QStringLiteral("端口 %1 无法在IPv6回环地址上监听: %2")
                                .arg(QString::number(port), ipv6Error));
    }
    if (anyStarted)
        return true;
    emit logMessage(QStringLiteral("所有WebSocket服务端口都无法启动"));
    return false;
}

void WebSocketServerManager::registerHandler(
    const QString& cmdType, const QSharedPointer<WebSocketProtocolHandler>& handler)
{
    if (cmdType.isEmpty() || handler.isNull()) {
        emit logMessage(QStringLiteral("注册处理器失败：命令类型为空或处理器为空"));
        return;
    }
    m_handlers.insert(cmdType.toLower(), handler);
    emit logMessage(QStringLiteral("注册命令处理器: %1").arg(cmdType));
}

void WebSocketServerManager::setAllowedOrigins(const QStringList& origins)
{
    m_originPolicy.setAllowedOrigins(origins);
}

QStringList WebSocketServerManager::allowedOrigins() const
{
    return m_originPolicy.allowedOrigins();
}

void WebSocketServerManager::setListenAddress(ListenAddress address)
{
    m_listenAddress = address;
}

WebSocketServerManager::ListenAddress WebSocketServerManager::listenAddress() const
{
    return m_listenAddress;
}

QString WebSocketServerManager::addressText(const QHostAddress& address, quint16 port)
{
    // A dual-stack listener sees IPv4 peers as ::ffff:a.b.c.d.
    QHostAddress peer = address;
    bool isIPv4 = false;
    const quint32 ipv4 = peer.toIPv4Address(&isIPv4);
    if (isIPv4)
        peer = QHostAddress(ipv4);
    // One arg() call: a numeric IPv6 scope id ("fe80::1%2") must not be
    // taken for a placeholder.
    return QStringLiteral("%1:%2").arg(peer.toString(), QString::number(port));
}

QString WebSocketServerManager::addressOf(QWebSocket* client) const
{
    return m_clientAddresses.value(client, QStringLiteral("未知"));
}

void WebSocketServerManager::onNewConnection()
{
    auto* server = qobject_cast<QWebSocketServer*>(sender());
    if (!server)
        return;
    QWebSocket* client = server->nextPendingConnection();
    if (!client)
        return;
    client->setMaxAllowedIncomingFrameSize(kMaxIncomingSize);
    client->setMaxAllowedIncomingMessageSize(kMaxIncomingSize);

    const QString address = addressText(client->peerAddress(), client->peerPort());

    m_clientAddresses.insert(client, address);
    // Binary messages are not connected: they are dropped unread.
    connect(client, &QWebSocket::textMessageReceived,
            this, &WebSocketServerManager::onTextMessageReceived);
    connect(client, &QWebSocket::disconnected, this, &WebSocketServerManager::onDisconnected);
    m_clients.append(client);

    emit logMessage(QStringLiteral("新的WebSocket客户端连接: %1").arg(address));
    emit clientConnected(address);
}

void WebSocketServerManager::onTextMessageReceived(QString message)
{
    auto* client = qobject_cast<QWebSocket*>(sender());
    if (!client)
        return;
    emit logMessage(QStringLiteral("收到来自 %1 的消息，长度: %2")
                        .arg(addressOf(client), QString::number(message.size())));

    QByteArray utf8 = message.toUtf8();
    message.clear();
    const QString name = commandName(utf8);
    const bool mayWait = commandMayWait(name);
    const quint64 key = queueKey(client);
    if (!queueHasRoom(key, utf8.size(), mayWait)) {
        QueueShare& share = m_queueShares[key];
        if (!share.refusing)
            emit logMessage(QStringLiteral("等待执行的命令过多，拒绝来自 %1 的命令").arg(addressOf(client)));
        share.refusing = true;
        const QString busy = QStringLiteral("Too many commands waiting");
        sendJsonToClient(client, name.isNull() ? errorReply(busy) : commandErrorReply(name, busy));
        return;
    }

    // Commands may wait in a nested event loop (scan, dialog, download). Qt's
    // socket must not be inside its own message delivery then: a close or a
    // further message of that client arriving during the wait crashes inside
    // QtWebSockets. So the command runs one event-loop turn later, outside it.
    QueueShare& share = m_queueShares[key];
    share.refusing = false;
    share.bytes += utf8.size();
    if (mayWait) {
        ++m_queuedCommands;
        m_queuedBytes += utf8.size();
    }
    share.commands.enqueue(PendingCommand{QPointer<QWebSocket>(client), std::move(utf8), mayWait});
    if (share.commands.size() == 1)
        queueTurn(key);
    scheduleNextCommand();
}

quint64 WebSocketServerManager::queueKey(QWebSocket* client)
{
    auto key = m_queueKeys.find(client);
    if (key == m_queueKeys.end())
        key = m_queueKeys.insert(client, ++m_lastQueueKey);
    return *key;
}

void WebSocketServerManager::leaveQueue(QWebSocket* client)
{
    const auto share = m_queueShares.find(m_queueKeys.take(client));
    if (share == m_queueShares.end())
        return;
    // Commands already read still run in their turns, counted against the
    // bounds until then; their replies go nowhere.
    if (share->commands.isEmpty())
        m_queueShares.erase(share);
    else
        share->gone = true;
}

QString WebSocketServerManager::commandName(const QByteArray& message)
{
    const QJsonValue cmdType = QJsonDocument::fromJson(message).object().value(QStringLiteral("cmd_type"));
    return cmdType.isString() ? cmdType.toString().toLower() : QString();
}

bool WebSocketServerManager::commandMayWait(const QString& name) const
{
    const QSharedPointer<WebSocketProtocolHandler> handler = m_handlers.value(name);
    return handler && handler->commandMayWait(name);
}

bool WebSocketServerManager::queueHasRoom(quint64 key, qint64 bytes, bool mayWait) const
{
    const QueueShare share = m_queueShares.value(key);
    if (share.commands.size() >= m_queueLimits.clientCommands || share.bytes + bytes > m_queueLimits.clientBytes)
        return false;
    return !mayWait
        || (m_queuedCommands < m_queueLimits.commands && m_queuedBytes + bytes <= m_queueLimits.bytes);
}

void WebSocketServerManager::setQueueLimits(const QueueLimits& limits)
{
    m_queueLimits = limits;
}

void WebSocketServerManager::scheduleNextCommand()
{
    QMetaObject::invokeMethod(this, [this] { startNextCommand(); }, Qt::QueuedConnection);
}

void WebSocketServerManager::queueTurn(quint64 key)
{
    const auto share = m_queueShares.constFind(key);
    if (share == m_queueShares.cend() || share->commands.isEmpty())
        return;
    const QueueTurn turn{key, m_nextOrder++};
    if (share->commands.head().mayWait)
        m_waitingTurns.enqueue(turn);
    else
        m_readyTurns.enqueue(turn);
}

void WebSocketServerManager::startNextCommand()
{
    // A call is scheduled per arriving message, per command that starts and
    // per command that ends with others queued, so each gets its turn.
    const bool waitingMayStart = m_runningCommands < InputLimits::kMaxRunningCommands;
    const bool readyFirst = !m_readyTurns.isEmpty()
        && (m_waitingTurns.isEmpty() || !waitingMayStart
            || m_readyTurns.head().since < m_waitingTurns.head().since);
    if (!readyFirst && m_waitingTurns.isEmpty())
        return;
    if (!readyFirst && !waitingMayStart) {
        if (!m_holdReported)
            emit logMessage(QStringLiteral("同时等待的命令已达上限 %1，后续命令排队等候")
                                .arg(InputLimits::kMaxRunningCommands));
        m_holdReported = true;
        return;
    }
    const quint64 key = (readyFirst ? m_readyTurns : m_waitingTurns).dequeue().key;
    QueueShare& share = m_queueShares[key];
    const PendingCommand next = share.commands.dequeue();
    share.bytes -= next.message.size();
    if (next.mayWait) {
        --m_queuedCommands;
        m_queuedBytes -= next.message.size();
    }
    // The client's next command may start once this one has.
    queueTurn(key);
    if (share.gone && share.commands.isEmpty())
        m_queueShares.remove(key);
    if (m_queuedCommands == 0)
        m_holdReported = false;

    // Posted now, while this command may go on to wait: calls posted before
    // the current batch of posted events began are not delivered inside a
    // nested event loop until something new is posted.
    if (!m_readyTurns.isEmpty() || !m_waitingTurns.isEmpty())
        scheduleNextCommand();
    // The client may have gone, its object too: the command runs all the
    // same, and its reply goes nowhere.
    const int running = next.mayWait ? 1 : 0;
    m_runningCommands += running;
    processUtf8Message(next.client.data(), next.message);
    m_runningCommands -= running;
    if (!m_waitingTurns.isEmpty())
        scheduleNextCommand();
}

void WebSocketServerManager::processMessage(QWebSocket* client, const QString& message)
{
    processUtf8Message(client, message.toUtf8());
}

void WebSocketServerManager::processUtf8Message(QWebSocket* client, const QByteArray& message)
{
    // A command may wait in a nested event loop; by the time its reply is
    // ready the client may have gone and its object been destroyed.
    const QPointer<QWebSocket> guard(client);

    QJsonParseError parseError;
    const QJsonDocument document = QJsonDocument::fromJson(message, &parseError);
    if (parseError.error != QJsonParseError::NoError) {
        emit logMessage(QStringLiteral("JSON解析错误: %1").arg(parseError.errorString()));
        QJsonObject reply = errorReply(QStringLiteral("Invalid JSON format"));
        reply.insert(QStringLiteral("parseError"), parseError.errorString());
        sendJsonToClient(guard.data(), reply);
        return;
    }
    if (!document.isObject()) {
        emit logMessage(QStringLiteral("收到的消息不是JSON对象"));
        sendJsonToClient(guard.data(), errorReply(QStringLiteral("Message must be a JSON object")));
        return;
    }
    const QJsonObject request = document.object();
    const QJsonValue cmdType = request.value(QStringLiteral("cmd_type"));
    if (!cmdType.isString()) {
        emit logMessage(QStringLiteral("消息缺少cmd_type字段"));
        sendJsonToClient(guard.data(), errorReply(QStringLiteral("Missing cmd_type field")));
        return;
    }
    const QString name = cmdType.toString().toLower();
    // Held for the whole command: re-registration while it waits must not
    // destroy the handler under it.
    const QSharedPointer<WebSocketProtocolHandler> handler = m_handlers.value(name);
    if (handler.isNull()) {
        emit logMessage(QStringLiteral("未知的命令类型: %1").arg(LogText::pageText(name)));
        sendJsonToClient(guard.data(), commandErrorReply(name, QStringLiteral("Unknown command")));
        return;
    }

    QJsonObject reply;
    try {
        reply = handler->handleCommand(request);
    } catch (const std::exception& e) {
        const QString what = QString::fromUtf8(e.what());
        emit logMessage(QStringLiteral("处理命令时发生异常: %1, 错误: %2").arg(name, LogText::pageText(what)));
        sendJsonToClient(guard.data(),
                         commandErrorReply(name, QStringLiteral("Processing error: %1").arg(what)));
        return;
    }
    sendJsonToClient(guard.data(), reply);
    emit logMessage(QStringLiteral("成功处理命令: %1").arg(name));
}

void WebSocketServerManager::sendJsonToClient(QWebSocket* client, const QJsonObject& message)
{
    // Look the client up before touching it: a client that has gone is
    // dropped without dereferencing its pointer.
    if (!client || message.isEmpty() || !m_clients.contains(client))
        return;
    if (!client->isValid())
        return;
    client->sendTextMessage(jsonText(message));
    // Out now rather than on the next turn of the event loop: the page
    // waits for this reply.
    client->flush();
}

void WebSocketServerManager::broadcastMessage(const QJsonObject& message)
{
    if (message.isEmpty())
        return;
    const QString text = jsonText(message);
    int sent = 0;
    const QList<QWebSocket*> clients = m_clients;
    for (QWebSocket* client : clients) {
        if (!client->isValid())
            continue;
        client->sendTextMessage(text);
        // Unflushed, a page event leaves one block per turn of the event
        // loop, and between its pages a scan turns it only briefly.
        client->flush();
        ++sent;
    }
    if (sent > 0)
        emit logMessage(QStringLiteral("广播消息给 %1 个客户端").arg(sent));
}

void WebSocketServerManager::onDisconnected()
{
    auto* client = qobject_cast<QWebSocket*>(sender());
    if (!client)
        return;
    const QString address = addressOf(client);
    m_clients.removeAll(client);
    m_clientAddresses.remove(client);
    client->deleteLater();
    leaveQueue(client);
    emit logMessage(QStringLiteral("WebSocket客户端断开连接: %1").arg(address));
    emit clientDisconnected(address);
}

void WebSocketServerManager::onServerError(QWebSocketProtocol::CloseCode closeCode)
{
    Q_UNUSED(closeCode)
    auto* server = qobject_cast<QWebSocketServer*>(sender());
    if (!server)
        return;
    emit logMessage(QStringLiteral("WebSocket服务器错误: %1").arg(server->errorString()));
}

void WebSocketServerManager::onOriginAuthenticationRequired(
    QWebSocketCorsAuthenticator* authenticator)
{
    const QString origin = authenticator->origin();
    const bool allowed = m_originPolicy.isAllowed(origin);
    authenticator->setAllowed(allowed);
    if (!allowed)
        emit logMessage(QStringLiteral("拒绝WebSocket连接，来源不被允许: %1").arg(LogText::pageText(origin)));
}

void WebSocketServerManager::stopServer()
{
    // No new page while the others are taken leave of.
    for (QWebSocketServer* server : qAsConst(m_servers)) {
        disconnect(server, &QWebSocketServer::newConnection, this, nullptr);
        disconnect(server, &QWebSocketServer::serverError, this, nullptr);
        PortListener* listener = server->findChild<PortListener*>(QString(), Qt::FindDirectChildrenOnly);
        listener->close();
        listener->holdClosingSockets();
    }
    // Nothing more runs or goes out: the clients' last frame is the close.
    m_readyTurns.clear();
    m_waitingTurns.clear();
    m_queueShares.clear();
    m_queueKeys.clear();
    m_queuedCommands = 0;
    m_queuedBytes = 0;

    // Work on a copy: each client must be closed and deleted exactly once.
    const QList<QWebSocket*> clients = m_clients;
    m_clients.clear();
    m_clientAddresses.clear();
    for (QWebSocket* client : clients) {
        disconnect(client, nullptr, this, nullptr);
        client->close(QWebSocketProtocol::CloseCodeNormal, QStringLiteral("服务器关闭"));
    }
    awaitCloseHandshakes(clients);
    for (QWebSocket* client : clients)
        delete client;

    for (QWebSocketServer* server : qAsConst(m_servers))
        delete server;
    m_servers.clear();
}

void WebSocketServerManager::awaitCloseHandshakes(const QList<QWebSocket*>& clients)
{
    const auto allClosed = [&clients] {
        return std::all_of(clients.cbegin(), clients.cend(), [](const QWebSocket* client) {
            return client->state() == QAbstractSocket::UnconnectedState;
        });
    };
    if (allClosed())
        return;
    // Bounded for a page that never answers. Ends also when the application
    // quits; user input waits, the window may be half torn down.
    QEventLoop loop;
    for (QWebSocket* client : clients) {
        connect(client, &QWebSocket::disconnected, &loop, [&] {
            if (allClosed())
                loop.quit();
        });
    }
    QTimer::singleShot(kCloseHandshakeTimeoutMs, &loop, &QEventLoop::quit);
    loop.exec(QEventLoop::ExcludeUserInputEvents);
}
