#pragma once

#include <QSslServer>

namespace tavrel::service {

// The TLS listening socket, with a RequestSizeGuard on every connection.
class BoundedSslServer : public QSslServer {
    Q_OBJECT
public:
    BoundedSslServer(qint64 requestLimit, QObject* parent = nullptr)
        : QSslServer(parent), m_limit(requestLimit) {}
    QTcpSocket* nextPendingConnection() override;

private:
    qint64 m_limit;
};

} // namespace tavrel::service
