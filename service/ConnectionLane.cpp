#include "ConnectionLane.h"

#include "EpollEventDispatcher.h"
#include "HeapRelease.h"
#include "ServiceHttpServer.h"

#include <algorithm>

#include <QHttpServerResponder>
#include <QLoggingCategory>
#include <QMetaMethod>
#include <QSslSocket>
#include <QThread>
#include <QTimer>

#include <unistd.h>

namespace tavrel::service {

namespace {
// A first request head longer than this is no WebSocket handshake; the HTTP server judges it.
constexpr qint64 kHeadLimit = 16 * 1024;

// The busy flag of the lane that runs on this thread.
thread_local std::atomic_bool* t_busy = nullptr;

// Held by a socket while it is one of its lane's connections: it leaves the count with the socket, or
// when the socket is handed on.
class LaneSeat : public QObject {
public:
    LaneSeat(QObject* socket, std::shared_ptr<std::atomic_int> count)
        : QObject(socket), m_count(std::move(count)) {}
    ~LaneSeat() override { m_count->fetch_sub(1, std::memory_order_relaxed); }

private:
    std::shared_ptr<std::atomic_int> m_count;
};
} // namespace

void ConnectionListener::adopt(QTcpSocket* socket) {
    if (socket->state() != QAbstractSocket::ConnectedState) {
        socket->deleteLater();
        return;
    }
    // Kept apart from the accepted connections: QTcpServer hands those out only while listening.
    m_adopted.append(socket);
    const QString peer = socket->peerAddress().toString() + ' ' + QString::number(socket->peerPort());
    m_byPeer.insert(peer, socket);
    connect(socket, &QObject::destroyed, this, [this, peer, socket] {
        const auto it = m_byPeer.find(peer);
        if (it != m_byPeer.end() && it.value() == socket)
            m_byPeer.erase(it);
    });
    static const QMetaMethod available = QMetaMethod::fromSignal(&QTcpServer::pendingConnectionAvailable);
    available.invoke(this, Qt::DirectConnection);
    // The HTTP server connects to the socket only now: what arrived before waits in its buffer.
    if (socket->bytesAvailable() > 0)
        emit socket->readyRead();
}

QTcpSocket* ConnectionListener::takeAdopted(const QHostAddress& peer, quint16 port) {
    return m_byPeer.take(peer.toString() + ' ' + QString::number(port));
}

bool ConnectionListener::hasPendingConnections() const {
    return !m_adopted.isEmpty() || QTcpServer::hasPendingConnections();
}

QTcpSocket* ConnectionListener::nextPendingConnection() {
    if (!m_adopted.isEmpty())
        return m_adopted.takeFirst();
    return QTcpServer::nextPendingConnection();
}

void ConnectionListener::incomingConnection(qintptr descriptor) {
    if (m_route)
        m_route(descriptor);
    else
        ::close(int(descriptor));
}

bool isWebSocketUpgrade(QByteArrayView head) {
    qsizetype at = head.indexOf(QByteArrayView("\r\n"));
    while (at >= 0) {
        const qsizetype start = at + 2;
        const qsizetype next = head.indexOf(QByteArrayView("\r\n"), start);
        const QByteArrayView line = head.sliced(start, (next < 0 ? head.size() : next) - start);
        const qsizetype colon = line.indexOf(':');
        if (colon > 0 && line.first(colon).trimmed().compare("upgrade", Qt::CaseInsensitive) == 0) {
            for (const QByteArrayView token : line.sliced(colon + 1).toByteArray().split(','))
                if (token.trimmed().compare("websocket", Qt::CaseInsensitive) == 0)
                    return true;
        }
        at = next;
    }
    return false;
}

class ConnectionLane::Worker : public QObject {
public:
    // Made on the thread that starts the lane; it moves to the lane's thread with everything it holds.
    Worker(std::shared_ptr<const Settings> settings, std::shared_ptr<std::atomic_bool> busy,
           std::shared_ptr<std::atomic_int> connections)
        : m_settings(std::move(settings)), m_busy(std::move(busy)), m_connections(std::move(connections)),
          m_server(new ServiceHttpServer(this)),
          m_adopter(new ConnectionListener({}, m_server)) {
        m_server->setHandler([handler = m_settings->handler](const QHttpServerRequest& request,
                                                             QHttpServerResponder&& responder) {
            BusyScope busy;
            handler(request, std::move(responder));
        });
        // The HTTP server warns when it is bound to a server socket that does not listen, as this
        // lane's never does: it only hands over connections the lane made.
        static QLoggingCategory::CategoryFilter kept = nullptr;
        kept = QLoggingCategory::installFilter([](QLoggingCategory* category) {
            if (qstrcmp(category->categoryName(), "qt.httpserver") == 0)
                category->setEnabled(QtWarningMsg, false);
            else if (kept)
                kept(category);
        });
        m_server->bind(m_adopter);
        QLoggingCategory::installFilter(kept);
        // Once a wave of connections is over, what it left in this thread's heap goes back.
        m_release->setSingleShot(true);
        m_release->setInterval(2000);
        connect(m_release, &QTimer::timeout, this, [this] {
            if (std::exchange(m_sinceRelease, 0) >= kReleaseAfter)
                releaseFreedHeap();
        });
    }

    void take(qintptr descriptor) {
        t_busy = m_busy.get();
        ++m_sinceRelease;
        m_release->start();
        QSslSocket* tls = m_settings->tls ? new QSslSocket(this) : nullptr;
        QTcpSocket* socket = tls ? tls : new QTcpSocket(this);
        if (tls)
            tls->setSslConfiguration(*m_settings->tls);
        if (!socket->setSocketDescriptor(descriptor)) {
            qWarning("cannot serve a connection: %s", qPrintable(socket->errorString()));
            ::close(int(descriptor));
            delete socket;
            m_connections->fetch_sub(1, std::memory_order_relaxed);
            return;
        }
        auto* seat = new LaneSeat(socket, m_connections);
        // Answers and realtime frames are whole messages written at once: none waits for the
        // acknowledgement of the one before.
        socket->setSocketOption(QAbstractSocket::LowDelayOption, 1);
        // Until its first request head is in, the connection is the lane's alone.
        connect(socket, &QIODevice::readyRead, this, [this, socket, seat] { classify(socket, seat); });
        connect(socket, &QAbstractSocket::disconnected, this, [socket] { socket->deleteLater(); });
        connect(socket, &QAbstractSocket::errorOccurred, this, [socket] {
            if (socket->state() != QAbstractSocket::ConnectedState)
                socket->deleteLater();
        });
        if (tls)
            tls->startServerEncryption();
    }

private:
    void classify(QTcpSocket* socket, LaneSeat* seat) {
        const QByteArray head = socket->peek(std::min(socket->bytesAvailable(), kHeadLimit));
        const qsizetype end = head.indexOf("\r\n\r\n");
        if (end < 0 && head.size() < kHeadLimit)
            return; // the rest of the head is on its way
        if (end >= 0 && m_settings->upgrades && isWebSocketUpgrade(QByteArrayView(head).first(end))) {
            socket->disconnect(this);
            delete seat;
            // Handed over once this signal has returned: the socket is still inside its own read here,
            // and the thread it goes to may use it at once.
            QMetaObject::invokeMethod(
                this,
                [this, socket] {
                    socket->setParent(nullptr);
                    socket->moveToThread(m_settings->upgradeThread);
                    m_settings->upgrades(socket);
                },
                Qt::QueuedConnection);
            return;
        }
        // An HTTP connection stays the lane's: it goes when it closes, whoever reads it.
        disconnect(socket, &QIODevice::readyRead, this, nullptr);
        if (!m_settings->prepare) {
            m_adopter->adopt(socket);
            return;
        }
        m_settings->prepare(socket, [adopter = m_adopter, socket] { adopter->adopt(socket); });
        // What has arrived is read now: no new wake-up announces it.
        if (socket->bytesAvailable() > 0)
            emit socket->readyRead();
    }

    std::shared_ptr<const Settings> m_settings;
    std::shared_ptr<std::atomic_bool> m_busy;
    std::shared_ptr<std::atomic_int> m_connections;
    ServiceHttpServer* m_server;
    ConnectionListener* m_adopter;
    static constexpr int kReleaseAfter = 100; // connections
    QTimer* m_release = new QTimer(this);
    int m_sinceRelease = 0;
};

ConnectionLane::BusyScope::BusyScope() : m_flag(t_busy) {
    if (m_flag)
        m_flag->store(true, std::memory_order_relaxed);
}

ConnectionLane::BusyScope::~BusyScope() {
    if (m_flag)
        m_flag->store(false, std::memory_order_relaxed);
}

ConnectionLane::ConnectionLane(std::shared_ptr<const Settings> settings) : m_thread(new QThread) {
    if (settings->epoll)
        m_thread->setEventDispatcher(new EpollEventDispatcher);
    m_worker = new Worker(std::move(settings), m_busy, m_connections);
    m_worker->moveToThread(m_thread);
    // The worker and every socket it holds go with the thread, in the thread.
    QObject::connect(m_thread, &QThread::finished, m_worker, &QObject::deleteLater);
    m_thread->start();
}

ConnectionLane::~ConnectionLane() {
    m_thread->quit();
    m_thread->wait();
    delete m_thread;
}

void ConnectionLane::take(qintptr descriptor) {
    m_connections->fetch_add(1, std::memory_order_relaxed);
    QMetaObject::invokeMethod(
        m_worker, [worker = m_worker, descriptor] { worker->take(descriptor); }, Qt::QueuedConnection);
}

} // namespace tavrel::service
