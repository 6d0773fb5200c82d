#pragma once

#include "ApiRequest.h"
#include "Credentials.h"
#include "ServiceConfig.h"

namespace tavrel::service {

class PgConnection;
class PgPool;
class SchemaCache;
// File storage (/storage/v1) in the dialect of Supabase Storage. Rows of storage.objects are written
// and read as the caller, so the row-level policies on that table decide who may upload or read;
// the bytes live under the storage directory, named by a hash of bucket and path.
class StorageApi {
public:
    StorageApi(PgPool* pool, SchemaCache* schema, const Credentials* credentials,
               const ServiceConfig* config);

    ApiResponse handle(const ApiRequest& request, const QString& path, const RequestIdentity& identity);
    // The largest request body the service reads: the object limit plus room for multipart framing.
    static qint64 bodyLimit(const ServiceConfig& config) { return config.maxObjectBytes + 1024 * 1024; }
    // Where the bytes of uploads wait until their rows are in (beside the stored objects, so that they
    // are moved there in one step).
    QString stagingDirectory() const;

private:
    struct Failure {
        int httpStatus;
        QString statusCode;
        QString code;
        QString error;
        QString message;
    };

    ApiResponse upload(const ApiRequest& request, const Caller& caller, const QString& bucket,
                       const QString& name, bool upsert);
    ApiResponse signMany(const ApiRequest& request, const Caller& caller, const QString& bucket);
    ApiResponse signOne(const ApiRequest& request, const Caller& caller, const QString& bucket,
                        const QString& name);
    ApiResponse readSigned(const ApiRequest& request, const QString& bucket, const QString& name);
    ApiResponse readPublic(const ApiRequest& request, const QString& bucket, const QString& name);
    ApiResponse readObject(const ApiRequest& request, const Caller& caller, const QString& bucket,
                           const QString& name);

    QString filePath(const QString& bucket, const QString& name) const;
    QByteArray signingKey() const;
    QByteArray signToken(const QString& bucket, const QString& name, qint64 expiresIn) const;
    // The stored metadata of an object the connection can see; NoSuchKey when there is none.
    static QByteArray storedMetadata(PgConnection& conn, const QString& bucket, const QString& name);
    ApiResponse serveFile(const ApiRequest& request, const QString& bucket, const QString& name,
                          const QByteArray& metadataJson) const;
    static void checkBucketName(const QString& bucket);
    static void checkObjectName(const QString& name);
    static ApiResponse failure(const Failure& f);

    PgPool* m_pool;
    SchemaCache* m_schema;
    const Credentials* m_credentials;
    const ServiceConfig* m_config;
};

} // namespace tavrel::service
