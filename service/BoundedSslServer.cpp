/*
 * Hands out each accepted TLS connection with a RequestSizeGuard attached, then passes it to the
 * optional connection hook.
 */
#include "BoundedSslServer.h"

#include "RequestSizeGuard.h"

namespace tavrel::service {

QTcpSocket* BoundedSslServer::nextPendingConnection() {
    QTcpSocket* socket = QSslServer::nextPendingConnection();
    RequestSizeGuard::attach(socket, m_limit);
    // The hook runs only for a real socket and only when one has been set.
    if (socket && m_hook)
        m_hook(socket);
    return socket;
}

} // namespace tavrel::service
