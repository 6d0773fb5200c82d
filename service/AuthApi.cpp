/*
 * Serves the email-and-password authentication endpoints over PostgreSQL: sign-up, password and
 * refresh-token grants, reading and updating the signed-in user, and logout. handle routes each
 * request by path and method, and turns every Failure, TokenError and PgError thrown below it into
 * an error response through failure. Argon2id hashing via libsodium runs only while a HashingGate
 * pass is held, and the throttle is checked per address and per account before work is done. Each
 * refresh token is stored only as its SHA-256 hex hash, tied to its session and to the hash of the
 * token it replaced, and is marked revoked once exchanged.
 */
#include "AuthApi.h"

#include "Jwt.h"
#include "PgPool.h"
#include "ServiceConfig.h"

#include <QCryptographicHash>
#include <QDateTime>
#include <QJsonArray>
#include <QJsonDocument>
#include <QRegularExpression>
#include <QThread>
#include <QUuid>

#include <sodium.h>

namespace tavrel::service {

namespace {

// 24 random bytes in unpadded base64url give a 32-character token.
QByteArray randomToken() {
    QByteArray bytes(24, Qt::Uninitialized);
    randombytes_buf(bytes.data(), size_t(bytes.size()));
    return bytes.toBase64(QByteArray::Base64UrlEncoding | QByteArray::OmitTrailingEquals);
}

// Only this 64-character hex digest reaches auth.refresh_tokens, and lookups hash the presented
// token the same way.
QByteArray tokenHash(const QByteArray& token) {
    return QCryptographicHash::hash(token, QCryptographicHash::Sha256).toHex();
}

// Invalid JSON and valid JSON that is not an object, such as an array or a number, both give
// nullopt.
std::optional<QJsonObject> jsonBody(const ApiRequest& request) {
    QJsonParseError error;
    const QJsonDocument doc = QJsonDocument::fromJson(request.body, &error);
    if (error.error != QJsonParseError::NoError || !doc.isObject())
        return std::nullopt;
    return doc.object();
}

// Builds the whole user object inside PostgreSQL and returns it as text, with one email identity
// derived from the user row. A null aud or role reads as 'authenticated', and null metadata reads
// as an empty object.
const QByteArray kUserJsonSql = R"SQL(
SELECT jsonb_build_object(
  'id', u.id, 'aud', coalesce(u.aud, 'authenticated'), 'role', coalesce(u.role, 'authenticated'),
  'email', u.email, 'email_confirmed_at', u.email_confirmed_at, 'phone', '',
  'confirmation_sent_at', u.confirmation_sent_at, 'confirmed_at', u.email_confirmed_at,
  'last_sign_in_at', u.last_sign_in_at,
  'app_metadata', coalesce(u.raw_app_meta_data, '{}'::jsonb),
  'user_metadata', coalesce(u.raw_user_meta_data, '{}'::jsonb),
  'identities', jsonb_build_array(jsonb_build_object(
      'identity_id', u.id, 'id', u.id, 'user_id', u.id, 'provider', 'email', 'email', u.email,
      'identity_data', jsonb_build_object('email', u.email, 'email_verified', u.email_confirmed_at IS NOT NULL,
                                          'phone_verified', false, 'sub', u.id),
      'last_sign_in_at', u.last_sign_in_at, 'created_at', u.created_at, 'updated_at', u.updated_at)),
  'created_at', u.created_at, 'updated_at', u.updated_at, 'is_anonymous', false)::text
FROM auth.users u WHERE u.id = $1
)SQL";

// A positive configured value is used as is; otherwise half the ideal thread count, at least 1.
// For example, 8 threads give 4 and 1 thread gives 1.
int hashingSlots(const ServiceConfig& config) {
    return config.hashConcurrency > 0 ? config.hashConcurrency : std::max(1, QThread::idealThreadCount() / 2);
}

} // namespace

AuthApi::AuthApi(PgPool* pool, const Credentials* credentials, const ServiceConfig* config)
    : m_pool(pool), m_credentials(credentials), m_config(config), m_throttle(config->authLimits),
      m_hashing(hashingSlots(*config), 4 * hashingSlots(*config), std::chrono::seconds(10)) {}

// A refused pass becomes a too-many-requests failure instead of a wait. Callers keep the returned
// pass in a local around the hashing call, so it lasts exactly as long as the hashing.
HashingGate::Pass AuthApi::hashingPass() {
    HashingGate::Pass pass = m_hashing.enter();
    if (!pass)
        throw tooManyRequests();
    return pass;
}

// Interactive limits of libsodium. A nonzero return means the hash could not be computed, which
// becomes a runtime_error, outside the error types that handle maps to responses. The output is a
// NUL-terminated string, copied up to the NUL.
QByteArray AuthApi::hashPassword(const QByteArray& password) {
    char out[crypto_pwhash_STRBYTES];
    if (crypto_pwhash_str_alg(out, password.constData(), quint64(password.size()),
                              crypto_pwhash_OPSLIMIT_INTERACTIVE, crypto_pwhash_MEMLIMIT_INTERACTIVE,
                              crypto_pwhash_ALG_ARGON2ID13) != 0)
        throw std::runtime_error("out of memory while hashing a password");
    return QByteArray(out);
}

// Stored values without the "$argon2" prefix fail at once, without calling libsodium.
bool AuthApi::verifyPassword(const QByteArray& hash, const QByteArray& password) {
    if (!hash.startsWith("$argon2"))
        return false;
    return crypto_pwhash_str_verify(hash.constData(), password.constData(), quint64(password.size())) == 0;
}

// Picks one of two body shapes. With an x-supabase-api-version request header, it returns {"code":
// the string code, "message"} plus a version header. Otherwise it returns {"code": the status
// number, "error_code", "msg"}. For example, an unknown path gives
// {"code":404,"error_code":"not_found","msg":"Not found"}. Both shapes carry x-sb-error-code.
ApiResponse AuthApi::failure(const ApiRequest& request, const Failure& f) {
    ApiResponse r;
    if (!request.header("x-supabase-api-version").isEmpty()) {
        r = ApiResponse::json(f.status, QJsonObject{{"code", f.code}, {"message", f.message}});
        r.setHeader("X-Supabase-Api-Version", "2024-01-01");
    } else {
        r = ApiResponse::json(f.status,
                              QJsonObject{{"code", f.status}, {"error_code", f.code}, {"msg", f.message}});
    }
    r.setHeader("x-sb-error-code", f.code.toUtf8());
    return r;
}

// Every PgError gets the same 500 body whichever endpoint raised it; the SQL state and message go
// only to the log.
ApiResponse AuthApi::handle(const ApiRequest& request, const QString& path, const RequestIdentity& identity) {
    try {
        if (path == "signup" && request.method == "POST")
            return signUp(request);
        if (path == "token" && request.method == "POST")
            return token(request);
        if (path == "user" && request.method == "GET")
            return user(identity);
        if (path == "user" && request.method == "PUT")
            return updateUser(request, identity);
        if (path == "logout" && request.method == "POST")
            return logout(request, identity);
        if (path == "health" && request.method == "GET")
            return ApiResponse::json(
                200, QJsonObject{{"name", "tavrel-service"}, {"description", "authentication"}});
        return failure(request, {404, "not_found", "Not found"});
    } catch (const Failure& f) {
        return failure(request, f);
    } catch (const TokenError& refusal) {
        return failure(request, {403, "bad_jwt",
                                 "invalid JWT: unable to parse or verify signature, " + refusal.message()});
    } catch (const PgError& e) {
        qWarning("auth: database error %s: %s", e.sqlState.constData(), qPrintable(e.message));
        return failure(request, {500, "unexpected_failure", "Database error saving new user"});
    }
}

// Must run on a connection that can see the user row; inside sign-up this is the open transaction
// that has just inserted it.
QJsonObject AuthApi::userJson(PgConnection& conn, const QByteArray& userId) {
    const PgResult result = conn.exec(kUserJsonSql, {userId});
    if (result.rows() == 0)
        throw Failure{404, "user_not_found", "User not found"};
    return QJsonDocument::fromJson(result.value(0, 0)).object();
}

// Expects its caller to have begun a transaction: the new session, the sign-in stamp and the first
// refresh token are committed together by the caller's COMMIT.
QJsonObject AuthApi::startSession(PgConnection& conn, const QByteArray& userId, const ApiRequest& request) {
    const QByteArray sessionId =
        conn.exec("INSERT INTO auth.sessions (id, user_id, created_at, updated_at, aal) "
                  "VALUES (gen_random_uuid(), $1, now(), now(), 'aal1') RETURNING id",
                  {userId})
            .value(0, 0);
    conn.exec("UPDATE auth.users SET last_sign_in_at = now() WHERE id = $1", {userId});
    return issueSession(conn, userId, sessionId, request);
}

QJsonObject AuthApi::issueSession(PgConnection& conn, const QByteArray& userId, const QByteArray& sessionId,
                                  const ApiRequest& request, const QByteArray& parentHash) {
    const QByteArray refresh = randomToken();
    conn.exec(
        "INSERT INTO auth.refresh_tokens (token, session_id, user_id, revoked, parent, created_at, "
        "updated_at) "
        "VALUES ($1, $2, $3, false, $4, now(), now())",
        {tokenHash(refresh), sessionId, userId, parentHash.isEmpty() ? PgParam() : PgParam(parentHash)});
    const QJsonObject user = userJson(conn, userId);
    const qint64 now = QDateTime::currentSecsSinceEpoch();
    const qint64 expiresAt = now + m_config->accessTokenSeconds;
    const QByteArray host = request.header("host");
    const QString issuer = QStringLiteral("%1://%2/auth/v1")
                               .arg(m_config->tlsCertificate.isEmpty() ? "http" : "https",
                                    host.isEmpty() ? QStringLiteral("localhost") : QString::fromUtf8(host));
    const QJsonObject claims{
        {"iss", issuer},
        {"sub", QString::fromUtf8(userId)},
        {"aud", "authenticated"},
        {"exp", double(expiresAt)},
        {"iat", double(now)},
        {"email", user.value("email")},
        {"phone", ""},
        {"app_metadata", user.value("app_metadata")},
        {"user_metadata", user.value("user_metadata")},
        {"role", "authenticated"},
        {"aal", "aal1"},
        {"amr", QJsonArray{QJsonObject{{"method", "password"}, {"timestamp", double(now)}}}},
        {"session_id", QString::fromUtf8(sessionId)},
        {"is_anonymous", false}};
    return QJsonObject{{"access_token", QString::fromLatin1(Jwt::sign(claims, m_credentials->secret()))},
                       {"token_type", "bearer"},
                       {"expires_in", m_config->accessTokenSeconds},
                       {"expires_at", double(expiresAt)},
                       {"refresh_token", QString::fromLatin1(refresh)},
                       {"user", user}};
}

ApiResponse AuthApi::signUp(const ApiRequest& request) {
    const auto body = jsonBody(request);
    if (!body)
        throw Failure{400, "bad_json", "Could not parse request body as JSON"};
    const QString email = body->value("email").toString().trimmed().toLower();
    const QByteArray password = body->value("password").toString().toUtf8();
    const QJsonValue data = body->value("data");
    static const QRegularExpression emailPattern(R"(^[^\s@]+@[^\s@]+\.[^\s@]+$)");
    if (email.isEmpty() || email.size() > 255 || !emailPattern.match(email).hasMatch())
        throw Failure{400, "email_address_invalid", "Unable to validate email address: invalid format"};
    if (password.size() < 6)
        throw Failure{422, "weak_password", "Password should be at least 6 characters."};
    if (password.size() > 1024)
        throw Failure{422, "weak_password", "Password should be at most 1024 characters."};
    if (!data.isUndefined() && !data.isNull() && !data.isObject())
        throw Failure{400, "validation_failed", "data must be an object"};
    if (!m_throttle.admitAddress(AuthThrottle::Action::SignUp, request.remoteAddress) ||
        !m_throttle.accountOpen(AuthThrottle::Action::SignUp, email))
        throw tooManyRequests();
    m_throttle.chargeAccount(AuthThrottle::Action::SignUp, email);

    // The hash is computed before a pooled connection is taken, so no connection is held during
    // hashing.
    const QByteArray hash = [&] {
        const HashingGate::Pass pass = hashingPass();
        return hashPassword(password);
    }();
    auto conn = m_pool->acquire();
    conn->execScript("BEGIN");
    // FOR UPDATE locks an existing row for this email until the transaction ends.
    const PgResult existing =
        conn->exec("SELECT id FROM auth.users WHERE lower(email) = $1 FOR UPDATE", {email.toUtf8()});
    if (existing.rows() > 0) {
        conn->execScript("ROLLBACK");
        // With confirmation on, this returns a user-shaped body with a random id and no
        // identities, so the reply looks like that of a fresh sign-up.
        if (!m_config->confirmEmail)
            throw Failure{422, "user_already_exists", "User already registered"};
        // With confirmation on, an address that is already registered is not revealed.
        const QString fakeId = QUuid::createUuid().toString(QUuid::WithoutBraces);
        const QString now = QDateTime::currentDateTimeUtc().toString(Qt::ISODateWithMs);
        return ApiResponse::json(
            200, QJsonObject{
                     {"id", fakeId},
                     {"aud", "authenticated"},
                     {"role", ""},
                     {"email", email},
                     {"phone", ""},
                     {"confirmation_sent_at", now},
                     {"app_metadata", QJsonObject{{"provider", "email"}, {"providers", QJsonArray{"email"}}}},
                     {"user_metadata", QJsonObject{}},
                     {"identities", QJsonArray{}},
                     {"created_at", now},
                     {"updated_at", now},
                     {"is_anonymous", false}});
    }
    const QByteArray userId = QUuid::createUuid().toString(QUuid::WithoutBraces).toLatin1();
    const QByteArray metadata =
        QJsonDocument(data.isObject() ? data.toObject() : QJsonObject{}).toJson(QJsonDocument::Compact);
    // $4 decides which timestamp is set: with confirmation, confirmation_sent_at is now and
    // email_confirmed_at is NULL; without it, the reverse.
    conn->exec(R"SQL(
INSERT INTO auth.users (id, aud, role, email, encrypted_password, email_confirmed_at, confirmation_sent_at,
                        raw_app_meta_data, raw_user_meta_data, created_at, updated_at)
VALUES ($1, 'authenticated', 'authenticated', $2, $3, CASE WHEN $4 THEN NULL ELSE now() END,
        CASE WHEN $4 THEN now() ELSE NULL END, '{"provider":"email","providers":["email"]}'::jsonb, $5::jsonb, now(), now())
)SQL",
               {userId, email.toUtf8(), hash, m_config->confirmEmail ? "true" : "false", metadata});
    // With confirmation on, the user is returned without a session, and a password grant keeps
    // failing with email_not_confirmed until email_confirmed_at is set.
    if (m_config->confirmEmail) {
        const QJsonObject user = userJson(*conn, userId);
        conn->execScript("COMMIT");
        return ApiResponse::json(200, user);
    }
    const QJsonObject session = startSession(*conn, userId, request);
    conn->execScript("COMMIT");
    return ApiResponse::json(200, session);
}

// The grant type comes from the query string, while the credentials come from the JSON body, which
// both grants require.
ApiResponse AuthApi::token(const ApiRequest& request) {
    const QString grant = request.queryValue("grant_type");
    const auto body = jsonBody(request);
    if (!body)
        throw Failure{400, "bad_json", "Could not parse request body as JSON"};
    if (grant == "password") {
        const QString email = body->value("email").toString().trimmed().toLower();
        const QByteArray password = body->value("password").toString().toUtf8();
        if (email.isEmpty() || password.isEmpty())
            throw Failure{400, "validation_failed",
                          "You must provide either an email or phone number and a password"};
        if (!m_throttle.admitAddress(AuthThrottle::Action::SignIn, request.remoteAddress) ||
            !m_throttle.accountOpen(AuthThrottle::Action::SignIn, email))
            throw tooManyRequests();
        // The connection goes back to the pool while the password is hashed.
        const PgResult found = m_pool->acquire()->exec(
            "SELECT id, encrypted_password, email_confirmed_at IS NOT NULL, "
            "coalesce(banned_until > now(), false) FROM auth.users WHERE lower(email) = $1",
            {email.toUtf8()});
        // When no user matches, the short-circuit skips hashing and no pass is taken.
        const bool verified = found.rows() > 0 && [&] {
            const HashingGate::Pass pass = hashingPass();
            return verifyPassword(found.value(0, 1), password);
        }();
        if (!verified) {
            // Only failed passwords charge the account, so successful sign-ins do not use up its
            // allowance.
            m_throttle.chargeAccount(AuthThrottle::Action::SignIn, email);
            throw Failure{400, "invalid_credentials", "Invalid login credentials"};
        }
        // The confirmation and ban checks come after the password check, so these states are
        // reported only to a caller who gave the right password.
        if (found.value(0, 2) != "t")
            throw Failure{400, "email_not_confirmed", "Email not confirmed"};
        if (found.value(0, 3) == "t")
            throw Failure{400, "user_banned", "User is banned"};
        const QByteArray userId = found.value(0, 0);
        auto conn = m_pool->acquire();
        conn->execScript("BEGIN");
        const QJsonObject session = startSession(*conn, userId, request);
        conn->execScript("COMMIT");
        return ApiResponse::json(200, session);
    }
    if (grant == "refresh_token") {
        const QByteArray refresh = body->value("refresh_token").toString().toUtf8();
        if (refresh.isEmpty())
            throw Failure{400, "validation_failed", "Refresh token is required"};
        if (!m_throttle.admitAddress(AuthThrottle::Action::Refresh, request.remoteAddress))
            throw tooManyRequests();
        auto conn = m_pool->acquire();
        conn->execScript("BEGIN");
        // FOR UPDATE makes two exchanges of the same token run one after the other; the second
        // then finds revoked set and ends the session.
        const PgResult found = conn->exec("SELECT t.session_id, t.user_id, coalesce(t.revoked, false) FROM "
                                          "auth.refresh_tokens t WHERE t.token = $1 FOR UPDATE",
                                          {tokenHash(refresh)});
        if (found.rows() == 0) {
            conn->execScript("ROLLBACK");
            throw Failure{400, "refresh_token_not_found", "Invalid Refresh Token: Refresh Token Not Found"};
        }
        const QByteArray sessionId = found.value(0, 0);
        const QByteArray userId = found.value(0, 1);
        if (!m_throttle.accountOpen(AuthThrottle::Action::Refresh, QString::fromLatin1(userId))) {
            conn->execScript("ROLLBACK"); // the token stays usable once the account may refresh again
            throw tooManyRequests();
        }
        m_throttle.chargeAccount(AuthThrottle::Action::Refresh, QString::fromLatin1(userId));
        if (found.value(0, 2) == "t") {
            // A used token presented again means it leaked: end the whole session.
            conn->exec("DELETE FROM auth.sessions WHERE id = $1", {sessionId});
            // The deletion is committed before throwing, so it stays in effect although the
            // request fails.
            conn->execScript("COMMIT");
            throw Failure{400, "refresh_token_already_used", "Invalid Refresh Token: Already Used"};
        }
        // The old token is revoked, and its hash becomes the parent of the new one, all in the
        // same transaction.
        conn->exec("UPDATE auth.refresh_tokens SET revoked = true, updated_at = now() WHERE token = $1",
                   {tokenHash(refresh)});
        conn->exec("UPDATE auth.sessions SET refreshed_at = now(), updated_at = now() WHERE id = $1",
                   {sessionId});
        const QJsonObject session = issueSession(*conn, userId, sessionId, request, tokenHash(refresh));
        conn->execScript("COMMIT");
        return ApiResponse::json(200, session);
    }
    throw Failure{400, "validation_failed", "unsupported_grant_type"};
}

// A validly signed token is still refused unless both sub and session_id are UUIDs and the session
// row exists for that user. Once logout deletes the session, the tokens issued for it stop working
// here.
Caller AuthApi::requireUser(const RequestIdentity& identity, PgConnection& conn) {
    if (!identity.presented())
        throw Failure{401, "no_authorization", "This endpoint requires a valid Bearer token"};
    const Caller& caller = identity.caller();
    const QString sessionId = caller.claims.value("session_id").toString();
    if (caller.userId.isEmpty() || sessionId.isEmpty())
        throw Failure{403, "bad_jwt", "invalid claim: missing sub claim"};
    if (QUuid::fromString(sessionId).isNull() || QUuid::fromString(caller.userId).isNull())
        throw Failure{403, "bad_jwt", "invalid claim: sub or session_id is not a UUID"};
    const PgResult session = conn.exec("SELECT 1 FROM auth.sessions WHERE id = $1 AND user_id = $2",
                                       {sessionId.toUtf8(), caller.userId.toUtf8()});
    if (session.rows() == 0)
        throw Failure{403, "session_not_found", "Session from session_id claim in JWT does not exist"};
    return caller;
}

ApiResponse AuthApi::user(const RequestIdentity& identity) {
    auto conn = m_pool->acquire();
    const Caller caller = requireUser(identity, *conn);
    return ApiResponse::json(200, userJson(*conn, caller.userId.toUtf8()));
}

// An email equal to the current claim, after trimming and lowering, is accepted and left
// unchanged; any other value is refused.
ApiResponse AuthApi::updateUser(const ApiRequest& request, const RequestIdentity& identity) {
    const auto body = jsonBody(request);
    if (!body)
        throw Failure{400, "bad_json", "Could not parse request body as JSON"};
    auto conn = m_pool->acquire();
    const Caller caller = requireUser(identity, *conn);
    const QByteArray userId = caller.userId.toUtf8();
    if (body->contains("email") &&
        body->value("email").toString().trimmed().toLower() != caller.claims.value("email").toString())
        throw Failure{422, "email_change_unsupported",
                      "Changing the email address is not supported by this service"};
    conn->execScript("BEGIN");
    if (body->contains("data")) {
        if (!body->value("data").isObject())
            throw Failure{400, "validation_failed", "data must be an object"};
        // jsonb || is a shallow merge: {"a":1,"b":2} || {"b":3} gives {"a":1,"b":3}, so keys left
        // out of the request are kept.
        conn->exec("UPDATE auth.users SET raw_user_meta_data = coalesce(raw_user_meta_data, '{}'::jsonb) || "
                   "$2::jsonb, "
                   "updated_at = now() WHERE id = $1",
                   {userId, QJsonDocument(body->value("data").toObject()).toJson(QJsonDocument::Compact)});
    }
    if (body->contains("password")) {
        const QByteArray password = body->value("password").toString().toUtf8();
        if (password.size() < 6)
            throw Failure{422, "weak_password", "Password should be at least 6 characters."};
        // The pass is held until the end of this block, covering the hashing done while building
        // the UPDATE's arguments.
        const HashingGate::Pass pass = hashingPass();
        conn->exec("UPDATE auth.users SET encrypted_password = $2, updated_at = now() WHERE id = $1",
                   {userId, hashPassword(password)});
    }
    const QJsonObject user = userJson(*conn, userId);
    conn->execScript("COMMIT");
    return ApiResponse::json(200, user);
}

// The scope defaults to global. "global" removes every session of the user, "local" only the
// token's own session, and "others" all sessions but the token's own. Any other value is refused
// before anything is deleted.
ApiResponse AuthApi::logout(const ApiRequest& request, const RequestIdentity& identity) {
    auto conn = m_pool->acquire();
    const Caller caller = requireUser(identity, *conn);
    const QString scope = request.hasQuery("scope") ? request.queryValue("scope") : QStringLiteral("global");
    const QByteArray userId = caller.userId.toUtf8();
    const QByteArray sessionId = caller.claims.value("session_id").toString().toUtf8();
    if (scope == "global")
        conn->exec("DELETE FROM auth.sessions WHERE user_id = $1", {userId});
    else if (scope == "local")
        conn->exec("DELETE FROM auth.sessions WHERE id = $1", {sessionId});
    else if (scope == "others")
        conn->exec("DELETE FROM auth.sessions WHERE user_id = $1 AND id <> $2", {userId, sessionId});
    else
        throw Failure{400, "validation_failed", "scope must be global, local or others"};
    return ApiResponse::empty(204);
}

} // namespace tavrel::service
