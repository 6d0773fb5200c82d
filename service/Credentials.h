#pragma once

#include "Jwt.h"

#include <QByteArray>
#include <QJsonObject>
#include <QString>

#include <QHash>

#include <mutex>
#include <variant>

namespace tavrel::service {

// Who a request speaks for: the database role it runs as and the claims its policies read.
struct Caller {
    QString role = QStringLiteral("anon");
    QJsonObject claims;
    QString userId; // `sub`, empty for the anonymous key
    qint64 expiresAt = 0;
    QByteArray claimsText; // the claims as compact JSON, made once for a verified token

    QByteArray claimsJson() const;
};

// The caller of one HTTP request, resolved once from its Authorization header: either who it speaks
// for or why its token was refused. An API that needs a caller asks for it and words a refusal in its
// own dialect; one that does not (sign-up, public files) never looks.
class RequestIdentity {
public:
    explicit RequestIdentity(Caller caller, bool presented)
        : m_result(std::move(caller)), m_presented(presented) {}
    explicit RequestIdentity(TokenError refusal) : m_result(std::move(refusal)), m_presented(true) {}

    // Throws the TokenError when the header named a token the service does not accept.
    const Caller& caller() const;
    // Whether the request carried an Authorization header at all (none means the anonymous role).
    bool presented() const { return m_presented; }

private:
    std::variant<Caller, TokenError> m_result;
    bool m_presented;
};

class Credentials {
public:
    Credentials(QByteArray secret, QByteArray publishableKey)
        : m_secret(std::move(secret)), m_publishableKey(std::move(publishableKey)) {}

    enum class KeyCheck { Ok, Missing, Invalid };
    // The project key a client presents in `apikey`: the publishable key or a JWT signed by this service.
    KeyCheck checkApiKey(const QByteArray& key) const;

    // Resolves a bearer token (the publishable key, an API-key JWT or a user access token); throws
    // TokenError when it is forged, expired or names a role this service does not grant.
    Caller resolveToken(const QByteArray& token) const;
    // From an `Authorization` header value; no header at all means the anonymous role.
    RequestIdentity identify(const QByteArray& authorizationHeader) const;

    const QByteArray& secret() const { return m_secret; }

private:
    bool isPublishableKey(const QByteArray& key) const;
    Caller verify(const QByteArray& token) const;
    QByteArray m_secret;
    QByteArray m_publishableKey;
    // Tokens already verified, until they expire: the same bytes need no second HMAC and JSON parse.
    mutable std::mutex m_verifiedMutex;
    mutable QHash<QByteArray, Caller> m_verified;
};

} // namespace tavrel::service
