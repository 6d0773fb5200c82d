/*
 * Sends HTTP requests through one QNetworkAccessManager and turns each reply into an HttpResponse;
 * a reply that carries no HTTP status comes back with status 0 and a reason text. The constructor
 * starts serviceSslConfiguration on a worker thread. connectEarly and send both wait for that
 * result through sslConfiguration before they use the manager. Each waiting coroutine keeps a weak
 * copy of m_alive, so when it resumes it can see that the transport has been destroyed and stop.
 * failure() and failureFromResponse read an error answer's JSON body into a ServiceFailure.
 */
#include "HttpTransport.h"

#include "BackendError.h"

#include <QCoroFuture>
#include <QCoroNetworkReply>
#include <QElapsedTimer>
#include <QJsonDocument>
#include <QJsonObject>
#include <QLoggingCategory>
#include <QNetworkReply>
#include <QNetworkRequest>
#include <QPointer>
#include <QSet>
#include <QtConcurrentRun>

#include <memory>

namespace tavrel::hosted {

namespace {

// Each request with its answer's status and how long it took ("tavrel.hosted.http.debug=true").
Q_LOGGING_CATEGORY(lcHttp, "tavrel.hosted.http", QtInfoMsg)

QString jsonText(const QJsonValue& value) {
    // Strings come back as they are, numbers as text, and every other kind (bool, null, array,
    // object) as an empty string.
    if (value.isString())
        return value.toString();
    if (value.isDouble()) {
        const double d = value.toDouble();
        // A round trip through qint64 checks for a whole number, so 42.0 gives "42" rather than a
        // decimal form, while 4.5 becomes 4, fails the test and prints as "4.5".
        if (d == double(qint64(d)))
            return QString::number(qint64(d));
        return QString::number(d);
    }
    return {};
}

// Both a cancellation and a time-out read as the time-out message; the value is printed in
// seconds, so 30000 ms gives "30" and 2500 ms gives "2.5".
QString reachFailure(const QNetworkReply& reply, std::chrono::milliseconds timeout) {
    switch (reply.error()) {
    case QNetworkReply::OperationCanceledError:
    case QNetworkReply::TimeoutError:
        return QStringLiteral("The service did not answer within %1 seconds.").arg(timeout.count() / 1000.0);
    default:
        return reply.errorString();
    }
}

} // namespace

// The lookup ignores case and returns the first match, so "content-type" finds "Content-Type"; a
// missing header and an empty one both give an empty array.
QByteArray HttpResponse::header(const QByteArray& name) const {
    for (const auto& [key, value] : headers) {
        if (key.compare(name, Qt::CaseInsensitive) == 0)
            return value;
    }
    return {};
}

// With no extra authorities the default configuration is returned unchanged. Otherwise the list
// holds the default authorities first, then any system ones not already in it, then the extra
// ones, each certificate only once.
QSslConfiguration serviceSslConfiguration(const ServiceOptions& options) {
    QSslConfiguration ssl = QSslConfiguration::defaultConfiguration();
    if (options.extraCaCertificates.isEmpty())
        return ssl;
    // A configuration that names any authority no longer loads the system's on demand, so they are
    // all named, with the extra ones after them.
    QList<QSslCertificate> authorities = ssl.caCertificates();
    // The set is used only to test whether a certificate is already listed; the list keeps the
    // order.
    QSet<QSslCertificate> named(authorities.begin(), authorities.end());
    for (const QList<QSslCertificate>& more :
         {QSslConfiguration::systemCaCertificates(), options.extraCaCertificates}) {
        for (const QSslCertificate& certificate : more) {
            if (!named.contains(certificate)) {
                named.insert(certificate);
                authorities.append(certificate);
            }
        }
    }
    ssl.setCaCertificates(authorities);
    return ssl;
}

// The options are passed to the worker thread by value, and the future is stored in m_ssl. Replies
// are not auto-deleted because send owns each one through a unique_ptr. The task from connectEarly
// is not awaited; it runs on its own after construction.
HttpTransport::HttpTransport(const ServiceOptions& options)
    : m_ssl(QtConcurrent::run(serviceSslConfiguration, options)), m_timeout(options.requestTimeout) {
    m_network.setAutoDeleteReplies(false);
    connectEarly(options.url);
}

// Only an https URL with a host is pre-connected, on its port or 443 by default.
QCoro::Task<void> HttpTransport::connectEarly(QUrl url) {
    if (url.scheme() != QLatin1String("https") || url.host().isEmpty())
        co_return;
    // The weak copy is taken before the suspension; if the transport is destroyed meanwhile, it
    // has expired when the coroutine resumes.
    std::weak_ptr<int> alive = m_alive;
    const QSslConfiguration ssl = co_await sslConfiguration();
    if (alive.expired())
        co_return;
    m_network.connectToHostEncrypted(url.host(), quint16(url.port(443)), ssl);
}

QCoro::Task<QSslConfiguration> HttpTransport::sslConfiguration() {
    // A copy: the settings stay valid for the waiting request even if the transport goes meanwhile.
    QFuture<QSslConfiguration> ready = m_ssl;
    // A finished future is read at once without suspending.
    if (!ready.isFinished())
        co_await ready;
    co_return ready.result();
}

// Flow: wait for the TLS settings, build the request, send it, wait for the reply, then copy out
// the status, body and headers. The unique_ptr deletes the reply when the coroutine ends.
QCoro::Task<HttpResponse> HttpTransport::send(HttpRequest request) {
    std::weak_ptr<int> alive = m_alive;
    const QSslConfiguration ssl = co_await sslConfiguration();
    // The transport was destroyed while the TLS settings were awaited, so nothing is sent and the
    // caller gets a status-0 response.
    if (alive.expired()) {
        HttpResponse gone;
        gone.unreachable = QStringLiteral("The connection to the service was closed.");
        co_return gone;
    }
    QNetworkRequest networkRequest(request.url);
    networkRequest.setSslConfiguration(ssl);
    networkRequest.setTransferTimeout(int(m_timeout.count()));
    // Redirects are not followed, so a 3xx reaches the caller as its own response.
    networkRequest.setAttribute(QNetworkRequest::RedirectPolicyAttribute,
                                QNetworkRequest::ManualRedirectPolicy);
    for (const auto& [name, value] : request.headers)
        networkRequest.setRawHeader(name, value);

    // The method comparison is case-sensitive: "GET" and "HEAD" go out without a body, and every
    // other method is sent with the body, even an empty one.
    const bool hasBody = request.method != "GET" && request.method != "HEAD";
    std::unique_ptr<QNetworkReply> reply(
        hasBody ? m_network.sendCustomRequest(networkRequest, request.method, request.body)
                : m_network.sendCustomRequest(networkRequest, request.method));
    if (request.uploadProgress)
        QObject::connect(reply.get(), &QNetworkReply::uploadProgress, reply.get(), request.uploadProgress);

    QElapsedTimer clock;
    clock.start();
    // Suspends until the reply emits finished, whether that comes from an answer, an error or the
    // transfer time-out.
    co_await reply.get();

    HttpResponse response;
    const QVariant status = reply->attribute(QNetworkRequest::HttpStatusCodeAttribute);
    qCDebug(lcHttp).noquote() << request.method << request.url.path() << status.toInt() << clock.elapsed()
                              << "ms"
                              << (reply->attribute(QNetworkRequest::Http2WasUsedAttribute).toBool()
                                      ? "HTTP/2"
                                      : "HTTP/1.1");
    // Only a reply with no HTTP status at all counts as unreachable; a 404 or 500 has a status and
    // is returned below with its body.
    if (!status.isValid()) {
        response.unreachable = reachFailure(*reply, m_timeout);
        co_return response;
    }
    response.status = status.toInt();
    response.body = reply->readAll();
    // Headers keep the reply's order and any repeats; header() returns the first of them.
    for (const auto& pair : reply->rawHeaderPairs())
        response.headers.append(pair);
    co_return response;
}

// Example: status 0 gives an unreachable failure, 204 gives nothing, and 301 (redirects are not
// followed) or 400 go to failureFromResponse.
std::optional<ServiceFailure> HttpResponse::failure() const {
    if (status == 0)
        return ServiceFailure::unreachable(NetworkError(unreachable).message());
    if (ok())
        return std::nullopt;
    return failureFromResponse(*this);
}

QList<std::pair<QByteArray, QByteArray>> projectHeaders(const QString& key, const QString& token) {
    // The key is sent both as apikey and, when the caller passes it as the token, as the bearer.
    return {{"apikey", key.toUtf8()}, {"Authorization", "Bearer " + token.toUtf8()}};
}

ServiceFailure failureFromResponse(const HttpResponse& response) {
    ServiceFailure failure;
    failure.status = response.status;
    const QJsonDocument doc = QJsonDocument::fromJson(response.body);
    if (doc.isObject()) {
        const QJsonObject body = doc.object();
        // The keys are tried in this order and the first non-empty string wins; a non-string
        // "error" value is skipped.
        for (const char* key : {"message", "msg", "error_description", "error"}) {
            const QJsonValue value = body.value(QLatin1String(key));
            if (value.isString() && !value.toString().isEmpty()) {
                failure.message = value.toString();
                break;
            }
        }
        QString code = jsonText(body.value(QStringLiteral("code")));
        // A numeric code gives way to error_code when error_code is present.
        // {"code":400,"error_code":"bad_jwt"} gives "bad_jwt", {"code":400} gives "400", and a
        // string code stays as it is even when error_code is present.
        if (code.isEmpty() || body.value(QStringLiteral("code")).isDouble()) {
            const QString errorCode = jsonText(body.value(QStringLiteral("error_code")));
            if (!errorCode.isEmpty())
                code = errorCode;
        }
        if (!code.isEmpty())
            failure.code = code;
    }
    // With no usable JSON message, the trimmed raw body is the message; an empty body at status
    // 502 ends as "The service answered with status 502.".
    if (failure.message.isEmpty())
        failure.message = QString::fromUtf8(response.body).trimmed();
    if (failure.message.isEmpty())
        failure.message = QStringLiteral("The service answered with status %1.").arg(response.status);
    return failure;
}

} // namespace tavrel::hosted
