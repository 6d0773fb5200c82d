/*
 * Talks to the project's storage service over the shared HTTP transport, with each request
 * carrying the project key and the session's current access token. Upload addresses, public
 * addresses and signing requests all start from the same storage base, with bucket and path
 * percent-encoded segment by segment.
 */
#include "StorageClient.h"

#include "AuthClient.h"
#include "HttpTransport.h"

#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QUrl>

namespace tavrel::hosted {

namespace {

// Everything but '/' is percent-encoded, so "a b/c.png" becomes "a%20b/c.png" and keeps its
// segments.
QString encodedPath(const QString& path) {
    return QString::fromLatin1(QUrl::toPercentEncoding(path, "/"));
}

} // namespace

StorageClient::StorageClient(const ServiceOptions& options, HttpTransport& http, AuthClient& auth)
    : m_options(options), m_http(http), m_auth(auth) {}

QString StorageClient::storageBase() const {
    return m_options.url.toString(QUrl::StripTrailingSlash) + QStringLiteral("/storage/v1");
}

QCoro::Task<ServiceResult> StorageClient::upload(QString bucket, QString path, QByteArray bytes,
                                                 QString contentType,
                                                 std::function<void(qint64, qint64)> progress) {
    // Read before the first suspension; after it the coroutine touches only these locals, not the
    // client's members.
    HttpTransport& http = m_http;
    const QString key = m_options.key;
    const QString address = storageBase() + QStringLiteral("/object/") + encodedPath(bucket) +
                            QLatin1Char('/') + encodedPath(path);
    const QString token = co_await m_auth.accessToken();
    HttpRequest request;
    request.method = "POST";
    request.url = QUrl::fromEncoded(address.toUtf8(), QUrl::StrictMode);
    request.headers = projectHeaders(key, token);
    request.headers.emplaceBack("x-upsert", "false");
    request.headers.emplaceBack("cache-control", "max-age=3600");
    request.headers.emplaceBack("content-type", contentType.toUtf8());
    request.body = std::move(bytes);
    request.uploadProgress = std::move(progress);
    ServiceResult result;
    const HttpResponse response = co_await http.send(std::move(request));
    result.status = response.status;
    result.error = response.failure();
    // A body that is not a JSON object yields an empty object, not an error.
    if (!result.error)
        result.data = QJsonDocument::fromJson(response.body).object();
    co_return result;
}

// Builds the address only: nothing is sent and no token is needed.
QString StorageClient::publicUrl(const QString& bucket, const QString& path) const {
    return storageBase() + QStringLiteral("/object/public/") + encodedPath(bucket) + QLatin1Char('/') +
           encodedPath(path);
}

QCoro::Task<SignedAddresses> StorageClient::signUrls(QString bucket, QStringList paths,
                                                     int expiresInSeconds) {
    HttpTransport& http = m_http;
    const QString key = m_options.key;
    const QString base = storageBase();
    const QString token = co_await m_auth.accessToken();
    HttpRequest request;
    request.method = "POST";
    request.url = QUrl::fromEncoded((base + QStringLiteral("/object/sign/") + encodedPath(bucket)).toUtf8(),
                                    QUrl::StrictMode);
    request.headers = projectHeaders(key, token);
    request.headers.emplaceBack("Content-Type", "application/json");
    request.body = QJsonDocument(QJsonObject{{QStringLiteral("expiresIn"), expiresInSeconds},
                                             {QStringLiteral("paths"), QJsonArray::fromStringList(paths)}})
                       .toJson(QJsonDocument::Compact);
    SignedAddresses answer;
    const HttpResponse response = co_await http.send(std::move(request));
    answer.error = response.failure();
    if (answer.error)
        co_return answer;
    // A body that is not an array gives no addresses and no error; each entry's signedURL is a
    // path under the storage base, appended to the base as it stands.
    for (const QJsonValue& value : QJsonDocument::fromJson(response.body).array()) {
        const QJsonObject entry = value.toObject();
        SignedAddress address;
        address.path = entry.value(QStringLiteral("path")).toString();
        const QString signedPath = entry.value(QStringLiteral("signedURL")).toString();
        // An entry without signedURL keeps its path but no address, so the list still matches the
        // order of the paths asked.
        if (!signedPath.isEmpty())
            address.url = QUrl(base + signedPath, QUrl::TolerantMode).toString(QUrl::FullyEncoded);
        answer.addresses.append(address);
    }
    co_return answer;
}

} // namespace tavrel::hosted
