/*
 * Derives the gate state from the auth context. Whenever auth or the route changes, it sends a
 * signed-out visitor on a gated route to "/login" and then announces the change.
 */
#include "SessionGate.h"

#include "AuthContext.h"
#include "Router.h"

namespace tavrel {

// Readiness is checked first, so a profile present before the session is known still shows
// Loading; a ban outranks Main.
SessionGate::State SessionGate::decide(bool ready, const std::optional<Profile>& profile) {
    if (!ready)
        return State::Loading;
    if (!profile)
        return State::SignedOut;
    if (isBanned(*profile))
        return State::Banned;
    return State::Main;
}

QString SessionGate::nameOf(State state) {
    switch (state) {
    case State::Loading:
        return QStringLiteral("loading");
    case State::SignedOut:
        return QStringLiteral("signedOut");
    case State::Banned:
        return QStringLiteral("banned");
    case State::Main:
        return QStringLiteral("main");
    }
    return {};
}

// A reason made only of whitespace counts as none.
QString SessionGate::banMessageFor(const Profile& profile) {
    const QString reason = profile.banReason.value_or(QString()).trimmed();
    return reason.isEmpty() ? QStringLiteral("A moderator banned this account.") : reason;
}

SessionGate::SessionGate(AuthContext& auth, Router& router, QObject* parent)
    : QObject(parent), m_auth(auth), m_router(router) {
    connect(&m_auth, &AuthContext::changed, this, &SessionGate::evaluate);
    connect(&m_router, &Router::changed, this, &SessionGate::evaluate);
    evaluate();
}

SessionGate::State SessionGate::state() const {
    return decide(m_auth.ready(), m_auth.profile());
}

QString SessionGate::banMessage() const {
    return m_auth.profile() ? banMessageFor(*m_auth.profile()) : QString();
}

void SessionGate::evaluate() {
    // Replacing with "/login" re-enters evaluate through Router::changed. Login is not gated, so
    // the nested call only emits changed, and changed is then emitted a second time here.
    if (m_router.gated() && state() == State::SignedOut)
        m_router.replace(QStringLiteral("/login"));
    emit changed();
}

} // namespace tavrel
