#include "BoundedSslServer.h"

#include "RequestSizeGuard.h"

namespace tavrel::service {

QTcpSocket* BoundedSslServer::nextPendingConnection() {
    QTcpSocket* socket = QSslServer::nextPendingConnection();
    RequestSizeGuard::attach(socket, m_limit);
    return socket;
}

} // namespace tavrel::service
