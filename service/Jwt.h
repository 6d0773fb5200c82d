#pragma once

#include <QByteArray>
#include <QJsonObject>
#include <QString>

#include <stdexcept>

namespace tavrel::service {

// A token the service does not accept, and why. Each API words it in its own dialect.
class TokenError : public std::runtime_error {
public:
    enum class Reason {
        Malformed,
        BadAlgorithm,
        BadSignature,
        Expired,
        NotYetValid,
        MissingExpiry,
        NotBearer,      // an Authorization header that is not "Bearer <token>"
        RoleNotAllowed, // signed, but for a role the service never switches to
    };

    explicit TokenError(Reason reason);
    Reason reason() const { return m_reason; }
    bool expired() const { return m_reason == Reason::Expired; }
    QString message() const;

private:
    Reason m_reason;
};

// HS256 JSON Web Tokens: the access tokens, the API keys and the signed storage URLs.
class Jwt {
public:
    static QByteArray sign(const QJsonObject& claims, const QByteArray& secret);
    // Gives the claims of an HS256 token with a valid signature, an `exp` in the future and an `nbf`
    // (if any) in the past; throws TokenError otherwise.
    static QJsonObject verify(const QByteArray& token, const QByteArray& secret, qint64 nowSeconds);
};

} // namespace tavrel::service
