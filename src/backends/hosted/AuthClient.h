#pragma once

// The project's authentication service: sign-up, password sign-in, global sign-out and the current
// user, with the session kept in the credential store between runs and its access token refreshed
// before it expires (one refresh in flight at a time). Session changes reach every registered
// listener; a registration first hears the state at start.

#include "AuthSession.h"
#include "ListenerRegistry.h"
#include "ServiceFailure.h"
#include "ServiceOptions.h"
#include "Subscription.h"

#include <QCoroTask>
#include <QJsonObject>
#include <QObject>
#include <QTimer>

#include <functional>
#include <memory>
#include <optional>

namespace tavrel::hosted {

class CredentialStore;
class HttpTransport;

// The answer of a sign-up or sign-in: a session (signed in), only a user (sign-up waiting for an
// e-mail confirmation), or a failure.
struct AuthAnswer {
    std::optional<AuthSession> session;
    std::optional<AuthUser> user;
    std::optional<ServiceFailure> error;
};

struct UserAnswer {
    std::optional<AuthUser> user;
    std::optional<ServiceFailure> error;
};

class AuthClient : public QObject {
    Q_OBJECT

public:
    using Listener = std::function<void(AuthEvent, const std::optional<AuthSession>&)>;

    // The store may be null (the session then lasts for this run); it must outlive this client.
    AuthClient(const ServiceOptions& options, HttpTransport& http, CredentialStore* store,
               QObject* parent = nullptr);
    ~AuthClient() override;

    // The session, once the kept one has been read; an expired access token is refreshed first.
    // Failures are not reported: the answer is then nothing.
    QCoro::Task<std::optional<AuthSession>> session();
    // The token that authorises a request now: the session's (refreshed first when it is about to
    // expire) or the project key while nobody is signed in.
    QCoro::Task<QString> accessToken();
    // The token in hand, without waiting.
    QString currentAccessToken() const;
    const std::optional<AuthSession>& currentSession() const { return m_session; }

    // Asks the service who the session belongs to.
    QCoro::Task<UserAnswer> user();
    QCoro::Task<AuthAnswer> signUp(QString email, QString password, QJsonObject metadata);
    QCoro::Task<AuthAnswer> signInWithPassword(QString email, QString password);
    // Ends every session of the account and forgets the kept one. A service that no longer knows
    // the session counts as signed out.
    QCoro::Task<std::optional<ServiceFailure>> signOut();
    // Gets a new access token now. Overlapping calls share one request. False when the session is
    // gone or could not be refreshed.
    QCoro::Task<bool> refreshSession();

    Subscription onAuthStateChange(Listener listener);
    // Called once per run when the session cannot be kept between runs.
    Subscription onNotice(std::function<void(const QString&)> listener);

    // The sentence for a person whose session cannot be kept.
    static QString sessionNotKeptNotice();

signals:
    void started();
    void refreshFinished();

private:
    struct Listeners {
        quint64 nextId = 1;
        ListenerRegistry<AuthEvent, std::optional<AuthSession>> auth;
        ListenerRegistry<QString> notices;
    };

    QCoro::Task<void> start();
    QCoro::Task<void> waitUntilStarted();
    QCoro::Task<AuthAnswer> requestSession(QByteArray path, QJsonObject body);
    // Replaces the session, keeps it, schedules its refresh and tells the listeners.
    void setSession(std::optional<AuthSession> session, AuthEvent event);
    void scheduleRefresh();
    QCoro::Task<void> keepSession();
    void tellNotice(const QString& notice);
    QUrl authUrl(const QString& path) const;
    QList<std::pair<QByteArray, QByteArray>> headers(const QString& bearer) const;
    bool expiresSoon(const AuthSession& session) const;

    ServiceOptions m_options;
    HttpTransport& m_http;
    CredentialStore* m_store;
    std::optional<AuthSession> m_session;
    std::shared_ptr<Listeners> m_listeners = std::make_shared<Listeners>();
    bool m_started = false;
    bool m_refreshing = false;
    bool m_lastRefreshOk = false;
    int m_refreshFailures = 0;
    bool m_keeping = false;
    bool m_keepAgain = false;
    bool m_noticeGiven = false;
    std::optional<QString> m_pendingNotice;
    QTimer m_refreshTimer;
};

} // namespace tavrel::hosted
