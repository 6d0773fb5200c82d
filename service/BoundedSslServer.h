#pragma once

#include <QSslServer>

#include <functional>

namespace tavrel::service {

// The TLS listening socket, with a RequestSizeGuard on every connection.
class BoundedSslServer : public QSslServer {
    Q_OBJECT
public:
    BoundedSslServer(qint64 requestLimit, QObject* parent = nullptr)
        : QSslServer(parent), m_limit(requestLimit) {}
    QTcpSocket* nextPendingConnection() override;
    // Runs on every new connection after its guard is in place, before the HTTP server sees it.
    void setConnectionHook(std::function<void(QTcpSocket*)> hook) { m_hook = std::move(hook); }

private:
    qint64 m_limit;
    std::function<void(QTcpSocket*)> m_hook;
};

} // namespace tavrel::service
