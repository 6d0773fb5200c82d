/*
 * Turns a QHttpServerRequest into an ApiRequest that holds its own copies of the method, the
 * decoded path and query, lower-cased headers, the body and the peer address, and builds
 * ApiResponse values for replies. Header and query lookups scan their lists in order and return
 * the first match, so a repeated name yields its first value. Response headers are an ordered
 * list; setHeader replaces an existing name in place, ignoring case, or appends a new one.
 */
#include "ApiRequest.h"

#include <QHttpServerRequest>
#include <QJsonDocument>
#include <QUrl>

namespace tavrel::service {

// Methods outside the seven listed become "UNKNOWN", so handlers comparing with "GET" or "POST"
// never match them.
static QByteArray methodName(QHttpServerRequest::Method method) {
    switch (method) {
    case QHttpServerRequest::Method::Get:
        return "GET";
    case QHttpServerRequest::Method::Put:
        return "PUT";
    case QHttpServerRequest::Method::Delete:
        return "DELETE";
    case QHttpServerRequest::Method::Post:
        return "POST";
    case QHttpServerRequest::Method::Head:
        return "HEAD";
    case QHttpServerRequest::Method::Options:
        return "OPTIONS";
    case QHttpServerRequest::Method::Patch:
        return "PATCH";
    default:
        return "UNKNOWN";
    }
}

// '+' is replaced before percent-decoding, so an encoded %2B survives as a literal plus: "a+b%2B"
// becomes "a b+".
static QString decodeComponent(QByteArray part) {
    part.replace('+', ' ');
    return QString::fromUtf8(QByteArray::fromPercentEncoding(part));
}

// Empty items from "&&" or a trailing '&' are dropped. An item without '=' gets an empty value,
// and only the first '=' splits, so "k=a=b" gives ("k", "a=b"). Repeated keys are kept in order.
QList<QPair<QString, QString>> ApiRequest::parseQuery(const QByteArray& rawQuery) {
    QList<QPair<QString, QString>> out;
    for (const QByteArray& item : rawQuery.split('&')) {
        if (item.isEmpty())
            continue;
        const int eq = item.indexOf('=');
        if (eq < 0)
            out.append({decodeComponent(item), QString()});
        else
            out.append({decodeComponent(item.left(eq)), decodeComponent(item.mid(eq + 1))});
    }
    return out;
}

ApiRequest ApiRequest::from(const QHttpServerRequest& request) {
    ApiRequest copy;
    copy.method = methodName(request.method());
    const QUrl url = request.url();
    const QByteArray path = url.path(QUrl::FullyEncoded).toUtf8();
    const QByteArray query = url.query(QUrl::FullyEncoded).toUtf8();
    copy.path = QString::fromUtf8(QByteArray::fromPercentEncoding(path));
    copy.query = parseQuery(query);
    // The count uses the encoded forms and adds one for the '?' only when there is a query. Path
    // "/x" with query "a=1" gives 2 + 1 + 3 = 6.
    copy.targetSize = path.size() + (query.isEmpty() ? 0 : 1 + query.size());
    // Names are lowered here so header() can compare exactly against a lower-case name.
    for (const auto& [name, value] : request.headers())
        copy.headers.append({name.toLower(), value});
    copy.body = request.body();
    copy.remoteAddress = request.remoteAddress();
    return copy;
}

QByteArray ApiRequest::header(const QByteArray& lowerName) const {
    for (const auto& [name, value] : headers)
        if (name == lowerName)
            return value;
    return {};
}

QString ApiRequest::queryValue(const QString& key) const {
    for (const auto& [k, v] : query)
        if (k == key)
            return v;
    return {};
}

bool ApiRequest::hasQuery(const QString& key) const {
    for (const auto& pair : query)
        if (pair.first == key)
            return true;
    return false;
}

// Header names go in as JSON keys, so a later header with the same name replaces an earlier one in
// the object.
QJsonObject ApiRequest::headersJson() const {
    QJsonObject out;
    for (const auto& [name, value] : headers) {
        // Credentials stay out of what SQL can read back.
        if (name == "authorization" || name == "apikey" || name == "cookie")
            continue;
        out.insert(QString::fromLatin1(name), QString::fromUtf8(value));
    }
    return out;
}

ApiResponse ApiResponse::json(int status, const QJsonObject& object) {
    return rawJson(status, QJsonDocument(object).toJson(QJsonDocument::Compact));
}

ApiResponse ApiResponse::rawJson(int status, QByteArray body, const QByteArray& contentType) {
    ApiResponse r;
    r.status = status;
    r.body = std::move(body);
    r.headers.append({"Content-Type", contentType});
    return r;
}

ApiResponse ApiResponse::empty(int status) {
    ApiResponse r;
    r.status = status;
    return r;
}

// Matching ignores case, so setting "content-type" replaces the Content-Type added by rawJson
// rather than adding a second one.
void ApiResponse::setHeader(const QByteArray& name, const QByteArray& value) {
    for (auto& h : headers)
        if (h.first.compare(name, Qt::CaseInsensitive) == 0) {
            h.second = value;
            return;
        }
    headers.append({name, value});
}

} // namespace tavrel::service
