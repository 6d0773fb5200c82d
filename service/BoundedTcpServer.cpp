/*
 * Hands out each accepted plain TCP connection with a RequestSizeGuard attached, then passes it to
 * the optional connection hook.
 */
#include "BoundedTcpServer.h"

#include "RequestSizeGuard.h"

namespace tavrel::service {

QTcpSocket* BoundedTcpServer::nextPendingConnection() {
    QTcpSocket* socket = QTcpServer::nextPendingConnection();
    RequestSizeGuard::attach(socket, m_limit);
    // The hook runs only for a real socket and only when one has been set.
    if (socket && m_hook)
        m_hook(socket);
    return socket;
}

} // namespace tavrel::service
