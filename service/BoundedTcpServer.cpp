#include "BoundedTcpServer.h"

#include "RequestSizeGuard.h"

namespace tavrel::service {

QTcpSocket* BoundedTcpServer::nextPendingConnection() {
    QTcpSocket* socket = QTcpServer::nextPendingConnection();
    RequestSizeGuard::attach(socket, m_limit);
    return socket;
}

} // namespace tavrel::service
