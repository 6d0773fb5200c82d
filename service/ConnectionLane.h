#pragma once

#include <QByteArrayView>
#include <QHash>
#include <QList>
#include <QObject>
#include <QSslConfiguration>
#include <QTcpServer>

#include <atomic>
#include <functional>
#include <memory>
#include <optional>

class QHttpServerRequest;
class QHttpServerResponder;
class QThread;

namespace tavrel::service {

class ServiceHttpServer;

// A server socket that accepts and gives each new connection to `route` as a bare descriptor, so that
// the thread which serves a connection also makes its socket. Connections made elsewhere in this
// object's thread reach the HTTP server bound to it through adopt(). Without a route it only adopts.
class ConnectionListener : public QTcpServer {
    Q_OBJECT
public:
    explicit ConnectionListener(std::function<void(qintptr)> route = {}, QObject* parent = nullptr)
        : QTcpServer(parent), m_route(std::move(route)) {}
    void adopt(QTcpSocket* socket);
    // The adopted connection from this peer, which a WebSocket was just made of; it is forgotten here.
    QTcpSocket* takeAdopted(const QHostAddress& peer, quint16 port);
    bool hasPendingConnections() const override;
    QTcpSocket* nextPendingConnection() override;

protected:
    void incomingConnection(qintptr descriptor) override;

private:
    std::function<void(qintptr)> m_route;
    QList<QTcpSocket*> m_adopted; // taken by the HTTP server as soon as they are announced
    QHash<QString, QTcpSocket*> m_byPeer; // adopted connections still open, by peer address and port
};

// Whether a request head (request line and headers, without the blank line) asks for a WebSocket.
bool isWebSocketUpgrade(QByteArrayView head);

// One thread that serves the connections given to it from accept to close: it makes the socket (and
// does the TLS handshake), reads each request, runs it and writes its answer itself, so a request never
// waits for another thread's event loop. A connection whose first request asks for a WebSocket is
// handed on, before anything has read from it, to `upgrades`, in the thread `upgradeThread`.
class ConnectionLane : public QObject {
    Q_OBJECT
public:
    struct Settings {
        std::optional<QSslConfiguration> tls;
        // Runs on every HTTP connection before anything reads from it, and from then on reads it: the
        // connection goes to the lane's HTTP server only when `handOff` is called. Without it, the HTTP
        // server reads every connection.
        std::function<void(QTcpSocket*, std::function<void()> handOff)> prepare;
        // Answers a request on this lane's thread, through the responder.
        std::function<void(const QHttpServerRequest&, QHttpServerResponder&&)> handler;
        QThread* upgradeThread = nullptr;
        // Called on this lane's thread with a socket that already belongs to `upgradeThread`.
        std::function<void(QTcpSocket*)> upgrades;
        bool epoll = false; // wait with EpollEventDispatcher instead of Qt's own loop
    };

    explicit ConnectionLane(std::shared_ptr<const Settings> settings);
    ~ConnectionLane() override;

    // Marks the lane of the calling thread busy while it lives; on a thread that is no lane it does
    // nothing.
    class BusyScope {
    public:
        BusyScope();
        ~BusyScope();
        BusyScope(const BusyScope&) = delete;
        BusyScope& operator=(const BusyScope&) = delete;

    private:
        std::atomic_bool* m_flag;
    };

    // Safe from any thread: the lane makes a socket of the descriptor and serves it.
    void take(qintptr descriptor);
    // Whether a request is running on the lane now (a new connection is better given to another).
    bool busy() const { return m_busy->load(std::memory_order_relaxed); }
    // The HTTP connections the lane serves, counting those given to it and not yet made.
    int connections() const { return m_connections->load(std::memory_order_relaxed); }

private:
    // Lives in the lane's thread.
    class Worker;

    std::shared_ptr<std::atomic_bool> m_busy = std::make_shared<std::atomic_bool>(false);
    std::shared_ptr<std::atomic_int> m_connections = std::make_shared<std::atomic_int>(0);
    QThread* m_thread;
    Worker* m_worker;
};

} // namespace tavrel::service
