#include "ServiceHttpServer.h"

#include <QHttpServerRequest>
#include <QHttpServerResponder>

namespace tavrel::service {

void ServiceHttpServer::respond(const QHttpServerRequest& request, QTcpSocket* socket,
                                const QHttpServerResponse& response) {
    response.write(makeResponder(request, socket));
}

bool ServiceHttpServer::handleRequest(const QHttpServerRequest& request, QTcpSocket* socket) {
    const bool upgrade = request.value("upgrade").compare("websocket", Qt::CaseInsensitive) == 0;
    if (upgrade)
        return request.url().path() == m_webSocketPath; // accepted by answering nothing
    m_handler(request, socket);
    return true;
}

void ServiceHttpServer::missingHandler(const QHttpServerRequest& request, QTcpSocket* socket) {
    respond(request, socket, QHttpServerResponse(QHttpServerResponder::StatusCode::NotFound));
}

} // namespace tavrel::service
