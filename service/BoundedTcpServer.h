#pragma once

#include <QTcpServer>

namespace tavrel::service {

// A plain listening socket whose connections carry a RequestSizeGuard.
class BoundedTcpServer : public QTcpServer {
    Q_OBJECT
public:
    BoundedTcpServer(qint64 requestLimit, QObject* parent = nullptr)
        : QTcpServer(parent), m_limit(requestLimit) {}
    QTcpSocket* nextPendingConnection() override;

private:
    qint64 m_limit;
};

} // namespace tavrel::service
