#include "RequestSizeGuard.h"

#include <algorithm>

#include <QTcpSocket>

namespace tavrel::service {

namespace {
// Whether a header line of the request reads "Upgrade: websocket", in any case. Looked at for every
// request, so without a lower-cased copy.
bool asksForWebSocket(QByteArrayView head) {
    constexpr QByteArrayView needle("\r\nupgrade: websocket");
    for (qsizetype at = head.indexOf(QByteArrayView("\r\n")); at >= 0 && at + needle.size() <= head.size();
         at = head.indexOf(QByteArrayView("\r\n"), at + 2))
        if (qstrnicmp(head.data() + at, needle.data(), size_t(needle.size())) == 0)
            return true;
    return false;
}
} // namespace

void RequestSizeGuard::attach(QTcpSocket* socket, qint64 limit) {
    if (socket)
        new RequestSizeGuard(socket, limit);
}

RequestSizeGuard::RequestSizeGuard(QTcpSocket* socket, qint64 limit)
    : QObject(socket), m_socket(socket), m_limit(limit) {
    connect(socket, &QIODevice::readyRead, this, &RequestSizeGuard::onReadyRead);
    connect(socket, &QIODevice::bytesWritten, this, [this] {
        if (!m_refused)
            m_received = 0;
    });
}

void RequestSizeGuard::onReadyRead() {
    if (m_refused) {
        m_socket->readAll(); // the rest of a refused body is dropped unread by the server
        return;
    }
    // Looked at in place: a peek into a new array costs an allocation on every request.
    char start[8192];
    if (m_received == 0 &&
        asksForWebSocket(QByteArrayView(start, std::max<qint64>(0, m_socket->peek(start, sizeof start))))) {
        // A WebSocket carries frames of its own, not request bodies: leave it alone.
        disconnect(m_socket, nullptr, this, nullptr);
        deleteLater();
        return;
    }
    m_received += m_socket->bytesAvailable();
    if (m_received <= m_limit)
        return;
    m_refused = true;
    m_socket->readAll();
    const QByteArray body = R"({"statusCode":"413","code":"EntityTooLarge","error":"Payload too large",)"
                            R"("message":"The object exceeded the maximum allowed size"})";
    m_socket->write(
        "HTTP/1.1 413 Payload Too Large\r\nContent-Type: application/json\r\nConnection: close\r\n"
        "Content-Length: " +
        QByteArray::number(body.size()) + "\r\n\r\n" + body);
    m_socket->disconnectFromHost();
}

} // namespace tavrel::service
