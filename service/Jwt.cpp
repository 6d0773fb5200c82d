/*
 * Signs and checks HS256 tokens with Qt's HMAC-SHA256 and base64url without padding. verify splits
 * the token on dots and checks the header's alg. It compares the signature in constant time
 * through libsodium before the claims are decoded, then checks exp and nbf against the caller's
 * clock. Each refusal is a TokenError whose reason describe turns into the text for both what()
 * and message().
 */
#include "Jwt.h"

#include <QJsonDocument>
#include <QMessageAuthenticationCode>

#include <sodium.h>

#include <optional>

namespace tavrel::service {

static constexpr auto kBase64Url = QByteArray::Base64UrlEncoding | QByteArray::OmitTrailingEquals;

static QByteArray hmac(const QByteArray& data, const QByteArray& secret) {
    return QMessageAuthenticationCode::hash(data, secret, QCryptographicHash::Sha256);
}

QByteArray Jwt::sign(const QJsonObject& claims, const QByteArray& secret) {
    // The header is a fixed string, so every token signed here starts with the same first part.
    const QByteArray header = QByteArray(R"({"alg":"HS256","typ":"JWT"})").toBase64(kBase64Url);
    const QByteArray body = QJsonDocument(claims).toJson(QJsonDocument::Compact).toBase64(kBase64Url);
    const QByteArray signingInput = header + '.' + body;
    return signingInput + '.' + hmac(signingInput, secret).toBase64(kBase64Url);
}

static std::optional<QJsonObject> decodeObject(const QByteArray& part) {
    // AbortOnBase64DecodingErrors makes any stray character fail the decode rather than be
    // skipped, and the result's bool reports it.
    const auto decoded = QByteArray::fromBase64Encoding(part, QByteArray::Base64UrlEncoding |
                                                                  QByteArray::AbortOnBase64DecodingErrors);
    if (!decoded)
        return std::nullopt;
    QJsonParseError error;
    const auto doc = QJsonDocument::fromJson(decoded.decoded, &error);
    if (error.error != QJsonParseError::NoError || !doc.isObject())
        return std::nullopt;
    return doc.object();
}

QJsonObject Jwt::verify(const QByteArray& token, const QByteArray& secret, qint64 now) {
    using Reason = TokenError::Reason;
    const QList<QByteArray> parts = token.split('.');
    // An empty signature part passes this check but decodes to zero bytes, which never matches the
    // 32-byte HMAC, so it ends as BadSignature.
    if (parts.size() != 3 || parts[0].isEmpty() || parts[1].isEmpty())
        throw TokenError(Reason::Malformed);
    const auto header = decodeObject(parts[0]);
    if (!header)
        throw TokenError(Reason::Malformed);
    if (header->value("alg").toString() != QLatin1String("HS256"))
        throw TokenError(Reason::BadAlgorithm);
    const auto signature = QByteArray::fromBase64Encoding(
        parts[2], QByteArray::Base64UrlEncoding | QByteArray::AbortOnBase64DecodingErrors);
    // The HMAC covers the first two parts exactly as sent, not a re-encoding, and is checked
    // before the claims are parsed.
    const QByteArray expected = hmac(parts[0] + '.' + parts[1], secret);
    if (!signature || signature.decoded.size() != expected.size() ||
        sodium_memcmp(signature.decoded.constData(), expected.constData(), size_t(expected.size())) != 0)
        throw TokenError(Reason::BadSignature);
    const auto claims = decodeObject(parts[1]);
    if (!claims)
        throw TokenError(Reason::Malformed);
    const QJsonValue exp = claims->value("exp");
    if (!exp.isDouble())
        throw TokenError(Reason::MissingExpiry);
    // exp is truncated to whole seconds, and a token whose exp equals now is already expired: exp
    // 100 with now 100 throws Expired.
    if (qint64(exp.toDouble()) <= now)
        throw TokenError(Reason::Expired);
    const QJsonValue nbf = claims->value("nbf");
    // nbf is optional, and a non-numeric one is ignored.
    if (nbf.isDouble() && qint64(nbf.toDouble()) > now)
        throw TokenError(Reason::NotYetValid);
    return *claims;
}

static QString describe(TokenError::Reason reason) {
    using Reason = TokenError::Reason;
    switch (reason) {
    case Reason::Expired:
        return QStringLiteral("JWT expired");
    case Reason::NotYetValid:
        return QStringLiteral("JWT not yet valid");
    case Reason::MissingExpiry:
        return QStringLiteral("JWT has no exp claim");
    case Reason::BadAlgorithm:
        return QStringLiteral("Wrong or unsupported JWT algorithm");
    case Reason::BadSignature:
        return QStringLiteral("JWT signature does not match");
    case Reason::NotBearer:
        return QStringLiteral("Authorization header must be a Bearer token");
    case Reason::RoleNotAllowed:
        return QStringLiteral("JWT role is not allowed");
    case Reason::Malformed:
        break;
    }
    return QStringLiteral("JWT is malformed");
}

TokenError::TokenError(Reason reason)
    : std::runtime_error(describe(reason).toStdString()), m_reason(reason) {}

QString TokenError::message() const {
    return describe(m_reason);
}

} // namespace tavrel::service
