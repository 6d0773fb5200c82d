/*
 * Rate-limits sign-in, sign-up and refresh attempts with token buckets, one per address or account
 * key, all held in one hash under one mutex. A bucket is made full on first use and refilled
 * lazily on each lookup, in proportion to the time since its last one. Address checks take a token
 * as they admit, while account checks are split so a caller can ask accountOpen before hashing and
 * call chargeAccount only for attempts that count. The map is swept of refilled buckets only when
 * it outgrows a threshold that doubles with its size.
 */
#include "AuthThrottle.h"

#include <QElapsedTimer>

#include <algorithm>

namespace tavrel::service {

namespace {

// The prefix keeps each action's account buckets apart; Refresh breaks out to the final return, so
// every path returns a prefix.
const char* actionName(AuthThrottle::Action action) {
    switch (action) {
    case AuthThrottle::Action::SignIn:
        return "sign-in:";
    case AuthThrottle::Action::SignUp:
        return "sign-up:";
    case AuthThrottle::Action::Refresh:
        break;
    }
    return "refresh:";
}

// An IPv6 client usually holds a whole /64, so that is what one address means here.
QByteArray addressKey(const QHostAddress& address) {
    bool isV4 = false;
    const quint32 v4 = address.toIPv4Address(&isV4);
    if (isV4)
        return QHostAddress(v4).toString().toLatin1();
    Q_IPV6ADDR bytes = address.toIPv6Address();
    // Zeroing the interface half groups a /64, e.g. 2001:db8::1 and 2001:db8::ffff both become
    // "2001:db8::/64"; an IPv4 address keeps its whole address.
    std::fill(bytes.c + 8, bytes.c + 16, quint8(0));
    return QHostAddress(bytes).toString().toLatin1() + "/64";
}

constexpr int kPruneAbove = 4096;

} // namespace

AuthThrottle::AuthThrottle(AuthLimits limits, Clock clock) : m_limits(limits), m_clock(std::move(clock)) {
    if (!m_clock) {
        auto started = std::make_shared<QElapsedTimer>();
        started->start();
        m_clock = [started] { return started->elapsed(); };
    }
}

void AuthThrottle::refill(Bucket& b, int capacity, qint64 now) const {
    // Refill rate is capacity per window, e.g. 30 per 300 s is 0.0001 tokens/ms, one per 10 s: an
    // empty bucket idle for 50 s holds 5, capped at 30.
    const double perMs = double(capacity) / (double(m_limits.windowSeconds) * 1000.0);
    b.tokens = std::min(double(capacity), b.tokens + double(now - b.updatedMs) * perMs);
    b.updatedMs = now;
}

AuthThrottle::Bucket& AuthThrottle::bucket(const QByteArray& key, int capacity, qint64 now) {
    auto it = m_buckets.find(key);
    if (it == m_buckets.end()) {
        // With 5000 live buckets after a sweep, the next sweep waits until 10000; it never drops
        // below kPruneAbove.
        if (m_buckets.size() >= m_pruneAt) {
            prune(now);
            // A flood of fresh addresses costs one sweep per doubling, not one per attempt.
            m_pruneAt = std::max<qsizetype>(kPruneAbove, m_buckets.size() * 2);
        }
        // A new key starts full, so refill adds nothing at once because updatedMs equals now.
        it = m_buckets.insert(key, Bucket{double(capacity), now});
    }
    refill(*it, capacity, now);
    return *it;
}

// Forgets buckets that have filled up again: they hold no memory of anything that matters.
void AuthThrottle::prune(qint64 now) {
    const double windowMs = double(m_limits.windowSeconds) * 1000.0;
    for (auto it = m_buckets.begin(); it != m_buckets.end();) {
        // A bucket idle for a whole window has refilled to capacity, so erasing it and later
        // recreating it full changes nothing.
        if (double(now - it->updatedMs) >= windowMs)
            it = m_buckets.erase(it);
        else
            ++it;
    }
}

bool AuthThrottle::admitAddress(Action action, const QHostAddress& address) {
    const bool refresh = action == Action::Refresh;
    const int capacity = refresh ? m_limits.refreshesPerAddress : m_limits.signInsPerAddress;
    const QByteArray key = (refresh ? "address-refresh:" : "address-password:") + addressKey(address);
    std::lock_guard lock(m_mutex);
    Bucket& b = bucket(key, capacity, m_clock());
    // Only a whole token admits; fractions refill until they add up to one.
    if (b.tokens < 1.0)
        return false;
    b.tokens -= 1.0;
    return true;
}

bool AuthThrottle::accountOpen(Action action, const QString& account) {
    std::lock_guard lock(m_mutex);
    return bucket(actionName(action) + account.toUtf8(), accountCapacity(), m_clock()).tokens >= 1.0;
}

void AuthThrottle::chargeAccount(Action action, const QString& account) {
    std::lock_guard lock(m_mutex);
    // There is no floor: charging a bucket below one token leaves it negative, so it takes longer
    // to reopen.
    bucket(actionName(action) + account.toUtf8(), accountCapacity(), m_clock()).tokens -= 1.0;
}

} // namespace tavrel::service
