/*
 * Talks to the project's authentication service over HttpTransport and owns the single session.
 * start, run from the constructor, reads the kept session from the credential store and refreshes
 * it when it is near expiry, then emits started; session, accessToken and signOut wait for that.
 * Every session change goes through setSession, which reschedules the refresh timer, writes the
 * session out through keepSession and, once started, tells the auth listeners. The listeners live
 * in a shared block, so a Subscription that outlives the client can still unregister without
 * touching it.
 */
#include "AuthClient.h"

#include "BackendError.h"
#include "CredentialStore.h"
#include "HttpTransport.h"

#include <QCoroSignal>
#include <QDateTime>
#include <QJsonDocument>
#include <QLoggingCategory>
#include <QPointer>

#include <algorithm>

namespace tavrel::hosted {

namespace {

Q_LOGGING_CATEGORY(lcAuth, "tavrel.hosted.auth")

// A request made this close to the token's end refreshes it first, whatever the refresh margin.
constexpr qint64 kRequestMarginSeconds = 10;
// Upper bound of the retry delay after failed refreshes; the doubling series passes it at the
// eighth failure (200 << 8 is 51200 ms).
constexpr int kLongestRetryMs = 30000;

qint64 nowSeconds() {
    return QDateTime::currentSecsSinceEpoch();
}

// A body that is not a JSON object gives an empty object here, not an error.
QJsonObject jsonObject(const QByteArray& body) {
    return QJsonDocument::fromJson(body).object();
}

} // namespace

// The timer is single-shot because scheduleRefresh sets a fresh delay after each change. start
// runs from here, so reading the kept session begins as soon as the client exists.
AuthClient::AuthClient(const ServiceOptions& options, HttpTransport& http, CredentialStore* store,
                       QObject* parent)
    : QObject(parent), m_options(options), m_http(http), m_store(store) {
    m_refreshTimer.setSingleShot(true);
    connect(&m_refreshTimer, &QTimer::timeout, this, [this] { refreshSession(); });
    start();
}

AuthClient::~AuthClient() = default;

QString AuthClient::sessionNotKeptNotice() {
    return QStringLiteral("This computer has no credential store, so TavrelChat cannot keep you signed in: "
                          "you will need to log in again next time.");
}

// Stripping the trailing slash keeps a base that ends in a slash from producing two slashes before
// auth.
QUrl AuthClient::authUrl(const QString& path) const {
    QString base = m_options.url.toString(QUrl::StripTrailingSlash);
    return QUrl(base + QStringLiteral("/auth/v1/") + path);
}

// Each auth request carries the project key headers with the given bearer, plus an API version
// header and a JSON content type.
QList<std::pair<QByteArray, QByteArray>> AuthClient::headers(const QString& bearer) const {
    QList<std::pair<QByteArray, QByteArray>> headers = projectHeaders(m_options.key, bearer);
    headers.emplaceBack("X-Supabase-Api-Version", "2024-01-01");
    headers.emplaceBack("Content-Type", "application/json;charset=UTF-8");
    return headers;
}

// Example: a token expiring 9 s from now counts as soon (9 < 10); one expiring 10 s from now does
// not.
bool AuthClient::expiresSoon(const AuthSession& session) const {
    return session.expiresAt - nowSeconds() < kRequestMarginSeconds;
}

QCoro::Task<void> AuthClient::start() {
    QPointer<AuthClient> self(this);
    std::optional<AuthSession> kept;
    if (m_store && !m_options.sessionName.isEmpty()) {
        CredentialStore* store = m_store;
        const QString name = m_options.sessionName;
        try {
            // store and name are local copies, so nothing is read through this after the await. A
            // store that cannot be read is logged, and the client starts signed out.
            const std::optional<QByteArray> secret = co_await store->read(name);
            if (secret)
                kept = AuthSession::fromJson(QJsonDocument::fromJson(*secret).object(), nowSeconds());
        } catch (const CredentialStoreError& error) {
            qCInfo(lcAuth) << "the kept session cannot be read:" << error.what();
        }
        if (!self)
            co_return;
    }
    // setSession is not used here, so the kept session is not written back. A refresh made below
    // tells nobody yet because m_started is false; the listeners hear the result once, as
    // InitialSession.
    m_session = kept;
    if (m_session && expiresSoon(*m_session)) {
        co_await refreshSession();
        if (!self)
            co_return;
    }
    m_started = true;
    scheduleRefresh();
    emit started();
    m_listeners->auth.notify(AuthEvent::InitialSession, m_session);
}

// Returns at once after start has finished; otherwise it resumes on started, which only start
// emits.
QCoro::Task<void> AuthClient::waitUntilStarted() {
    if (!m_started)
        co_await qCoro(this, &AuthClient::started);
}

QCoro::Task<std::optional<AuthSession>> AuthClient::session() {
    QPointer<AuthClient> self(this);
    co_await waitUntilStarted();
    if (!self || !m_session)
        co_return std::nullopt;
    // A refresh that fails answers nothing rather than the stale session.
    if (expiresSoon(*m_session)) {
        const bool refreshed = co_await refreshSession();
        if (!self || !refreshed)
            co_return std::nullopt;
    }
    // A copy: QCoro's co_return moves from any non-const lvalue it is given, members included.
    std::optional<AuthSession> session = m_session;
    co_return session;
}

QCoro::Task<QString> AuthClient::accessToken() {
    QPointer<AuthClient> self(this);
    const QString key = m_options.key;
    co_await waitUntilStarted();
    // If the client went away while waiting, the project key copied before the await is the
    // answer.
    if (!self)
        co_return key;
    if (m_session && expiresSoon(*m_session)) {
        co_await refreshSession();
        if (!self)
            co_return key;
    }
    // Whatever session remains after the refresh attempt decides the token: after a refused
    // refresh it is the project key; after a network failure it is the old token.
    co_return currentAccessToken();
}

QString AuthClient::currentAccessToken() const {
    return m_session ? m_session->accessToken : m_options.key;
}

// Posts with the project key as bearer. A transport or HTTP failure returns at once; otherwise the
// answer holds a session when the body parses as one, else only a user, else an error carrying the
// response status.
QCoro::Task<AuthAnswer> AuthClient::requestSession(QByteArray path, QJsonObject body) {
    QPointer<AuthClient> self(this);
    HttpRequest request;
    request.method = "POST";
    request.url = authUrl(QString::fromUtf8(path));
    request.headers = headers(m_options.key);
    request.body = QJsonDocument(body).toJson(QJsonDocument::Compact);
    AuthAnswer answer;
    const HttpResponse response = co_await m_http.send(std::move(request));
    answer.error = response.failure();
    if (answer.error)
        co_return answer;
    const QJsonObject json = jsonObject(response.body);
    answer.session = AuthSession::fromJson(json, nowSeconds());
    answer.user = answer.session ? std::optional<AuthUser>(answer.session->user) : AuthUser::fromJson(json);
    if (!answer.user) {
        ServiceFailure failure;
        failure.status = response.status;
        failure.message = QStringLiteral("The authentication service gave an answer without a user.");
        answer.error = failure;
    }
    co_return answer;
}

QCoro::Task<AuthAnswer> AuthClient::signUp(QString email, QString password, QJsonObject metadata) {
    QPointer<AuthClient> self(this);
    const QJsonObject body{{QStringLiteral("email"), email},
                           {QStringLiteral("password"), password},
                           {QStringLiteral("data"), metadata}};
    AuthAnswer answer = co_await requestSession("signup", body);
    // An answer with only a user, with confirmation pending, is no error and leaves the current
    // session alone.
    if (self && answer.session)
        setSession(answer.session, AuthEvent::SignedIn);
    co_return answer;
}

QCoro::Task<AuthAnswer> AuthClient::signInWithPassword(QString email, QString password) {
    QPointer<AuthClient> self(this);
    const QJsonObject body{{QStringLiteral("email"), email}, {QStringLiteral("password"), password}};
    AuthAnswer answer = co_await requestSession("token?grant_type=password", body);
    if (!self)
        co_return answer;
    // Sign-in must produce a session: an answer with only a user becomes an error with status 0.
    if (answer.session)
        setSession(answer.session, AuthEvent::SignedIn);
    else if (!answer.error)
        answer.error =
            ServiceFailure{QStringLiteral("The authentication service gave no session."), {}, 0, false};
    co_return answer;
}

QCoro::Task<std::optional<ServiceFailure>> AuthClient::signOut() {
    QPointer<AuthClient> self(this);
    co_await waitUntilStarted();
    if (!self || !m_session) {
        if (self && m_session)
            setSession(std::nullopt, AuthEvent::SignedOut);
        co_return std::nullopt;
    }
    // accessToken may refresh first, so the logout goes out with a current token.
    const QString token = co_await accessToken();
    if (!self)
        co_return std::nullopt;
    HttpRequest request;
    request.method = "POST";
    request.url = authUrl(QStringLiteral("logout?scope=global"));
    request.headers = headers(token);
    const HttpResponse response = co_await m_http.send(std::move(request));
    if (!self)
        co_return std::nullopt;
    // A session the service no longer knows is over all the same.
    const bool over =
        response.ok() || response.status == 401 || response.status == 403 || response.status == 404;
    // Any other failure is returned and the session is kept, so the person stays signed in.
    if (!over)
        co_return response.failure();
    if (m_session)
        setSession(std::nullopt, AuthEvent::SignedOut);
    co_return std::nullopt;
}

QCoro::Task<UserAnswer> AuthClient::user() {
    QPointer<AuthClient> self(this);
    UserAnswer answer;
    const QString token = co_await accessToken();
    // accessToken answers the project key when nobody is signed in, so a missing session is
    // reported as session_missing without asking the service.
    if (!self || !m_session) {
        answer.error = ServiceFailure{QStringLiteral("Auth session missing!"),
                                      QStringLiteral("session_missing"), 401, false};
        co_return answer;
    }
    // The refresh token identifies the session across the await. session_not_found signs out only
    // if the session was not replaced meanwhile.
    const QString sessionToken = m_session->refreshToken;
    HttpRequest request;
    request.url = authUrl(QStringLiteral("user"));
    request.headers = headers(token);
    // No body is set for this request, so the JSON content type is dropped.
    request.headers.removeIf([](const auto& header) { return header.first == "Content-Type"; });
    const HttpResponse response = co_await m_http.send(std::move(request));
    answer.error = response.failure();
    if (answer.error) {
        // The session was ended elsewhere.
        if (self && answer.error->code == QStringLiteral("session_not_found") && m_session &&
            m_session->refreshToken == sessionToken)
            setSession(std::nullopt, AuthEvent::SignedOut);
        co_return answer;
    }
    answer.user = AuthUser::fromJson(jsonObject(response.body));
    if (!answer.user)
        answer.error =
            ServiceFailure{QStringLiteral("The authentication service gave no user."), {}, 200, false};
    co_return answer;
}

QCoro::Task<bool> AuthClient::refreshSession() {
    QPointer<AuthClient> self(this);
    if (!m_session)
        co_return false;
    // A second caller joins the refresh in flight and takes its result from m_lastRefreshOk once
    // refreshFinished is emitted.
    if (m_refreshing) {
        co_await qCoro(this, &AuthClient::refreshFinished);
        co_return self&& m_lastRefreshOk;
    }
    m_refreshing = true;
    // Stopping the timer keeps it from starting another refresh while this one is out.
    m_refreshTimer.stop();
    const QString refreshToken = m_session->refreshToken;
    const QJsonObject body{{QStringLiteral("refresh_token"), refreshToken}};
    AuthAnswer answer = co_await requestSession("token?grant_type=refresh_token", body);
    if (!self)
        co_return false;

    bool refreshed = false;
    // sameSession is false when a sign-in or sign-out replaced the session while the request was
    // out. The answer is then ignored, and success means only that a session exists now.
    const bool sameSession = m_session && m_session->refreshToken == refreshToken;
    if (answer.session && sameSession) {
        m_refreshFailures = 0;
        refreshed = true;
        setSession(answer.session, AuthEvent::TokenRefreshed);
    } else if (sameSession && answer.error && (answer.error->network || answer.error->status >= 500)) {
        // Try again soon; the session stays until the service refuses it.
        ++m_refreshFailures;
        qCInfo(lcAuth) << "refresh failed, will retry:" << answer.error->message;
        scheduleRefresh();
    } else if (sameSession) {
        qCInfo(lcAuth) << "refresh refused, signing out:"
                       << (answer.error ? answer.error->message : QStringLiteral("no session"));
        m_refreshFailures = 0;
        setSession(std::nullopt, AuthEvent::SignedOut);
    } else {
        refreshed = m_session.has_value();
    }
    // Cleared before refreshFinished, so waiting callers read the final result and a new refresh
    // can begin.
    m_refreshing = false;
    m_lastRefreshOk = refreshed;
    emit refreshFinished();
    co_return refreshed;
}

void AuthClient::setSession(std::optional<AuthSession> session, AuthEvent event) {
    m_session = std::move(session);
    // Without a session the failure count starts again from zero, so the next session gets the
    // normal schedule.
    if (!m_session)
        m_refreshFailures = 0;
    scheduleRefresh();
    keepSession();
    // Before start has finished nobody is told; start announces the state itself.
    if (m_started)
        m_listeners->auth.notify(event, m_session);
}

void AuthClient::scheduleRefresh() {
    if (!m_session || m_refreshing) {
        m_refreshTimer.stop();
        return;
    }
    qint64 delayMs = 0;
    // After failures the delay doubles from 200 ms: one failure waits 400 ms, three wait 1600 ms,
    // and from the eighth on the 30 s cap applies.
    if (m_refreshFailures > 0) {
        delayMs = std::min<qint64>(kLongestRetryMs, 200LL << std::min(m_refreshFailures, 8));
    } else {
        const qint64 margin = qint64(m_options.refreshMargin.count());
        const qint64 remaining = m_session->expiresAt - nowSeconds();
        // Otherwise the timer fires margin seconds before expiry: 3600 s left with a 60 s margin
        // gives 3 540 000 ms.
        delayMs = (remaining - margin) * 1000;
        // Never refresh in a tight loop: a margin longer than the token's life waits a second.
        if (remaining > 0)
            delayMs = std::max<qint64>(delayMs, 1000);
    }
    // A token already expired gives a negative delay, clamped to 0 so the timer fires at once. The
    // one-day bound keeps the value within int.
    m_refreshTimer.start(int(std::clamp<qint64>(delayMs, 0, 24LL * 3600 * 1000)));
}

QCoro::Task<void> AuthClient::keepSession() {
    // Without a store or a session name, a session can last only this run, and the person is told
    // once through the notice.
    if (!m_store || m_options.sessionName.isEmpty()) {
        if (m_session)
            tellNotice(sessionNotKeptNotice());
        co_return;
    }
    // Writes are serialised. A change during a write sets m_keepAgain, and the loop then writes
    // the session as it is by then, so a quick sign-in followed by sign-out ends with a removal.
    if (m_keeping) {
        m_keepAgain = true;
        co_return;
    }
    QPointer<AuthClient> self(this);
    CredentialStore* store = m_store;
    const QString name = m_options.sessionName;
    m_keeping = true;
    do {
        m_keepAgain = false;
        // A copy, because m_session may change while the write is awaited.
        const std::optional<AuthSession> session = m_session;
        try {
            if (session) {
                QByteArray secret = QJsonDocument(session->toJson()).toJson(QJsonDocument::Compact);
                co_await store->write(name, std::move(secret));
            } else {
                co_await store->remove(name);
            }
        } catch (const CredentialStoreError& error) {
            qCInfo(lcAuth) << "the session cannot be kept:" << error.what();
            if (self && session)
                self->tellNotice(sessionNotKeptNotice());
        }
        if (!self)
            co_return;
    } while (m_keepAgain);
    m_keeping = false;
}

void AuthClient::tellNotice(const QString& notice) {
    // Only the first notice of a run is given. With no listener yet, it is held for the next
    // onNotice.
    if (m_noticeGiven)
        return;
    m_noticeGiven = true;
    if (m_listeners->notices.empty())
        m_pendingNotice = notice;
    else
        m_listeners->notices.notify(notice);
}

Subscription AuthClient::onAuthStateChange(Listener listener) {
    const quint64 id = m_listeners->nextId++;
    std::weak_ptr<Listeners> weak = m_listeners;
    if (m_started) {
        // The current state, on a later turn, as if it had just been read.
        QMetaObject::invokeMethod(
            this,
            [this, id, listener] {
                // The contains check drops the delivery for a subscription cancelled before it
                // ran. A listener added before start finishes hears InitialSession from start
                // instead.
                if (m_listeners->auth.contains(id))
                    listener(AuthEvent::InitialSession, m_session);
            },
            Qt::QueuedConnection);
    }
    m_listeners->auth.add(id, std::move(listener));
    // The subscription holds only a weak pointer, so cancelling it after the client is gone does
    // nothing.
    return Subscription([weak, id] {
        if (auto listeners = weak.lock())
            listeners->auth.remove(id);
    });
}

Subscription AuthClient::onNotice(std::function<void(const QString&)> listener) {
    const quint64 id = m_listeners->nextId++;
    m_listeners->notices.add(id, listener);
    // A held notice goes to this listener alone, on a later turn, and is then forgotten.
    if (m_pendingNotice) {
        const QString notice = *std::exchange(m_pendingNotice, std::nullopt);
        QMetaObject::invokeMethod(
            this, [listener, notice] { listener(notice); }, Qt::QueuedConnection);
    }
    std::weak_ptr<Listeners> weak = m_listeners;
    return Subscription([weak, id] {
        if (auto listeners = weak.lock())
            listeners->notices.remove(id);
    });
}

} // namespace tavrel::hosted
