#pragma once

#include "ApiRequest.h"
#include "Credentials.h"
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
    AuthApi(PgPool* pool, const Credentials* credentials, const ServiceConfig* config)
        : m_pool(pool), m_credentials(credentials), m_config(config) {}

    ApiResponse handle(const ApiRequest& request, const QString& path);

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
    ApiResponse user(const ApiRequest& request);
    ApiResponse updateUser(const ApiRequest& request);
    ApiResponse logout(const ApiRequest& request);

    Caller requireUser(const ApiRequest& request, PgConnection& conn);
    QJsonObject userJson(PgConnection& conn, const QByteArray& userId);
    QJsonObject issueSession(PgConnection& conn, const QByteArray& userId, const QByteArray& sessionId,
                             const ApiRequest& request, const QByteArray& parentHash = {});
    static ApiResponse failure(const ApiRequest& request, const Failure& f);

    PgPool* m_pool;
    const Credentials* m_credentials;
    const ServiceConfig* m_config;
};

} // namespace tavrel::service
