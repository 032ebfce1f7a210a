#include "service/PortListener.h"

#include <QPointer>
#include <QTcpSocket>

namespace {

class ListenerSocket : public QTcpSocket
{
public:
    explicit ListenerSocket(PortListener* listener)
        : m_listener(listener)
    {
    }

    void close() override
    {
        if (!m_closeHeld && m_listener && m_listener->holdsClosingSockets()) {
            m_closeHeld = true;
            flush();
            return;
        }
        QTcpSocket::close();
    }

private:
    QPointer<PortListener> m_listener;
    bool m_closeHeld = false;
};

} // namespace

void PortListener::incomingConnection(qintptr descriptor)
{
    // No parent: the QWebSocketServer it is handed to owns it, and the
    // WebSocket made from it may outlive this listener.
    auto* socket = new ListenerSocket(this);
    socket->setSocketDescriptor(descriptor);
    addPendingConnection(socket);
}
