#pragma once

#include <QTcpServer>

// Takes the TCP connections of one listening address for a QWebSocketServer
// (handed over with QWebSocketServer::handleConnection), so that the service
// can end a connection the way the WebSocket protocol asks.
//
// QtWebSockets closes the TCP connection as soon as its own close frame is
// out. The page's answering close frame then meets a closed socket, the
// system answers it with a reset, and a browser reports the close as not
// clean. After holdClosingSockets(), each socket of this listener ignores
// the first close and stays open to read: QtWebSockets closes it again when
// the page's close frame has arrived, or when the WebSocket is destroyed,
// and that close ends the connection.
class PortListener : public QTcpServer
{
    Q_OBJECT

public:
    using QTcpServer::QTcpServer;

    void holdClosingSockets() { m_holdClosingSockets = true; }
    bool holdsClosingSockets() const { return m_holdClosingSockets; }

protected:
    void incomingConnection(qintptr descriptor) override;

private:
    bool m_holdClosingSockets = false;
};
