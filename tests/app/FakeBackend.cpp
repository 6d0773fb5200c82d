/*
 * Answers a fake backend's session and sign-in calls from fields a test sets, recording each call
 * before doing anything else. getSession, and the submit step shared by signUp and signIn, can
 * wait on the released signal until the test calls release. A set refusal makes signUp and signIn
 * throw before any session is stored. A sign-up, sign-in or sign-out that succeeds stores the new
 * session state and then announces it to every listener registered through onAuthChange.
 */
#include "FakeBackend.h"

#include <QCoroSignal>

namespace tavrel::test {

Profile makeProfile(const QString& id, const QString& name, const std::optional<QString>& bannedAt,
                    const std::optional<QString>& banReason) {
    Profile profile;
    profile.id = id;
    profile.displayName = name;
    profile.bannedAt = bannedAt;
    profile.banReason = banReason;
    profile.createdAt = QStringLiteral("2026-01-01T00:00:00.000Z");
    return profile;
}

// The call is counted before any wait, so a test can see a held request arrive; failSession is
// read only after the release.
QCoro::Task<std::optional<Profile>> FakeBackend::getSession() {
    ++sessionCalls;
    if (holdSession)
        co_await qCoro(this, &FakeBackend::released);
    if (failSession)
        throw BackendError(QStringLiteral("The session could not be read."));
    co_return session;
}

Subscription FakeBackend::onAuthChange(std::function<void(const std::optional<Profile>&)> callback) {
    const int id = m_nextListener++;
    m_listeners.insert(id, std::move(callback));
    // The returned Subscription's action removes only this id, and ids come from a counter that
    // only grows.
    return Subscription([this, id] { m_listeners.remove(id); });
}

void FakeBackend::announce(const std::optional<Profile>& profile) {
    // A copy is iterated so that a listener may unsubscribe, removing itself from m_listeners,
    // while the announcement runs.
    const auto listeners = m_listeners;
    for (const auto& listener : listeners)
        listener(profile);
}

QCoro::Task<void> FakeBackend::submitted() {
    if (holdSubmit)
        co_await qCoro(this, &FakeBackend::released);
    if (refusal)
        throw BackendError(*refusal);
}

QCoro::Task<void> FakeBackend::signUp(SignUpRequest request) {
    signUps.append(request);
    co_await submitted();
    session = makeProfile(QStringLiteral("new-account"), request.displayName);
    announce(session);
}

QCoro::Task<void> FakeBackend::signIn(QString email, QString password) {
    signIns.append({email, password});
    co_await submitted();
    session = makeProfile(QStringLiteral("existing-account"), QStringLiteral("Returning"));
    announce(session);
}

QCoro::Task<void> FakeBackend::signOut() {
    ++signOuts;
    session.reset();
    announce(std::nullopt);
    co_return;
}

} // namespace tavrel::test
