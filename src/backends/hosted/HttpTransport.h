#pragma once

// The one HTTP client of a ServiceClient: every request carries a time-out and the connection's TLS
// settings; a request that gets no HTTP answer comes back with status 0 and the reason. The TLS
// settings are made on another thread, since reading the system's certificate authorities takes a
// while: the first request waits for them, the start of the program does not.

#include "ServiceFailure.h"
#include "ServiceOptions.h"

#include <QByteArray>
#include <QCoroTask>
#include <QFuture>
#include <QList>
#include <QNetworkAccessManager>
#include <QSslConfiguration>
#include <QUrl>

#include <functional>
#include <memory>
#include <optional>
#include <utility>

namespace tavrel::hosted {

struct HttpRequest {
    QByteArray method = "GET";
    QUrl url;
    QList<std::pair<QByteArray, QByteArray>> headers;
    QByteArray body;
    // Called with the bytes sent so far and the total, while the body is sent.
    std::function<void(qint64, qint64)> uploadProgress;
};

struct HttpResponse {
    int status = 0; // 0: no answer came (refused, unreachable, TLS failure, time-out)
    QByteArray body;
    QList<std::pair<QByteArray, QByteArray>> headers;
    QString unreachable; // why no answer came

    QByteArray header(const QByteArray& name) const;
    bool ok() const { return status >= 200 && status < 300; }
    // Nothing for a success; else the service's failure, or the failure to reach it (`network`).
    std::optional<ServiceFailure> failure() const;
};

// The headers that authorise a request to the project: its key, and the user's token (or the key).
QList<std::pair<QByteArray, QByteArray>> projectHeaders(const QString& key, const QString& token);

class HttpTransport {
public:
    explicit HttpTransport(const ServiceOptions& options);

    // Never throws: a request without an HTTP answer gives status 0.
    QCoro::Task<HttpResponse> send(HttpRequest request);

    // The TLS settings of every connection to the service, once they are made.
    QCoro::Task<QSslConfiguration> sslConfiguration();

private:
    // Opens the first connection to the service while the program starts, so the first request
    // does not wait for the handshake.
    QCoro::Task<void> connectEarly(QUrl url);

    QNetworkAccessManager m_network;
    QFuture<QSslConfiguration> m_ssl;
    std::chrono::milliseconds m_timeout;
    std::shared_ptr<int> m_alive = std::make_shared<int>(0); // for work that waited on the settings
};

// The TLS settings for the service: the system's trust plus the extra authorities of the options.
QSslConfiguration serviceSslConfiguration(const ServiceOptions& options);

// A failure from an HTTP error answer: the message from the first of `message`, `msg`,
// `error_description` and `error`, the code from `code` (or `error_code`).
ServiceFailure failureFromResponse(const HttpResponse& response);

} // namespace tavrel::hosted
