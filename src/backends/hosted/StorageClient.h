#pragma once

// The project's file storage: uploads that never overwrite (with their progress), public addresses
// and addresses signed for a while, many in one request.

#include "ServiceFailure.h"
#include "ServiceOptions.h"

#include <QByteArray>
#include <QCoroTask>
#include <QList>
#include <QString>
#include <QStringList>

#include <functional>
#include <optional>

namespace tavrel::hosted {

class AuthClient;
class HttpTransport;

struct SignedAddress {
    QString path;
    std::optional<QString> url; // nothing when the object cannot be signed (gone, or not visible)
};

struct SignedAddresses {
    QList<SignedAddress> addresses; // in the order asked
    std::optional<ServiceFailure> error;
};

class StorageClient {
public:
    StorageClient(const ServiceOptions& options, HttpTransport& http, AuthClient& auth);

    // Stores the bytes at the path; an object already there is never replaced (the service refuses).
    // `progress` hears the bytes sent and the total.
    QCoro::Task<ServiceResult> upload(QString bucket, QString path, QByteArray bytes, QString contentType,
                                      std::function<void(qint64, qint64)> progress = {});
    // The address of an object in a public bucket.
    QString publicUrl(const QString& bucket, const QString& path) const;
    // Addresses of the objects, valid for the given seconds, in one request.
    QCoro::Task<SignedAddresses> signUrls(QString bucket, QStringList paths, int expiresInSeconds);

private:
    QString storageBase() const;

    ServiceOptions m_options;
    HttpTransport& m_http;
    AuthClient& m_auth;
};

} // namespace tavrel::hosted
