#pragma once

// The one HTTP client of a ServiceClient: every request carries a time-out and the connection's TLS
// settings, and a request that gets no HTTP answer fails with a NetworkError.

#include "ServiceFailure.h"
#include "ServiceOptions.h"

#include <QByteArray>
#include <QCoroTask>
#include <QList>
#include <QNetworkAccessManager>
#include <QSslConfiguration>
#include <QUrl>

#include <functional>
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
    int status = 0;
    QByteArray body;
    QList<std::pair<QByteArray, QByteArray>> headers;

    QByteArray header(const QByteArray& name) const;
};

class HttpTransport {
public:
    explicit HttpTransport(const ServiceOptions& options);

    // Throws NetworkError when no HTTP answer arrives (refused, unreachable, TLS failure, time-out).
    QCoro::Task<HttpResponse> send(HttpRequest request);

    const QSslConfiguration& sslConfiguration() const { return m_ssl; }

private:
    QNetworkAccessManager m_network;
    QSslConfiguration m_ssl;
    std::chrono::milliseconds m_timeout;
};

// The TLS settings for the service: the system's trust plus the extra authorities of the options.
QSslConfiguration serviceSslConfiguration(const ServiceOptions& options);

// A failure from an HTTP error answer: the message from the first of `message`, `msg`,
// `error_description` and `error`, the code from `code` (or `error_code`).
ServiceFailure failureFromResponse(const HttpResponse& response);

} // namespace tavrel::hosted
