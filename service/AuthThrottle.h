#pragma once

#include <QByteArray>
#include <QHash>
#include <QHostAddress>
#include <QString>

#include <functional>
#include <mutex>

namespace tavrel::service {

// How often the password and token endpoints may be used, per client address and per account, within
// one window. Each limit is a bucket that holds that many attempts and fills again over the window.
struct AuthLimits {
    int windowSeconds = 300;
    int signInsPerAddress = 30; // password sign-ins and sign-ups together
    int refreshesPerAddress = 150;
    // Failed sign-ins, sign-ups and refreshes of one account. Above the per-address limit, so that one
    // address guessing cannot lock the owner out; it stops guessing spread over many addresses.
    int attemptsPerAccount = 60;
};

// Refuses sign-in, sign-up and refresh attempts beyond the limits before any password is hashed, so a
// flood costs next to nothing. Thread-safe.
class AuthThrottle {
public:
    enum class Action { SignIn, SignUp, Refresh };
    using Clock = std::function<qint64()>; // milliseconds, never going back

    explicit AuthThrottle(AuthLimits limits, Clock clock = {});

    // Takes one attempt from the address's bucket; false when it is empty.
    bool admitAddress(Action action, const QHostAddress& address);
    // Whether the account has an attempt left, without taking one (the attempt may still succeed).
    bool accountOpen(Action action, const QString& account);
    // Takes one attempt from the account's bucket: a failed sign-in, a sign-up, a refresh.
    void chargeAccount(Action action, const QString& account);

private:
    struct Bucket {
        double tokens;
        qint64 updatedMs;
    };
    Bucket& bucket(const QByteArray& key, int capacity, qint64 now);
    void refill(Bucket& b, int capacity, qint64 now) const;
    void prune(qint64 now);
    int accountCapacity() const { return m_limits.attemptsPerAccount; }

    AuthLimits m_limits;
    Clock m_clock;
    std::mutex m_mutex;
    QHash<QByteArray, Bucket> m_buckets;
    qsizetype m_pruneAt = 4096;
};

} // namespace tavrel::service
