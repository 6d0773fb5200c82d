/*
 * Serves the storage routes. handle splits the path, checks the bucket and object names, and
 * dispatches to the upload, signing or reading methods. It turns every Failure, token refusal or
 * database error into a JSON error body. An upload takes its bytes from a body the stream reader
 * already staged on disk, or copies the in-memory body into a staged file. It inserts the row as
 * the caller, renames the staged file onto its hashed path, and only then commits. Each read finds
 * the row's metadata first (as the caller, by signed token, or through a public bucket), and
 * serveFile then answers from the file on disk with headers built from that metadata.
 */
#include "StorageApi.h"

#include "CallerSession.h"
#include "Jwt.h"
#include "PgPool.h"
#include "SchemaCache.h"
#include "SqlBuilder.h"
#include "RequestStream.h"

#include <QCryptographicHash>
#include <QDateTime>
#include <QDir>
#include <QFile>
#include <QJsonArray>
#include <QJsonDocument>
#include <QMessageAuthenticationCode>
#include <QRegularExpression>
#include <QDirIterator>
#include <QUuid>

namespace tavrel::service {

namespace {

// What readMultipart pulls out of a form: the file part's bytes and its own Content-Type, and the
// cacheControl field. contentType may instead come from a contentType field that appears while no
// type is set yet.
struct MultipartFile {
    QByteArray bytes;
    QByteArray contentType;
    QByteArray cacheControl;
};

// Reads the file part (and the cacheControl field) of a multipart/form-data body.
std::optional<MultipartFile> readMultipart(const QByteArray& body, const QByteArray& contentType) {
    // The boundary is everything after boundary= up to the next semicolon, so
    // 'multipart/form-data; boundary=XyZ; charset=x' gives XyZ. A quoted value loses its quotes.
    const int b = contentType.indexOf("boundary=");
    if (b < 0)
        return std::nullopt;
    QByteArray boundary = contentType.mid(b + 9).split(';').first().trimmed();
    if (boundary.startsWith('"') && boundary.endsWith('"'))
        boundary = boundary.mid(1, boundary.size() - 2);
    // Parts are separated by '--' plus the boundary. The closing delimiter has another '--' right
    // after it, which ends the loop below.
    const QByteArray delimiter = "--" + boundary;
    MultipartFile result;
    bool haveFile = false;
    qsizetype pos = body.indexOf(delimiter);
    while (pos >= 0) {
        pos += delimiter.size();
        if (body.mid(pos, 2) == "--")
            break;
        // Part headers end at the first blank line. A part without one makes the whole parse fail.
        const qsizetype headerEnd = body.indexOf("\r\n\r\n", pos);
        if (headerEnd < 0)
            return std::nullopt;
        const QByteArray headers = body.mid(pos, headerEnd - pos);
        // The content ends just before CRLF and the next delimiter. That CRLF belongs to the
        // delimiter, so a file's own trailing bytes stay intact.
        const qsizetype next = body.indexOf("\r\n" + delimiter, headerEnd + 4);
        if (next < 0)
            return std::nullopt;
        const QByteArray content = body.mid(headerEnd + 4, next - headerEnd - 4);
        QByteArray disposition, partType;
        // Header lines are split on LF and trimmed, which drops the CR. Names match without regard
        // to case, and 20 and 13 are the lengths of the two prefixes being cut off.
        for (const QByteArray& line : headers.split('\n')) {
            const QByteArray l = line.trimmed();
            if (l.toLower().startsWith("content-disposition:"))
                disposition = l.mid(20).trimmed();
            else if (l.toLower().startsWith("content-type:"))
                partType = l.mid(13).trimmed();
        }
        // A part with a filename, or with an empty name, counts as the file. When several such
        // parts come, the last one wins.
        if (disposition.contains("filename=") || disposition.contains("name=\"\"")) {
            result.bytes = content;
            result.contentType = partType;
            haveFile = true;
        } else if (disposition.contains("name=\"cacheControl\"")) {
            result.cacheControl = content.trimmed();
        } else if (disposition.contains("name=\"contentType\"") && result.contentType.isEmpty()) {
            result.contentType = content.trimmed();
        }
        // Skips the CRLF so that pos lands on the delimiter, which the loop head then steps past.
        pos = next + 2;
    }
    // A form with only fields, or with no parts at all, yields nothing; upload reports this as a
    // body without a file.
    if (!haveFile)
        return std::nullopt;
    return result;
}

bool mimeAllowed(const QString& mime, const QStringList& allowed) {
    if (allowed.isEmpty())
        return true;
    const QString base = mime.section(';', 0, 0).trimmed().toLower();
    for (const QString& a : allowed) {
        const QString pattern = a.trimmed().toLower();
        if (pattern == base || (pattern.endsWith("/*") && base.startsWith(pattern.left(pattern.size() - 1))))
            return true;
    }
    return false;
}

} // namespace

StorageApi::StorageApi(PgPool* pool, SchemaCache* schema, const Credentials* credentials,
                       const ServiceConfig* config)
    : m_pool(pool), m_schema(schema), m_credentials(credentials), m_config(config) {
    // Creates the objects directory that filePath points into.
    QDir().mkpath(QDir(m_config->storageDirectory).filePath("objects"));
    // Uploads that were arriving when the service last stopped are of no use to anyone.
    const QDateTime cutoff = QDateTime::currentDateTimeUtc().addSecs(-3600);
    // Only .part files last modified more than an hour ago are removed; newer ones are left in
    // place.
    QDirIterator leftovers(stagingDirectory(), {"*.part"}, QDir::Files);
    while (leftovers.hasNext()) {
        leftovers.next();
        if (leftovers.fileInfo().lastModified().toUTC() < cutoff)
            QFile::remove(leftovers.filePath());
    }
}

QString StorageApi::stagingDirectory() const {
    return QDir(m_config->storageDirectory).filePath("incoming");
}

// httpStatus is the HTTP status, while statusCode goes into the body. Many failures send HTTP 400
// with a statusCode such as '404' or '403' in the body.
ApiResponse StorageApi::failure(const Failure& f) {
    return ApiResponse::json(f.httpStatus, QJsonObject{{"statusCode", f.statusCode},
                                                       {"code", f.code},
                                                       {"error", f.error},
                                                       {"message", f.message}});
}

// Accepts 1 to 100 characters of letters, digits, '_', '-' and '.', with no leading '.'. For
// example, 'my.bucket' passes, while '.hidden' and 'a/b' fail.
void StorageApi::checkBucketName(const QString& bucket) {
    static const QRegularExpression valid("^[A-Za-z0-9_-][A-Za-z0-9_.-]*$");
    if (bucket.isEmpty() || bucket.size() > 100 || !valid.match(bucket).hasMatch() || bucket == "." ||
        bucket == "..")
        throw Failure{400, "400", "InvalidBucketName", "Invalid Input",
                      QStringLiteral("The bucket name is invalid")};
}

// A key is refused when it is empty, is longer than 1024 UTF-8 bytes, holds a backslash or a
// control character, starts with '/', or has an empty, '.' or '..' segment. So 'a//b' and 'a/'
// fail, while 'a/b.txt' passes.
void StorageApi::checkObjectName(const QString& name) {
    bool bad = name.isEmpty() || name.toUtf8().size() > 1024 || name.contains('\\') || name.startsWith('/');
    for (QChar c : name)
        bad = bad || c.unicode() < 0x20 || c.unicode() == 0x7f;
    for (const QString& segment : name.split('/'))
        bad = bad || segment.isEmpty() || segment == "." || segment == "..";
    if (bad)
        throw Failure{400, "400", "InvalidKey", "Invalid Input", QStringLiteral("Invalid key: %1").arg(name)};
}

// The file name is the hex SHA-256 of 'bucket/name'. The same pair always maps to the same file,
// which is why an upsert's rename replaces the old bytes.
QString StorageApi::filePath(const QString& bucket, const QString& name) const {
    // The name on disk is a hash, so no object path can reach outside the storage directory.
    const QByteArray digest =
        QCryptographicHash::hash((bucket + '/' + name).toUtf8(), QCryptographicHash::Sha256).toHex();
    return QDir(m_config->storageDirectory).filePath("objects/" + QString::fromLatin1(digest));
}

// The key is an HMAC of a fixed label under the credentials' secret, so it changes whenever that
// secret does.
QByteArray StorageApi::signingKey() const {
    // Kept apart from the access-token key: a signed file address is never a valid access token.
    return QMessageAuthenticationCode::hash("storage-url-signing", m_credentials->secret(),
                                            QCryptographicHash::Sha256);
}

// The url claim binds 'bucket/name', which readSigned compares with the requested path. exp is now
// plus expiresIn seconds, so 60 gives a token valid for one minute.
QByteArray StorageApi::signToken(const QString& bucket, const QString& name, qint64 expiresIn) const {
    const qint64 now = QDateTime::currentSecsSinceEpoch();
    return Jwt::sign(QJsonObject{{"url", bucket + '/' + name},
                                 {"scope", "download"},
                                 {"iat", double(now)},
                                 {"exp", double(now + expiresIn)}},
                     signingKey());
}

ApiResponse StorageApi::handle(const ApiRequest& request, const QString& path,
                               const RequestIdentity& identity) {
    try {
        // The path is relative to the storage root. For example, 'object/sign/b/x.png' gives
        // ['object','sign','b','x.png'], and rest() joins the tail back with '/' so that nested
        // keys survive.
        const QStringList parts = path.split('/');
        // Anything not under object/ with at least two more segments gets a 404-style body sent
        // with HTTP 400.
        if (parts.value(0) != "object" || parts.size() < 3)
            throw Failure{
                400, "404", "not_found", "Not Found",
                QStringLiteral("Route %1 %2 not found").arg(QString::fromLatin1(request.method), path)};
        const QString second = parts[1];
        const QString method = QString::fromLatin1(request.method);
        auto rest = [&](int from) { return parts.mid(from).join('/'); };
        // POST to sign/<bucket> signs many keys. POST to sign/<bucket>/<key> signs one, and GET or
        // HEAD on it reads by token.
        if (second == "sign") {
            checkBucketName(parts[2]);
            if (parts.size() == 3 && method == "POST")
                return signMany(request, identity.caller(), parts[2]);
            checkObjectName(rest(3));
            if (method == "POST")
                return signOne(request, identity.caller(), parts[2], rest(3));
            if (method == "GET" || method == "HEAD")
                return readSigned(request, parts[2], rest(3));
        } else if (second == "public" || second == "authenticated") {
            // public/ and authenticated/ need both a bucket and a key. Public reads open no caller
            // session; authenticated reads go through one.
            if (parts.size() < 4)
                throw Failure{400, "400", "InvalidKey", "Invalid Input", QStringLiteral("Invalid key")};
            checkBucketName(parts[2]);
            checkObjectName(rest(3));
            if ((method == "GET" || method == "HEAD") && second == "public")
                return readPublic(request, parts[2], rest(3));
            if (method == "GET" || method == "HEAD")
                return readObject(request, identity.caller(), parts[2], rest(3));
        } else {
            // Otherwise the second segment is the bucket. POST uploads and replaces an existing
            // object only when x-upsert is 'true'; PUT always replaces; GET or HEAD reads as the
            // caller.
            checkBucketName(second);
            checkObjectName(rest(2));
            if (method == "POST")
                return upload(request, identity.caller(), second, rest(2),
                              request.header("x-upsert") == "true");
            if (method == "PUT")
                return upload(request, identity.caller(), second, rest(2), true);
            if (method == "GET" || method == "HEAD")
                return readObject(request, identity.caller(), second, rest(2));
        }
        // Reached when a route matched but its method did not, such as DELETE on a key.
        throw Failure{400, "405", "method_not_allowed", "Method Not Allowed",
                      QStringLiteral("Method %1 is not allowed here").arg(method)};
    } catch (const Failure& f) {
        return failure(f);
    } catch (const TokenError& refusal) {
        return failure({400, "403", "InvalidJWT", "Unauthorized", refusal.message()});
    } catch (const PgError& e) {
        // Database errors are sorted by SQL state. A unique violation becomes 409, and a
        // permission refusal or a row-level security message becomes 403. A connection-class state
        // (starting with 08) is a real 500, and anything else is a 400 carrying the server's
        // message.
        if (e.sqlState == "23505")
            return failure({400, "409", "KeyAlreadyExists", "Duplicate", "The resource already exists"});
        if (e.sqlState == "42501" || e.message.contains("row-level security", Qt::CaseInsensitive))
            return failure({400, "403", "AccessDenied", "Unauthorized", e.message});
        if (e.sqlState.startsWith("08"))
            return failure(
                {500, "500", "DatabaseError", "Internal Server Error", "The database is unavailable"});
        return failure({400, "400", "DatabaseError", "Bad Request", e.message});
    }
}

ApiResponse StorageApi::upload(const ApiRequest& request, const Caller& caller, const QString& bucket,
                               const QString& name, bool upsert) {
    // Prepared once because several steps below throw them.
    const Failure noFile{400, "400", "InvalidRequest", "Invalid Input", "The multipart body holds no file"};
    const Failure notStored{500, "500", "InternalError", "Internal Server Error", "The object could not be stored"};
    QByteArray contentType = request.header("content-type");
    QByteArray cacheControl = request.header("cache-control");
    // The bytes wait in a file of their own until the row is in: a refused row leaves no file behind and
    // an accepted one never shows a half-written file. A streamed body is there already.
    std::shared_ptr<StagedFile> staged;
    // A streamed request was already read by UploadStream, so its file holds the bytes (only the
    // file part, for a form). The form's own type and cacheControl override the request headers.
    if (request.streamed) {
        const StreamedBody& body = *request.streamed;
        if (body.form) {
            // An incomplete form is treated like one without a file.
            if (!body.formComplete)
                throw noFile;
            contentType = body.formContentType;
            if (!body.formCacheControl.isEmpty())
                cacheControl = body.formCacheControl;
        }
        staged = body.file;
    } else {
        QByteArray bytes = request.body;
        if (contentType.toLower().startsWith("multipart/form-data")) {
            auto file = readMultipart(request.body, contentType);
            if (!file)
                throw noFile;
            bytes = std::move(file->bytes);
            contentType = file->contentType;
            if (!file->cacheControl.isEmpty())
                cacheControl = file->cacheControl;
        }
        // The in-memory body is copied into a staged file too, so both paths end with a file to
        // move into place.
        staged = StagedFile::create(stagingDirectory(), m_config->maxObjectBytes);
        if (!staged)
            throw notStored;
        staged->append(bytes);
        staged->finish();
    }
    // A missing staged file, or one whose writes failed, is reported as a 500.
    if (!staged || staged->failed())
        throw notStored;
    // size counts every byte offered, including those append dropped past the staging limit, so an
    // oversize upload is still caught here.
    const qint64 size = staged->size();
    if (contentType.isEmpty())
        contentType = "application/octet-stream";
    // A bare number is taken as seconds, so '600' becomes 'max-age=600'. No value at all gives
    // 'max-age=3600'.
    if (cacheControl.isEmpty())
        cacheControl = "max-age=3600";
    else if (!cacheControl.contains('='))
        cacheControl = "max-age=" + cacheControl;
    const Failure tooLarge{413, "413", "EntityTooLarge", "Payload too large",
                           "The object exceeded the maximum allowed size"};
    // The service-wide limit is checked first, then the bucket's own limit below.
    if (size > m_config->maxObjectBytes)
        throw tooLarge;

    const auto snapshot = m_schema->current();
    const TableInfo* buckets = snapshot->table("storage", "buckets");
    const TableInfo* objects = snapshot->table("storage", "objects");
    if (!buckets || !objects)
        throw Failure{500, "500", "InternalError", "Internal Server Error", "The storage schema is missing"};

    auto conn = m_pool->acquire();
    // Columns the installed schema lacks are read as typed NULLs, so the query still runs and the
    // matching check below is skipped.
    const QString sizeColumn = buckets->hasColumn("file_size_limit") ? "file_size_limit" : "NULL::bigint";
    const QString mimeColumn =
        buckets->hasColumn("allowed_mime_types") ? "allowed_mime_types" : "NULL::text[]";
    // This lookup runs before the caller's session begins, so an unknown bucket fails without the
    // caller's policies being involved.
    const PgResult found = conn->exec(QStringLiteral("SELECT %1, %2 FROM storage.buckets WHERE id = $1")
                                          .arg(sizeColumn, mimeColumn)
                                          .toUtf8(),
                                      {bucket.toUtf8()});
    if (found.rows() == 0)
        throw Failure{400, "404", "NoSuchBucket", "Bucket not found", "Bucket not found"};
    if (!found.isNull(0, 0) && size > found.value(0, 0).toLongLong())
        throw tooLarge;
    if (!found.isNull(0, 1)) {
        QString literal = found.text(0, 1);
        literal = literal.mid(1, literal.size() - 2);
        QStringList allowed;
        for (QString a : literal.split(',', Qt::SkipEmptyParts))
            allowed << a.remove('"');
        if (!mimeAllowed(QString::fromUtf8(contentType), allowed))
            throw Failure{
                400, "415", "invalid_mime_type", "invalid_mime_type",
                QStringLiteral("mime type %1 is not supported").arg(QString::fromUtf8(contentType))};
    }

    const QString id = QUuid::createUuid().toString(QUuid::WithoutBraces);
    const QString now = QDateTime::currentDateTimeUtc().toString(Qt::ISODateWithMs);
    // The ETag is the quoted MD5 hex of the staged bytes, as StagedFile computed it while writing.
    const QByteArray etag = '"' + staged->md5Hex() + '"';
    const QJsonObject metadata{{"eTag", QString::fromLatin1(etag)},
                               {"size", double(size)},
                               {"mimetype", QString::fromUtf8(contentType)},
                               {"cacheControl", QString::fromUtf8(cacheControl)},
                               {"lastModified", now},
                               {"contentLength", double(size)},
                               {"httpStatusCode", 200}};

    // The first three columns always exist. add appends optional ones only when the table has them
    // and numbers each placeholder after the parameters already pushed. With owner and metadata
    // but no owner_id, they become $4::uuid and $5::jsonb.
    QStringList columns{"id", "bucket_id", "name"};
    QStringList values{"$1::uuid", "$2", "$3"};
    PgParams params{id.toUtf8(), bucket.toUtf8(), name.toUtf8()};
    // An anonymous caller stores NULL owners.
    const QByteArray owner = caller.userId.isEmpty() ? QByteArray() : caller.userId.toUtf8();
    auto add = [&](const QString& column, const QString& cast, const PgParam& value) {
        if (!objects->hasColumn(column))
            return;
        params.push_back(value);
        columns << column;
        values << QStringLiteral("$%1%2").arg(params.size()).arg(cast);
    };
    add("owner", "::uuid", owner.isEmpty() ? PgParam() : PgParam(owner));
    add("owner_id", "", owner.isEmpty() ? PgParam() : PgParam(owner));
    add("metadata", "::jsonb", QJsonDocument(metadata).toJson(QJsonDocument::Compact));
    QString sql = QStringLiteral("INSERT INTO storage.objects (%1) VALUES (%2)")
                      .arg(columns.join(", "), values.join(", "));
    // On conflict, every column after id, bucket_id and name is overwritten, and updated_at is
    // refreshed when it exists.
    if (upsert) {
        QStringList sets;
        for (const QString& c : columns.mid(3))
            sets << QStringLiteral("%1 = EXCLUDED.%1").arg(SqlBuilder::quote(c));
        if (objects->hasColumn("updated_at"))
            sets << "updated_at = now()";
        sql += QStringLiteral(" ON CONFLICT (bucket_id, name) DO UPDATE SET %1").arg(sets.join(", "));
    }

    // The insert runs as the caller, so the row-level policies on storage.objects can refuse it
    // before any file is moved.
    CallerSession::begin(*conn, caller, request, CallerSession::Access::ReadWrite);
    conn->exec(sql.toUtf8(), params);
    // The file moves after the insert but before the commit. A refused insert has already thrown,
    // and the rename replaces any older file in one step.
    if (!staged->moveTo(filePath(bucket, name)))
        throw notStored;
    try {
        conn->execScript("COMMIT");
    } catch (const PgError&) {
        // A failed commit removes the moved file only for a plain insert; after an upsert the file
        // stays on disk.
        if (!upsert)
            QFile::remove(filePath(bucket, name));
        throw;
    }
    return ApiResponse::json(200, QJsonObject{{"Key", bucket + '/' + name}, {"Id", id}});
}

ApiResponse StorageApi::signMany(const ApiRequest& request, const Caller& caller, const QString& bucket) {
    const QJsonDocument doc = QJsonDocument::fromJson(request.body);
    if (!doc.isObject())
        throw Failure{400, "400", "InvalidRequest", "Invalid Input", "The body must be a JSON object"};
    const QJsonObject body = doc.object();
    const QJsonValue expires = body.value("expiresIn");
    // expiresIn must be a whole number of at least 1: 60 passes, while 0 and 1.5 fail.
    if (!expires.isDouble() || expires.toDouble() < 1 ||
        expires.toDouble() != double(qint64(expires.toDouble())))
        throw Failure{400, "400", "InvalidRequest", "Invalid Input",
                      "body/expiresIn must be an integer of at least 1"};
    if (!body.value("paths").isArray())
        throw Failure{400, "400", "InvalidRequest", "Invalid Input",
                      "body must have required property 'paths'"};
    QStringList paths;
    for (const auto& p : body.value("paths").toArray()) {
        if (!p.isString())
            throw Failure{400, "400", "InvalidRequest", "Invalid Input", "body/paths must hold texts"};
        paths << p.toString();
    }
    if (paths.size() > 1000)
        throw Failure{400, "400", "InvalidRequest", "Invalid Input",
                      "At most 1000 paths can be signed at once"};

    // One query, run as the caller, finds which of the paths it can see. A path that is missing or
    // hidden gets its own error entry instead of failing the batch.
    auto conn = m_pool->acquire();
    CallerSession::begin(*conn, caller, request, CallerSession::Access::ReadOnly);
    const PgResult visible =
        conn->exec("SELECT name FROM storage.objects WHERE bucket_id = $1 AND name = ANY($2::text[])",
                   {bucket.toUtf8(), pgTextArray(paths)});
    conn->execScript("COMMIT");
    QSet<QString> names;
    for (int r = 0; r < visible.rows(); ++r)
        names.insert(visible.text(r, 0));
    // Entries follow the order of the request, and a repeated path gets one entry each time.
    QJsonArray out;
    for (const QString& p : paths) {
        if (names.contains(p))
            out.append(QJsonObject{{"error", QJsonValue::Null},
                                   {"path", p},
                                   {"signedURL", QStringLiteral("/object/sign/%1/%2?token=%3")
                                                     .arg(bucket, p,
                                                          QString::fromLatin1(signToken(
                                                              bucket, p, qint64(expires.toDouble()))))}});
        else
            out.append(
                QJsonObject{{"error", "Either the object does not exist or you do not have access to it"},
                            {"path", p},
                            {"signedURL", QJsonValue::Null}});
    }
    return ApiResponse::rawJson(200, QJsonDocument(out).toJson(QJsonDocument::Compact));
}

ApiResponse StorageApi::signOne(const ApiRequest& request, const Caller& caller, const QString& bucket,
                                const QString& name) {
    // A body that is not a JSON object yields an undefined expiresIn and is refused just below.
    const QJsonValue expires = QJsonDocument::fromJson(request.body).object().value("expiresIn");
    if (!expires.isDouble() || expires.toDouble() < 1)
        throw Failure{400, "400", "InvalidRequest", "Invalid Input",
                      "body/expiresIn must be an integer of at least 1"};
    // The existence check runs as the caller, so a key the caller cannot see is reported like a
    // missing one.
    auto conn = m_pool->acquire();
    CallerSession::begin(*conn, caller, request, CallerSession::Access::ReadOnly);
    const PgResult visible = conn->exec("SELECT 1 FROM storage.objects WHERE bucket_id = $1 AND name = $2",
                                        {bucket.toUtf8(), name.toUtf8()});
    conn->execScript("COMMIT");
    if (visible.rows() == 0)
        throw Failure{400, "404", "NoSuchKey", "not_found", "Object not found"};
    return ApiResponse::json(
        200,
        QJsonObject{{"signedURL",
                     QStringLiteral("/object/sign/%1/%2?token=%3")
                         .arg(bucket, name,
                              QString::fromLatin1(signToken(bucket, name, qint64(expires.toDouble()))))}});
}

QByteArray StorageApi::storedMetadata(PgConnection& conn, const QString& bucket, const QString& name) {
    const PgResult found =
        conn.exec("SELECT metadata::text FROM storage.objects WHERE bucket_id = $1 AND name = $2",
                  {bucket.toUtf8(), name.toUtf8()});
    // Zero rows covers both a missing object and one that the connection's session may not see.
    if (found.rows() == 0)
        throw Failure{400, "404", "NoSuchKey", "not_found", "Object not found"};
    return found.value(0, 0);
}

ApiResponse StorageApi::readSigned(const ApiRequest& request, const QString& bucket, const QString& name) {
    // The token alone grants access: no caller session is opened, and the metadata is read on the
    // plain connection.
    const QByteArray token = request.queryValue("token").toUtf8();
    if (token.isEmpty())
        throw Failure{400, "400", "InvalidJWT", "InvalidJWT", "Missing token"};
    QJsonObject claims;
    try {
        claims = Jwt::verify(token, signingKey(), QDateTime::currentSecsSinceEpoch());
    } catch (const TokenError& refusal) {
        // An expired token gets a fixed message; other refusals keep their own.
        throw Failure{400, "400", "InvalidJWT", "InvalidJWT",
                      refusal.expired() ? QStringLiteral("\"exp\" claim timestamp check failed")
                                        : refusal.message()};
    }
    // The url claim must equal the requested bucket and key exactly, so a token for one object
    // cannot read another.
    if (claims.value("url").toString() != bucket + '/' + name)
        throw Failure{400, "400", "InvalidSignature", "InvalidSignature", "Invalid signature"};
    auto conn = m_pool->acquire();
    return serveFile(request, bucket, name, storedMetadata(*conn, bucket, name));
}

ApiResponse StorageApi::readPublic(const ApiRequest& request, const QString& bucket, const QString& name) {
    auto conn = m_pool->acquire();
    const PgResult b = conn->exec("SELECT public FROM storage.buckets WHERE id = $1", {bucket.toUtf8()});
    // Only a bucket whose public column reads 't' can be read this way. A private bucket and an
    // unknown one both look like NoSuchBucket.
    if (b.rows() == 0 || b.value(0, 0) != "t")
        throw Failure{400, "404", "NoSuchBucket", "Bucket not found", "Bucket not found"};
    return serveFile(request, bucket, name, storedMetadata(*conn, bucket, name));
}

ApiResponse StorageApi::readObject(const ApiRequest& request, const Caller& caller, const QString& bucket,
                                   const QString& name) {
    auto conn = m_pool->acquire();
    // Access comes from whether the row is visible to the caller. The session is committed before
    // serveFile reads the file from disk.
    CallerSession::begin(*conn, caller, request, CallerSession::Access::ReadOnly);
    const QByteArray metadata = storedMetadata(*conn, bucket, name);
    conn->execScript("COMMIT");
    return serveFile(request, bucket, name, metadata);
}

ApiResponse StorageApi::serveFile(const ApiRequest& request, const QString& bucket, const QString& name,
                                  const QByteArray& metadataJson) const {
    // A row whose file is gone is reported as NoSuchKey, just like a missing row.
    QFile file(filePath(bucket, name));
    if (!file.open(QIODevice::ReadOnly))
        throw Failure{400, "404", "NoSuchKey", "not_found", "Object not found"};
    const QJsonObject metadata = QJsonDocument::fromJson(metadataJson).object();
    ApiResponse r;
    r.status = 200;
    // HEAD gets the same headers with an empty body.
    r.body = request.method == "HEAD" ? QByteArray() : file.readAll();
    const QString mime = metadata.value("mimetype").toString();
    r.setHeader("Content-Type", mime.isEmpty() ? QByteArray("application/octet-stream") : mime.toUtf8());
    // Without a stored cacheControl, the default is the same max-age=3600 that upload would have
    // stored.
    r.setHeader("Cache-Control", metadata.value("cacheControl").toString("max-age=3600").toUtf8());
    if (metadata.contains("eTag"))
        r.setHeader("ETag", metadata.value("eTag").toString().toUtf8());
    if (metadata.contains("lastModified"))
        r.setHeader("Last-Modified",
                    QDateTime::fromString(metadata.value("lastModified").toString(), Qt::ISODateWithMs)
                        .toString(Qt::RFC2822Date)
                        .toUtf8());
    return r;
}

} // namespace tavrel::service
