/*
 * Converts the authentication service's JSON answers into AuthUser and AuthSession values and
 * back. AuthSession::fromJson reads the nested user through AuthUser::fromJson and turns a
 * relative lifetime into an absolute expiry. toJson always writes expires_at, so a session that is
 * saved and read again keeps its first expiry instead of counting from the new time.
 */
#include "AuthSession.h"

namespace tavrel::hosted {

std::optional<AuthUser> AuthUser::fromJson(const QJsonObject& json) {
    const QString id = json.value(QStringLiteral("id")).toString();
    // A missing or non-string id reads as empty, and without an id there is no user.
    if (id.isEmpty())
        return std::nullopt;
    AuthUser user;
    user.id = id;
    user.email = json.value(QStringLiteral("email")).toString();
    user.metadata = json.value(QStringLiteral("user_metadata")).toObject();
    return user;
}

QJsonObject AuthUser::toJson() const {
    return QJsonObject{{QStringLiteral("id"), id},
                       {QStringLiteral("email"), email},
                       {QStringLiteral("user_metadata"), metadata}};
}

std::optional<AuthSession> AuthSession::fromJson(const QJsonObject& json, qint64 nowSeconds) {
    const QString access = json.value(QStringLiteral("access_token")).toString();
    const QString refresh = json.value(QStringLiteral("refresh_token")).toString();
    const QJsonValue expiresIn = json.value(QStringLiteral("expires_in"));
    const QJsonValue expiresAt = json.value(QStringLiteral("expires_at"));
    // A missing "user" reads as an empty object, which has no id and so rejects the whole session.
    const auto user = AuthUser::fromJson(json.value(QStringLiteral("user")).toObject());
    // The lifetime must be a JSON number in at least one of the two fields.
    if (access.isEmpty() || refresh.isEmpty() || !user || (!expiresIn.isDouble() && !expiresAt.isDouble()))
        return std::nullopt;
    AuthSession session;
    session.accessToken = access;
    session.refreshToken = refresh;
    // An absolute expires_at wins; otherwise the lifetime counts from nowSeconds, e.g. nowSeconds
    // 1000 and expires_in 3600 give 4600, with any fraction cut off.
    session.expiresAt =
        expiresAt.isDouble() ? qint64(expiresAt.toDouble()) : nowSeconds + qint64(expiresIn.toDouble());
    session.user = *user;
    return session;
}

QJsonObject AuthSession::toJson() const {
    return QJsonObject{{QStringLiteral("access_token"), accessToken},
                       {QStringLiteral("refresh_token"), refreshToken},
                       {QStringLiteral("expires_at"), double(expiresAt)},
                       {QStringLiteral("user"), user.toJson()}};
}

} // namespace tavrel::hosted
