/*
 * Keeps the signed-in profile of this run. start reads the session once and subscribes to auth
 * changes; when the backend is also a ConnectionStatus, it also subscribes to connection-loss and
 * notice feeds. Every answer ends in apply, which stores the profile and emits changed. m_closed
 * is set by close, and so by the destructor; every callback and every resumed coroutine checks it,
 * so answers that arrive later are dropped.
 */
#include "AuthContext.h"

#include "ConnectionStatus.h"

#include <QLoggingCategory>
#include <QPointer>

#include <stdexcept>

namespace tavrel {

namespace {
Q_LOGGING_CATEGORY(lcAuth, "tavrel.auth")
} // namespace

bool isBanned(const Profile& profile) {
    // A ban timestamp that is present but empty does not count as a ban.
    return profile.bannedAt.has_value() && !profile.bannedAt->isEmpty();
}

AuthContext::AuthContext(Backend& backend, QObject* parent) : QObject(parent), m_backend(backend) {}

AuthContext::~AuthContext() {
    close();
}

AuthContext& AuthContext::require(AuthContext* context) {
    if (!context)
        throw std::logic_error("Auth is missing.");
    return *context;
}

void AuthContext::start() {
    if (m_closed)
        return;
    loadSession();
    m_authChanges = m_backend.onAuthChange([this](const std::optional<Profile>& profile) {
        if (!m_closed)
            apply(profile);
    });
    // Backends that are not a ConnectionStatus never report lost updates or notices.
    if (auto* status = dynamic_cast<ConnectionStatus*>(&m_backend)) {
        m_liveUpdates = status->watchLiveUpdatesLost([this](bool lost) {
            // Repeated reports of the same state emit nothing.
            if (m_closed || lost == m_liveUpdatesLost)
                return;
            m_liveUpdatesLost = lost;
            emit connectionChanged();
        });
        m_noticeFeed = status->watchNotices([this](const QString& notice) {
            if (!m_closed)
                addNotice(notice);
        });
    }
}

void AuthContext::addNotice(const QString& notice) {
    // Only texts still queued count as duplicates; after dismissal the same text can be queued
    // again.
    if (notice.isEmpty() || m_notices.contains(notice))
        return;
    m_notices.append(notice);
    emit connectionChanged();
}

void AuthContext::dismissNotice() {
    if (m_notices.isEmpty())
        return;
    m_notices.removeFirst();
    emit connectionChanged();
}

void AuthContext::close() {
    // The flag is set first so a callback already under way sees the context as closed.
    m_closed = true;
    m_authChanges.cancel();
    m_liveUpdates.cancel();
    m_noticeFeed.cancel();
}

QCoro::Task<void> AuthContext::loadSession() {
    // The context may be destroyed while the coroutine waits; the guard is checked after resuming.
    QPointer<AuthContext> self(this);
    std::optional<Profile> profile;
    try {
        profile = co_await m_backend.getSession();
    } catch (const std::exception& error) {
        // A session that cannot be read counts as signed out.
        qCInfo(lcAuth) << "session unavailable:" << error.what();
        profile.reset();
    }
    if (self && !self->m_closed)
        self->apply(profile);
}

QCoro::Task<void> AuthContext::refreshProfile() {
    QPointer<AuthContext> self(this);
    Backend& backend = m_backend;
    std::optional<Profile> profile = co_await backend.getSession();
    if (self && !self->m_closed)
        self->apply(profile);
}

void AuthContext::apply(const std::optional<Profile>& profile) {
    // The first answer always goes through, even an empty one equal to the empty starting value.
    // That way ready turns true and screens learn the person is signed out. Later equal answers
    // emit nothing.
    if (m_ready && profile == m_profile)
        return;
    m_profile = profile;
    m_ready = true;
    emit changed();
}

bool AuthContext::banned() const {
    return m_profile && isBanned(*m_profile);
}

QString AuthContext::profileId() const {
    return m_profile ? m_profile->id : QString();
}

QString AuthContext::displayName() const {
    return m_profile ? m_profile->displayName : QString();
}

QString AuthContext::avatarUrl() const {
    return m_profile ? m_profile->avatarUrl.value_or(QString()) : QString();
}

bool AuthContext::isPlatformAdmin() const {
    return m_profile && m_profile->isPlatformAdmin;
}

void AuthContext::signOut() {
    // The coroutine takes the backend, not this, so it does not reach into the context if the
    // context is destroyed before sign-out finishes. Its task is not kept.
    [](Backend& backend) -> QCoro::Task<void> {
        try {
            co_await backend.signOut();
        } catch (const std::exception& error) {
            qCInfo(lcAuth) << "sign-out failed:" << error.what();
        }
    }(m_backend);
}

} // namespace tavrel
