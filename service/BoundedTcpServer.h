#pragma once

#include <QTcpServer>

#include <functional>

namespace tavrel::service {

// A plain listening socket whose connections carry a RequestSizeGuard.
class BoundedTcpServer : public QTcpServer {
    Q_OBJECT
public:
    BoundedTcpServer(qint64 requestLimit, QObject* parent = nullptr)
        : QTcpServer(parent), m_limit(requestLimit) {}
    QTcpSocket* nextPendingConnection() override;
    // Runs on every new connection after its guard is in place, before the HTTP server sees it.
    void setConnectionHook(std::function<void(QTcpSocket*)> hook) { m_hook = std::move(hook); }

private:
    qint64 m_limit;
    std::function<void(QTcpSocket*)> m_hook;
};

} // namespace tavrel::service
