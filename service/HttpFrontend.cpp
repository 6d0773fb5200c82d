#include "HttpFrontend.h"

#include "AuthApi.h"
#include "ConnectionLane.h"
#include "Credentials.h"
#include "EpollEventDispatcher.h"
#include "PgConnection.h"
#include "RealtimeHub.h"
#include "RequestSizeGuard.h"
#include "RestApi.h"
#include "ServiceConfig.h"
#include "StartupError.h"
#include "StorageApi.h"
#include "RequestStream.h"

#include <QAbstractEventDispatcher>
#include <QFile>
#include <QHttpServerResponse>
#include <QJsonObject>
#include <QPointer>
#include <QSslCertificate>
#include <QSslKey>
#include <QTcpSocket>
#include <QThread>
#include <QWebSocket>
#include <QtConcurrent>

namespace tavrel::service {

namespace {
// The longest request address (path and query) served; a longer one is answered 414.
constexpr qsizetype kTargetLimit = 8 * 1024;
} // namespace

HttpFrontend::HttpFrontend(const ServiceConfig& config, const Credentials& credentials, RestApi& rest,
                           AuthApi& auth, StorageApi& storage, RealtimeHub& realtime, QObject* parent)
    : QObject(parent), m_config(config), m_credentials(credentials), m_rest(rest), m_auth(auth),
      m_storage(storage), m_realtime(realtime) {
    // Requests mostly wait on the database, so two per core keep the cores busy; more only switch
    // between threads (and each holds a database connection, of which realtime needs a share).
    m_laneCount = std::clamp(2 * QThread::idealThreadCount(), 2, config.databaseConnections - 1);
    m_workers.setMaxThreadCount(m_laneCount);
    m_server.setWebSocketPath("/realtime/v1/websocket");
    connect(&m_server, &QAbstractHttpServer::newWebSocketConnection, this, [this] {
        while (m_server.hasPendingWebSocketConnections()) {
            std::unique_ptr<QWebSocket> socket(m_server.nextPendingWebSocketConnection());
            QTcpSocket* transport =
                m_listener ? m_listener->takeAdopted(socket->peerAddress(), socket->peerPort()) : nullptr;
            m_realtime.accept(std::move(socket), transport);
        }
    });
    m_server.setHandler([this](const QHttpServerRequest& request, QHttpServerResponder&& responder) {
        handle(request, std::move(responder));
    });
}

HttpFrontend::~HttpFrontend() = default;

quint16 HttpFrontend::listen() {
    // Headers and multipart framing fit well within a mebibyte beyond the body limit.
    const qint64 requestLimit = StorageApi::bodyLimit(m_config) + 1024 * 1024;
    // Requests are read off the connections as they arrive; uploads go to storage piece by piece.
    auto requests = std::make_shared<RequestStream::Settings>();
    requests->stagingDirectory = m_storage.stagingDirectory();
    requests->requestLimit = requestLimit;
    requests->objectLimit = m_config.maxObjectBytes;
    requests->handler = [this](ApiRequest request, std::function<void(const ApiResponse&)> answer) {
        ApiResponse response;
        {
            ConnectionLane::BusyScope busy;
            const ApiRequest taken = std::move(request);
            response = dispatch(taken);
        } // the request goes, with an upload's staged file that was not kept, before the answer leaves
        answer(response);
    };
    auto lane = std::make_shared<ConnectionLane::Settings>();
    if (!m_config.tlsCertificate.isEmpty()) {
        QFile certFile(m_config.tlsCertificate), keyFile(m_config.tlsKey);
        if (!certFile.open(QIODevice::ReadOnly) || !keyFile.open(QIODevice::ReadOnly))
            throw StartupError(QStringLiteral("Cannot read the TLS certificate or key."), 1);
        const QList<QSslCertificate> chain = QSslCertificate::fromDevice(&certFile, QSsl::Pem);
        const QByteArray keyBytes = keyFile.readAll();
        QSslKey key(keyBytes, QSsl::Rsa, QSsl::Pem);
        if (key.isNull())
            key = QSslKey(keyBytes, QSsl::Ec, QSsl::Pem);
        if (chain.isEmpty() || chain.first().isNull() || key.isNull())
            throw StartupError(QStringLiteral("The TLS certificate or key is not a PEM file Qt can read."),
                               1);
        QSslConfiguration tls = QSslConfiguration::defaultConfiguration();
        tls.setLocalCertificateChain(chain);
        tls.setPrivateKey(key);
        tls.setPeerVerifyMode(QSslSocket::VerifyNone);
        lane->tls = tls;
    }
    // The stream reads the usual requests itself; at the first unusual one the HTTP server takes the
    // connection, with the size guard in front of it.
    lane->prepare = [requestLimit, requests](QTcpSocket* socket, std::function<void()> handOff) {
        RequestStream::attach(socket, requests, [socket, requestLimit, handOff = std::move(handOff)] {
            RequestSizeGuard::attach(socket, requestLimit);
            handOff();
        });
    };
    lane->handler = [this](const QHttpServerRequest& request, QHttpServerResponder&& responder) {
        write(dispatch(ApiRequest::from(request)), std::move(responder));
    };
    // Each connection is served by one lane from accept to close; the listener only accepts.
    auto* listener = m_listener = new ConnectionListener(
        [this, next = std::size_t(0)](qintptr descriptor) mutable {
            // A lane that is not busy with a request (a password hash takes a while), and of those the
            // one serving the fewest connections: one lane serves one request at a time, so two busy
            // clients on one lane wait for each other while another lane idles. Ties go in turn.
            const std::size_t count = m_lanes.size();
            std::size_t pick = next % count;
            for (std::size_t i = 1; i < count; ++i) {
                const std::size_t at = (next + i) % count;
                const ConnectionLane& lane = *m_lanes[at];
                const ConnectionLane& best = *m_lanes[pick];
                if (std::pair(lane.busy(), lane.connections()) < std::pair(best.busy(), best.connections()))
                    pick = at;
            }
            next = pick + 1;
            m_lanes[pick]->take(descriptor);
        },
        this);
    // WebSockets are the realtime hub's, on this thread.
    lane->upgradeThread = thread();
    lane->upgrades = [listener](QTcpSocket* socket) {
        QMetaObject::invokeMethod(
            listener,
            [listener, socket] {
                socket->setParent(listener);
                listener->adopt(socket);
            },
            Qt::QueuedConnection);
    };
    lane->epoll =
        qobject_cast<EpollEventDispatcher*>(QAbstractEventDispatcher::instance(thread())) != nullptr;
    for (int i = 0; i < m_laneCount; ++i)
        m_lanes.push_back(std::make_unique<ConnectionLane>(lane));

    const QHostAddress address = m_config.listenAddress == "localhost" ? QHostAddress(QHostAddress::LocalHost)
                                                                       : QHostAddress(m_config.listenAddress);
    // Thousands of clients reconnecting at once (a restart, a network blip) must not overflow the queue
    // of connections waiting to be accepted: dropped handshakes stall clients for many seconds.
    listener->setListenBacklogSize(1024);
    if (!listener->listen(address, m_config.port))
        throw StartupError(QStringLiteral("Cannot listen on %1:%2 (%3).")
                               .arg(m_config.listenAddress)
                               .arg(m_config.port)
                               .arg(listener->errorString()),
                           1);
    m_server.bind(listener);
    return listener->serverPort();
}

void HttpFrontend::write(const ApiResponse& r, QHttpServerResponder&& responder) {
    QHttpServerResponse response =
        r.body.isEmpty() && r.status == 204
            ? QHttpServerResponse(QHttpServerResponder::StatusCode(r.status))
            : QHttpServerResponse(QByteArray(), r.body, QHttpServerResponder::StatusCode(r.status));
    for (const auto& [name, value] : r.headers) {
        if (name.compare("Content-Type", Qt::CaseInsensitive) == 0)
            response.setHeader("Content-Type", value);
        else
            response.addHeader(name, value);
    }
    if (!response.hasHeader("Content-Type") && !r.body.isEmpty())
        response.setHeader("Content-Type", "application/octet-stream");
    response.write(std::move(responder));
}

void HttpFrontend::handle(const QHttpServerRequest& request, QHttpServerResponder&& responder) {
    // Only a connection that asked for a WebSocket is served on this thread; should it carry a plain
    // request after all, a worker runs it and the answer goes out through the responder, and only while
    // its connection is still open (a client that hung up has taken it along).
    QPointer<QTcpSocket> connection(responder.socket());
    auto answer = std::make_shared<QHttpServerResponder>(std::move(responder));
    QtConcurrent::run(&m_workers, [this, copy = ApiRequest::from(request)] {
        return dispatch(copy);
    }).then(this, [connection, answer](const ApiResponse& r) {
        if (connection)
            write(r, std::move(*answer));
    });
}

std::optional<ApiResponse> HttpFrontend::refuseKey(const ApiRequest& request) const {
    QByteArray key = request.header("apikey");
    if (key.isEmpty())
        key = request.queryValue("apikey").toUtf8();
    switch (m_credentials.checkApiKey(key)) {
    case Credentials::KeyCheck::Ok:
        return std::nullopt;
    case Credentials::KeyCheck::Missing:
        return ApiResponse::json(401,
                                 QJsonObject{{"message", "No API key found in request"},
                                             {"hint", "No `apikey` request header or url param was found."}});
    case Credentials::KeyCheck::Invalid:
        break;
    }
    return ApiResponse::json(
        401, QJsonObject{{"message", "Invalid API key"},
                         {"hint", "Double check your Supabase `anon` or `service_role` API key."}});
}

ApiResponse HttpFrontend::dispatch(const ApiRequest& request) {
    static const QString auth = "/auth/v1/", rest = "/rest/v1/", storage = "/storage/v1/";
    const QString& path = request.path;
    const bool isStorage = path.startsWith(storage);
    try {
        // As a hosted project's gateway does: filters travel in the address, and a client sending long
        // lists there must learn to split them.
        if (request.targetSize > kTargetLimit)
            return ApiResponse::rawJson(414, "URI too long\n", "text/plain; charset=utf-8");
        if (request.body.size() > StorageApi::bodyLimit(m_config)) {
            if (isStorage)
                return ApiResponse::json(
                    413, QJsonObject{{"statusCode", "413"},
                                     {"code", "EntityTooLarge"},
                                     {"error", "Payload too large"},
                                     {"message", "The object exceeded the maximum allowed size"}});
            return ApiResponse::json(413, QJsonObject{{"message", "Request body too large"}});
        }
        // Public and signed file addresses are opened without the project key, like links in a page.
        const bool keyless =
            isStorage && (request.method == "GET" || request.method == "HEAD") &&
            (path.startsWith(storage + "object/public/") || path.startsWith(storage + "object/sign/"));
        if (!keyless && (path.startsWith(auth) || path.startsWith(rest) || isStorage || path == "/rest/v1")) {
            if (auto refusal = refuseKey(request))
                return *refusal;
        }
        // Who the request speaks for is settled here, once; each API words a refused token its own way.
        const RequestIdentity identity = m_credentials.identify(request.header("authorization"));
        if (path.startsWith(rest))
            return m_rest.handle(request, path.mid(rest.size()), identity);
        if (path.startsWith(auth))
            return m_auth.handle(request, path.mid(auth.size()), identity);
        if (isStorage)
            return m_storage.handle(request, path.mid(storage.size()), identity);
        return ApiResponse::json(404, QJsonObject{{"message", "no Route matched with those values"}});
    } catch (const PgError& e) {
        qWarning("request failed: %s %s", e.sqlState.constData(), qPrintable(e.message));
        return ApiResponse::json(503, QJsonObject{{"message", "The database is unavailable"}});
    } catch (const std::exception& e) {
        qWarning("request failed: %s", e.what());
        return ApiResponse::json(500, QJsonObject{{"message", "Internal error"}});
    } catch (...) {
        // Every request gets an answer, whatever went wrong.
        qWarning("request failed");
        return ApiResponse::json(500, QJsonObject{{"message", "Internal error"}});
    }
}

} // namespace tavrel::service
