#include "Jwt.h"

#include <QJsonDocument>
#include <QMessageAuthenticationCode>

#include <sodium.h>

namespace tavrel::service {

static constexpr auto kBase64Url = QByteArray::Base64UrlEncoding | QByteArray::OmitTrailingEquals;

static QByteArray hmac(const QByteArray& data, const QByteArray& secret) {
    return QMessageAuthenticationCode::hash(data, secret, QCryptographicHash::Sha256);
}

QByteArray Jwt::sign(const QJsonObject& claims, const QByteArray& secret) {
    const QByteArray header = QByteArray(R"({"alg":"HS256","typ":"JWT"})").toBase64(kBase64Url);
    const QByteArray body = QJsonDocument(claims).toJson(QJsonDocument::Compact).toBase64(kBase64Url);
    const QByteArray signingInput = header + '.' + body;
    return signingInput + '.' + hmac(signingInput, secret).toBase64(kBase64Url);
}

static std::optional<QJsonObject> decodeObject(const QByteArray& part) {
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

std::optional<QJsonObject> Jwt::verify(const QByteArray& token, const QByteArray& secret, qint64 now,
                                       Failure* failure) {
    Failure ignored;
    Failure& result = failure ? *failure : ignored;
    result = Failure::Malformed;
    const QList<QByteArray> parts = token.split('.');
    if (parts.size() != 3 || parts[0].isEmpty() || parts[1].isEmpty())
        return std::nullopt;
    const auto header = decodeObject(parts[0]);
    if (!header)
        return std::nullopt;
    if (header->value("alg").toString() != QLatin1String("HS256")) {
        result = Failure::BadAlgorithm;
        return std::nullopt;
    }
    const auto signature = QByteArray::fromBase64Encoding(
        parts[2], QByteArray::Base64UrlEncoding | QByteArray::AbortOnBase64DecodingErrors);
    const QByteArray expected = hmac(parts[0] + '.' + parts[1], secret);
    if (!signature || signature.decoded.size() != expected.size() ||
        sodium_memcmp(signature.decoded.constData(), expected.constData(), size_t(expected.size())) != 0) {
        result = Failure::BadSignature;
        return std::nullopt;
    }
    auto claims = decodeObject(parts[1]);
    if (!claims)
        return std::nullopt;
    const QJsonValue exp = claims->value("exp");
    if (!exp.isDouble()) {
        result = Failure::MissingExpiry;
        return std::nullopt;
    }
    if (qint64(exp.toDouble()) <= now) {
        result = Failure::Expired;
        return std::nullopt;
    }
    const QJsonValue nbf = claims->value("nbf");
    if (nbf.isDouble() && qint64(nbf.toDouble()) > now) {
        result = Failure::NotYetValid;
        return std::nullopt;
    }
    result = Failure::None;
    return claims;
}

QString Jwt::describe(Failure failure) {
    switch (failure) {
    case Failure::None:
        return {};
    case Failure::Expired:
        return QStringLiteral("JWT expired");
    case Failure::NotYetValid:
        return QStringLiteral("JWT not yet valid");
    case Failure::MissingExpiry:
        return QStringLiteral("JWT has no exp claim");
    case Failure::BadAlgorithm:
        return QStringLiteral("Wrong or unsupported JWT algorithm");
    case Failure::BadSignature:
        return QStringLiteral("JWT signature does not match");
    case Failure::Malformed:
        break;
    }
    return QStringLiteral("JWT is malformed");
}

} // namespace tavrel::service
