/*
 * Turns an `apikey` value or an Authorization header into a Caller. identify strips a "Bearer " or
 * "bearer " prefix and passes the token to resolveToken. resolveToken answers the publishable key
 * with a default Caller and otherwise serves a token from a mutex-guarded cache of verified
 * tokens, verifying and caching it on a miss. checkApiKey goes through the same path and reports
 * any TokenError only as Invalid. RequestIdentity holds either the Caller or the refusal, and
 * throws the refusal only when caller() is asked for.
 */
#include "Credentials.h"

#include <QDateTime>
#include <QJsonDocument>

#include <sodium.h>

namespace tavrel::service {

// Verified tokens carry their claims text ready-made; a default Caller has no claims, so it yields
// a one-field object naming its role.
QByteArray Caller::claimsJson() const {
    if (!claimsText.isEmpty())
        return claimsText;
    QJsonObject out = claims;
    if (out.isEmpty())
        out.insert("role", role);
    return QJsonDocument(out).toJson(QJsonDocument::Compact);
}

const Caller& RequestIdentity::caller() const {
    if (const auto* refusal = std::get_if<TokenError>(&m_result))
        throw *refusal;
    return std::get<Caller>(m_result);
}

bool Credentials::isPublishableKey(const QByteArray& key) const {
    // The size check comes first because sodium_memcmp compares a fixed length, and it takes the
    // same time however many leading bytes match; with no publishable key set, no token counts as
    // it.
    return !m_publishableKey.isEmpty() && key.size() == m_publishableKey.size() &&
           sodium_memcmp(key.constData(), m_publishableKey.constData(), size_t(key.size())) == 0;
}

Credentials::KeyCheck Credentials::checkApiKey(const QByteArray& key) const {
    if (key.isEmpty())
        return KeyCheck::Missing;
    try {
        resolveToken(key);
        return KeyCheck::Ok;
    } catch (const TokenError&) {
        return KeyCheck::Invalid;
    }
}

namespace {
// Past this many distinct tokens the cache starts again; each entry is a few hundred bytes.
constexpr qsizetype kMaxVerified = 20000;
} // namespace

Caller Credentials::resolveToken(const QByteArray& token) const {
    if (isPublishableKey(token))
        return Caller{};
    const qint64 now = QDateTime::currentSecsSinceEpoch();
    {
        std::lock_guard lock(m_verifiedMutex);
        const auto it = m_verified.constFind(token);
        if (it != m_verified.cend()) {
            // An entry whose expiry has passed is erased and the token is verified afresh below.
            if (it->expiresAt > now)
                return *it;
            m_verified.erase(it);
        }
    }
    // Verification runs outside the lock, so two threads may verify the same token at once; the
    // later insert just overwrites the earlier.
    Caller caller = verify(token);
    std::lock_guard lock(m_verifiedMutex);
    // The whole cache is dropped rather than one entry evicted.
    if (m_verified.size() >= kMaxVerified)
        m_verified.clear();
    m_verified.insert(token, caller);
    return caller;
}

Caller Credentials::verify(const QByteArray& token) const {
    const QJsonObject claims = Jwt::verify(token, m_secret, QDateTime::currentSecsSinceEpoch());
    Caller caller;
    caller.role = claims.value("role").toString();
    // Only the three API roles may be switched to, whatever a signed token says.
    if (caller.role != "anon" && caller.role != "authenticated" && caller.role != "service_role")
        throw TokenError(TokenError::Reason::RoleNotAllowed);
    caller.claims = claims;
    caller.userId = claims.value("sub").toString();
    // A token without `exp` gets 0 here, so its cache entry is never fresh and it is verified on
    // every request.
    caller.expiresAt = qint64(claims.value("exp").toDouble());
    caller.claimsText = QJsonDocument(claims).toJson(QJsonDocument::Compact);
    return caller;
}

RequestIdentity Credentials::identify(const QByteArray& header) const {
    // No header is the anonymous caller with presented() false; a non-Bearer scheme is a refusal
    // that still counts as presented.
    if (header.isEmpty())
        return RequestIdentity(Caller{}, false);
    if (!header.startsWith("Bearer ") && !header.startsWith("bearer "))
        return RequestIdentity(TokenError(TokenError::Reason::NotBearer));
    try {
        // 7 is the length of "Bearer ".
        return RequestIdentity(resolveToken(header.mid(7).trimmed()), true);
    } catch (const TokenError& refusal) {
        return RequestIdentity(refusal);
    }
}

} // namespace tavrel::service
