#pragma once

// The session of this run: the one backend, the signed-in profile (or none) and whether the first
// answer about the session has arrived. Every screen reaches data only through its backend.

#include "Backend.h"

#include <QCoroTask>
#include <QObject>
#include <QString>
#include <QStringList>
#include <QtQml/qqmlregistration.h>

#include <optional>

namespace tavrel {

class AuthContext : public QObject {
    Q_OBJECT
    QML_ELEMENT
    QML_UNCREATABLE("provided by the program")
    Q_PROPERTY(bool ready READ ready NOTIFY changed)
    Q_PROPERTY(bool signedIn READ signedIn NOTIFY changed)
    Q_PROPERTY(bool banned READ banned NOTIFY changed)
    Q_PROPERTY(QString profileId READ profileId NOTIFY changed)
    Q_PROPERTY(QString displayName READ displayName NOTIFY changed)
    Q_PROPERTY(QString avatarUrl READ avatarUrl NOTIFY changed)
    Q_PROPERTY(bool isPlatformAdmin READ isPlatformAdmin NOTIFY changed)
    Q_PROPERTY(QString mode READ mode CONSTANT)
    // Live updates (new messages, the voice roster) stopped arriving: the connection dropped.
    Q_PROPERTY(bool liveUpdatesLost READ liveUpdatesLost NOTIFY connectionChanged)
    // A sentence to show the person once, until dismissed; empty when there is none.
    Q_PROPERTY(QString notice READ notice NOTIFY connectionChanged)

public:
    // The backend must outlive this context.
    explicit AuthContext(Backend& backend, QObject* parent = nullptr);
    ~AuthContext() override;

    // Asking for the context where none was provided is a programming error.
    static AuthContext& require(AuthContext* context);

    // Asks for the session and registers for auth changes, without waiting between the two;
    // whichever answer arrives last stands.
    void start();
    // Stops listening; answers that arrive afterwards are ignored.
    void close();

    // Asks for the session again and stores the answer. A failure reaches the caller and leaves the
    // profile as it was.
    QCoro::Task<void> refreshProfile();

    Backend& backend() const { return m_backend; }
    const std::optional<Profile>& profile() const { return m_profile; }
    bool ready() const { return m_ready; }
    bool signedIn() const { return m_profile.has_value(); }
    bool banned() const;
    QString profileId() const;
    QString displayName() const;
    QString avatarUrl() const;
    bool isPlatformAdmin() const;
    QString mode() const { return modeText(m_backend.mode()); }

    bool liveUpdatesLost() const { return m_liveUpdatesLost; }
    QString notice() const { return m_notices.isEmpty() ? QString() : m_notices.first(); }

    // Queues a sentence to show the person (once, however often it is given).
    void addNotice(const QString& notice);

    // Signs out; a failure is ignored (the screen stays as it is).
    Q_INVOKABLE void signOut();
    // The shown notice has been read: the next one, if any, takes its place.
    Q_INVOKABLE void dismissNotice();

signals:
    void changed();
    void connectionChanged();

private:
    QCoro::Task<void> loadSession();
    void apply(const std::optional<Profile>& profile);

    Backend& m_backend;
    std::optional<Profile> m_profile;
    bool m_ready = false;
    bool m_closed = false;
    Subscription m_authChanges;
    Subscription m_liveUpdates;
    Subscription m_noticeFeed;
    bool m_liveUpdatesLost = false;
    QStringList m_notices;
};

// True when the profile carries a ban.
bool isBanned(const Profile& profile);

} // namespace tavrel
