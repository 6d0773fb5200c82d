#include "Credentials.h"

#include <QDateTime>
#include <QJsonDocument>

#include <sodium.h>

namespace tavrel::service {

QByteArray Caller::claimsJson() const {
    QJsonObject out = claims;
    if (out.isEmpty())
        out.insert("role", role);
    return QJsonDocument(out).toJson(QJsonDocument::Compact);
}

bool Credentials::isPublishableKey(const QByteArray& key) const {
    return !m_publishableKey.isEmpty() && key.size() == m_publishableKey.size() &&
           sodium_memcmp(key.constData(), m_publishableKey.constData(), size_t(key.size())) == 0;
}

Credentials::KeyCheck Credentials::checkApiKey(const QByteArray& key) const {
    if (key.isEmpty())
        return KeyCheck::Missing;
    QString error;
    return resolveToken(key, &error) ? KeyCheck::Ok : KeyCheck::Invalid;
}

std::optional<Caller> Credentials::resolveToken(const QByteArray& token, QString* error) const {
    if (isPublishableKey(token))
        return Caller{};
    Jwt::Failure failure;
    const auto claims = Jwt::verify(token, m_secret, QDateTime::currentSecsSinceEpoch(), &failure);
    if (!claims) {
        *error = Jwt::describe(failure);
        return std::nullopt;
    }
    Caller caller;
    caller.role = claims->value("role").toString();
    // Only the three API roles may be switched to, whatever a signed token says.
    if (caller.role != "anon" && caller.role != "authenticated" && caller.role != "service_role") {
        *error = QStringLiteral("JWT role is not allowed");
        return std::nullopt;
    }
    caller.claims = *claims;
    caller.userId = claims->value("sub").toString();
    caller.expiresAt = qint64(claims->value("exp").toDouble());
    return caller;
}

std::optional<Caller> Credentials::resolveAuthorization(const QByteArray& header, QString* error,
                                                        bool* expired) const {
    if (expired)
        *expired = false;
    if (header.isEmpty())
        return Caller{};
    if (!header.startsWith("Bearer ") && !header.startsWith("bearer ")) {
        *error = QStringLiteral("Authorization header must be a Bearer token");
        return std::nullopt;
    }
    const auto caller = resolveToken(header.mid(7).trimmed(), error);
    if (!caller && expired)
        *expired = *error == Jwt::describe(Jwt::Failure::Expired);
    return caller;
}

} // namespace tavrel::service
