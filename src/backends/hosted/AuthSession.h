#pragma once

// The signed-in state the authentication service hands out: the user, the access token that
// authorises requests and the refresh token that gets the next one.

#include <QJsonObject>
#include <QString>

#include <optional>

namespace tavrel::hosted {

struct AuthUser {
    QString id;
    QString email;
    QJsonObject metadata; // the user metadata given at sign-up

    static std::optional<AuthUser> fromJson(const QJsonObject& json);
    QJsonObject toJson() const;
};

struct AuthSession {
    QString accessToken;
    QString refreshToken;
    qint64 expiresAt = 0; // seconds since 1970
    AuthUser user;

    // An answer counts as a session only with an access token, a refresh token, a lifetime and a user.
    static std::optional<AuthSession> fromJson(const QJsonObject& json, qint64 nowSeconds);
    QJsonObject toJson() const;
};

enum class AuthEvent { InitialSession, SignedIn, SignedOut, TokenRefreshed };

} // namespace tavrel::hosted
