#include "ServiceHttpServer.h"

#include <QHttpServerRequest>
#include <QHttpServerResponder>
#include <QTcpSocket>

namespace tavrel::service {

bool ServiceHttpServer::handleRequest(const QHttpServerRequest& request, QTcpSocket* socket) {
    const bool upgrade = request.value("upgrade").compare("websocket", Qt::CaseInsensitive) == 0;
    if (upgrade)
        return request.url().path() == m_webSocketPath; // accepted by answering nothing
    m_handler(request, makeResponder(request, socket));
    // An answer given at once leaves now, not on the event loop's next turn for writing (two more
    // system calls and a wake-up per request).
    if (socket->bytesToWrite() > 0)
        socket->flush();
    return true;
}

void ServiceHttpServer::missingHandler(const QHttpServerRequest& request, QTcpSocket* socket) {
    QHttpServerResponse(QHttpServerResponder::StatusCode::NotFound).write(makeResponder(request, socket));
}

} // namespace tavrel::service
