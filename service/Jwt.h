#pragma once

#include <QByteArray>
#include <QJsonObject>
#include <QString>

#include <optional>

namespace tavrel::service {

// HS256 JSON Web Tokens: the access tokens, the API keys and the signed storage URLs.
class Jwt {
public:
    enum class Failure { None, Malformed, BadAlgorithm, BadSignature, Expired, NotYetValid, MissingExpiry };

    static QByteArray sign(const QJsonObject& claims, const QByteArray& secret);
    // Accepts only HS256 with a valid signature, an `exp` in the future and an `nbf` (if any) in the past.
    static std::optional<QJsonObject> verify(const QByteArray& token, const QByteArray& secret,
                                             qint64 nowSeconds, Failure* failure = nullptr);
    static QString describe(Failure failure);
};

} // namespace tavrel::service
