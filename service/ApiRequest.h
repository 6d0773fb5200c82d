#pragma once

#include <QByteArray>
#include <QHostAddress>
#include <QJsonObject>
#include <QList>
#include <QPair>
#include <QString>

#include <memory>

class QHttpServerRequest;

namespace tavrel::service {

struct StreamedBody;

// A copy of one HTTP request that a worker thread can own after the server has moved on.
struct ApiRequest {
    QByteArray method;                            // upper case: GET, POST, ...
    QString path;                                 // percent-decoded
    QList<QPair<QString, QString>> query;         // decoded; '+' read as a space
    QList<QPair<QByteArray, QByteArray>> headers; // names lower case
    QByteArray body;
    QHostAddress remoteAddress; // the client's end of the connection
    qsizetype targetSize = 0;   // bytes of the encoded path and query, as they came
    // An upload whose body went to storage as it arrived (see RequestStream); `body` is empty then.
    std::shared_ptr<StreamedBody> streamed;

    static ApiRequest from(const QHttpServerRequest& request);
    static QList<QPair<QString, QString>> parseQuery(const QByteArray& rawQuery);

    QByteArray header(const QByteArray& lowerName) const;
    QString queryValue(const QString& key) const;
    bool hasQuery(const QString& key) const;
    QJsonObject headersJson() const;
};

struct ApiResponse {
    int status = 200;
    QList<QPair<QByteArray, QByteArray>> headers;
    QByteArray body;

    static ApiResponse json(int status, const QJsonObject& object);
    static ApiResponse rawJson(int status, QByteArray body,
                               const QByteArray& contentType = "application/json; charset=utf-8");
    static ApiResponse empty(int status);
    void setHeader(const QByteArray& name, const QByteArray& value);
};

} // namespace tavrel::service
