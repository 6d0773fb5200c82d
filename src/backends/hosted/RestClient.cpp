/*
 * Sends one RestQuery to the project's REST address and turns the HTTP answer into a
 * ServiceResult. The address is the project URL, "/rest/v1/", the query's path and its
 * already-encoded query string. The headers are the query's own plus the project headers made from
 * the key and an access token fetched on each run. A transport or service failure comes back at
 * once. Otherwise the body is parsed, and a maybe-single answer is reduced to one row or Null.
 */
#include "RestClient.h"

#include "AuthClient.h"
#include "HttpTransport.h"

#include <QJsonArray>
#include <QJsonDocument>

namespace tavrel::hosted {

RestClient::RestClient(const ServiceOptions& options, HttpTransport& http, AuthClient& auth)
    : m_options(options), m_http(http), m_auth(auth) {}

// Builds the result error for a maybe-single read with status 406 and the row count in the
// message, e.g. "(3 rows)" for three rows.
ServiceFailure moreThanOneRow(qsizetype rows) {
    ServiceFailure failure;
    failure.status = 406;
    failure.code = QStringLiteral("PGRST116");
    failure.message =
        QStringLiteral("JSON object requested, multiple (or no) rows returned (%1 rows)").arg(rows);
    return failure;
}

QCoro::Task<ServiceResult> RestClient::run(RestQuery query) {
    // Copied into locals before the first suspension, so later steps read these rather than the
    // object's fields.
    HttpTransport& http = m_http;
    const QString key = m_options.key;
    // Slashes stay unescaped so "rpc/name" remains a two-part path. The trailing slash of the
    // project URL is stripped so the joint never has a double slash.
    QString address = m_options.url.toString(QUrl::StripTrailingSlash) + QStringLiteral("/rest/v1/") +
                      QString::fromLatin1(QUrl::toPercentEncoding(query.path(), "/"));
    QByteArray encoded = address.toUtf8();
    const QByteArray queryText = query.encodedQuery();
    if (!queryText.isEmpty())
        encoded += '?' + queryText;

    const QString token = co_await m_auth.accessToken();
    HttpRequest request;
    request.method = query.method();
    // StrictMode takes the bytes as they are, so the percent-encoding done by RestQuery is not
    // applied a second time.
    request.url = QUrl::fromEncoded(encoded, QUrl::StrictMode);
    request.headers = query.headers() + projectHeaders(key, token);
    request.body = query.body();

    ServiceResult result;
    const HttpResponse response = co_await http.send(std::move(request));
    result.status = response.status;
    result.error = response.failure();
    // On failure the data is left at its default and no parsing is tried.
    if (result.error)
        co_return result;
    // An empty or all-whitespace body, such as a write that asked for no rows back, becomes Null.
    if (response.body.trimmed().isEmpty()) {
        result.data = QJsonValue::Null;
    } else {
        QJsonParseError parseError;
        // Wrapped so a bare scalar answer (a procedure's text) parses too.
        const QJsonDocument doc = QJsonDocument::fromJson("[" + response.body + "]", &parseError);
        // A body that does not parse gives Undefined data but sets no error.
        result.data =
            parseError.error == QJsonParseError::NoError ? doc.array().at(0) : QJsonValue::Undefined;
    }
    // Only maybe-single answers that came back as a list are reduced: 0 rows give Null, 1 row
    // gives that row, and 3 rows give the error while the data stays the list.
    if (query.shape() == RestQuery::Shape::MaybeSingle && result.data.isArray()) {
        const QJsonArray rows = result.data.toArray();
        if (rows.size() > 1)
            result.error = moreThanOneRow(rows.size());
        else
            result.data = rows.isEmpty() ? QJsonValue(QJsonValue::Null) : rows.at(0);
    }
    co_return result;
}

} // namespace tavrel::hosted
