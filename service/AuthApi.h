#pragma once

#include "ApiRequest.h"
#include "AuthThrottle.h"
#include "Credentials.h"
#include "HashingGate.h"
#include "PgConnection.h"

#include <QJsonObject>

namespace tavrel::service {

class PgConnection;
class PgPool;
struct ServiceConfig;

// Accounts and sessions (/auth/v1), in GoTrue's dialect: sign-up, password and refresh-token grants,
// the current user and sign-out. Passwords are argon2id hashes; refresh tokens are kept only as
// SHA-256 hashes and are single-use.
class AuthApi {
public:
    AuthApi(PgPool* pool, const Credentials* credentials, const ServiceConfig* config);

    ApiResponse handle(const ApiRequest& request, const QString& path, const RequestIdentity& identity);

    static QByteArray hashPassword(const QByteArray& password);
    static bool verifyPassword(const QByteArray& hash, const QByteArray& password);

private:
    struct Failure {
        int status;
        QString code;
        QString message;
    };

    ApiResponse signUp(const ApiRequest& request);
    ApiResponse token(const ApiRequest& request);
    ApiResponse user(const RequestIdentity& identity);
    ApiResponse updateUser(const ApiRequest& request, const RequestIdentity& identity);
    ApiResponse logout(const ApiRequest& request, const RequestIdentity& identity);

    Caller requireUser(const RequestIdentity& identity, PgConnection& conn);
    QJsonObject userJson(PgConnection& conn, const QByteArray& userId);
    // A new session of a signed-in account, inside the caller's open transaction: recorded, stamped
    // as the account's last sign-in, and answered with its first tokens.
    QJsonObject startSession(PgConnection& conn, const QByteArray& userId, const ApiRequest& request);
    QJsonObject issueSession(PgConnection& conn, const QByteArray& userId, const QByteArray& sessionId,
                             const ApiRequest& request, const QByteArray& parentHash = {});
    static ApiResponse failure(const ApiRequest& request, const Failure& f);
    static Failure tooManyRequests() {
        return {429, "over_request_rate_limit", "Request rate limit reached"};
    }
    // A pass to hash a password now; a 429 when too many hashes are running or waiting.
    HashingGate::Pass hashingPass();

    PgPool* m_pool;
    const Credentials* m_credentials;
    const ServiceConfig* m_config;
    AuthThrottle m_throttle;
    HashingGate m_hashing;
};

} // namespace tavrel::service
