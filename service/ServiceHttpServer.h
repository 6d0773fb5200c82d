#pragma once

#include <QAbstractHttpServer>
#include <QHttpServerResponder>
#include <QHttpServerResponse>

#include <functional>

class QTcpSocket;

namespace tavrel::service {

// The HTTP server of the service. The handler is given a responder made while the request was at
// hand, so it may answer at once or later; Qt's responder writes to the connection only.
class ServiceHttpServer : public QAbstractHttpServer {
    Q_OBJECT
public:
    using Handler = std::function<void(const QHttpServerRequest&, QHttpServerResponder&&)>;

    explicit ServiceHttpServer(QObject* parent = nullptr) : QAbstractHttpServer(parent) {}
    void setHandler(Handler handler) { m_handler = std::move(handler); }
    void setWebSocketPath(const QString& path) { m_webSocketPath = path; }

protected:
    bool handleRequest(const QHttpServerRequest& request, QTcpSocket* socket) override;
    void missingHandler(const QHttpServerRequest& request, QTcpSocket* socket) override;

private:
    Handler m_handler;
    QString m_webSocketPath;
};

} // namespace tavrel::service
