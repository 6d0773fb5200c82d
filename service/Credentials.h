#pragma once

#include "Jwt.h"

#include <QByteArray>
#include <QJsonObject>
#include <QString>

#include <optional>

namespace tavrel::service {

// Who a request speaks for: the database role it runs as and the claims its policies read.
struct Caller {
    QString role = QStringLiteral("anon");
    QJsonObject claims;
    QString userId; // `sub`, empty for the anonymous key
    qint64 expiresAt = 0;

    QByteArray claimsJson() const;
};

class Credentials {
public:
    Credentials(QByteArray secret, QByteArray publishableKey)
        : m_secret(std::move(secret)), m_publishableKey(std::move(publishableKey)) {}

    enum class KeyCheck { Ok, Missing, Invalid };
    // The project key a client presents in `apikey`: the publishable key or a JWT signed by this service.
    KeyCheck checkApiKey(const QByteArray& key) const;

    // Resolves a bearer token (the publishable key, an API-key JWT or a user access token). Gives
    // nothing and sets `error` when the token is forged, expired or names a role this service does
    // not grant.
    std::optional<Caller> resolveToken(const QByteArray& token, QString* error) const;
    // From an `Authorization` header value; no header at all means the anonymous role.
    std::optional<Caller> resolveAuthorization(const QByteArray& header, QString* error,
                                               bool* expired = nullptr) const;

    const QByteArray& secret() const { return m_secret; }

private:
    bool isPublishableKey(const QByteArray& key) const;
    QByteArray m_secret;
    QByteArray m_publishableKey;
};

} // namespace tavrel::service
