#pragma once

#include <QObject>

class QTcpSocket;

namespace tavrel::service {

// Refuses a request whose bytes pass the limit while they arrive, before the HTTP server has buffered
// them: a 413 answer, then the connection closes. It counts what arrives between two answers, so
// keep-alive connections are measured request by request. It must see the socket's data first, so it
// is attached before the HTTP server connects to the socket.
class RequestSizeGuard : public QObject {
    Q_OBJECT
public:
    static void attach(QTcpSocket* socket, qint64 limit);

private:
    RequestSizeGuard(QTcpSocket* socket, qint64 limit);
    void onReadyRead();

    QTcpSocket* m_socket;
    qint64 m_limit;
    qint64 m_received = 0;
    bool m_refused = false;
};

} // namespace tavrel::service
