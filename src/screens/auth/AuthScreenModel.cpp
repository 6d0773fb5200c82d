/*
 * Backs the QML sign-in and sign-up form, holding the typed fields, the two confirmations, the
 * working flag, the error line and a single field hint. componentComplete runs start once, which
 * connects the router, the auth session and the theme settings to this model; from then on
 * keepJoinCode stores an invite code from the address and leaveWhenSignedIn sends a signed-in,
 * unbanned person to "/". submit fetches the backend and router, checks canSubmit and validate,
 * sets working, and starts the run coroutine. run calls signUp or signIn, then clears working,
 * emits finished and, on success, replaces the route with "/". Every failure reaches the view as
 * text in errorText through showFailure and setState.
 */
#include "AuthScreenModel.h"

#include "AppContext.h"
#include "AuthContext.h"
#include "CommunityRules.h"
#include "FailureOf.h"
#include "FriendlyError.h"
#include "Router.h"
#include "SessionStore.h"
#include "ThemeSettings.h"

#include <QLoggingCategory>
#include <QPointer>
#include <QQmlInfo>
#include <QRegularExpression>
#include <QVariantMap>

namespace tavrel {

namespace {
Q_LOGGING_CATEGORY(lcAuthScreen, "tavrel.screens.auth")
} // namespace

// The host part needs no dot, so "a@b" matches while "a@b." and "a@-b" do not. Each host label is
// one to 63 characters and cannot start or end with "-". The expression is static, so it is
// compiled once and reused on every call.
bool AuthScreenModel::looksLikeEmail(const QString& text) {
    // The valid e-mail address of HTML forms: a local part, "@", and dot-separated host labels.
    static const QRegularExpression pattern(
        QStringLiteral("^[a-zA-Z0-9.!#$%&'*+/=?^_`{|}~-]+@[a-zA-Z0-9](?:[a-zA-Z0-9-]{0,61}[a-zA-Z0-9])?"
                       "(?:\\.[a-zA-Z0-9](?:[a-zA-Z0-9-]{0,61}[a-zA-Z0-9])?)*$"));
    return pattern.match(text).hasMatch();
}

AuthScreenModel::AuthScreenModel(QObject* parent) : QObject(parent) {}

AuthScreenModel::~AuthScreenModel() = default;

void AuthScreenModel::setApp(AppContext* app) {
    // choiceChanged is emitted as well because choice() is read through the app, and
    // showPreviewNote is tied to appChanged.
    if (app == m_app)
        return;
    m_app = app;
    emit appChanged();
    emit choiceChanged();
}

void AuthScreenModel::setMode(const QString& mode) {
    // Any value other than exactly "signup" becomes "login", so "Signup" or "" both give login. A
    // real switch clears the field hint and the error but keeps the working flag, and stateChanged
    // is emitted because canSubmit and submitLabel depend on the mode.
    const QString next = mode == QLatin1String("signup") ? QStringLiteral("signup") : QStringLiteral("login");
    if (next == m_mode)
        return;
    m_mode = next;
    setHint({}, {});
    setState({}, m_working);
    emit modeChanged();
    emit stateChanged();
}

void AuthScreenModel::setDisplayName(const QString& value) {
    if (value == m_displayName)
        return;
    m_displayName = value;
    emit fieldsChanged();
}

void AuthScreenModel::setEmail(const QString& value) {
    if (value == m_email)
        return;
    m_email = value;
    emit fieldsChanged();
}

void AuthScreenModel::setPassword(const QString& value) {
    if (value == m_password)
        return;
    m_password = value;
    emit fieldsChanged();
}

// stateChanged is also emitted because canSubmit reads this flag.
void AuthScreenModel::setAgeConfirmed(bool value) {
    if (value == m_ageConfirmed)
        return;
    m_ageConfirmed = value;
    emit fieldsChanged();
    emit stateChanged();
}

// stateChanged is also emitted because canSubmit reads this flag.
void AuthScreenModel::setRulesAccepted(bool value) {
    if (value == m_rulesAccepted)
        return;
    m_rulesAccepted = value;
    emit fieldsChanged();
    emit stateChanged();
}

// A running submission blocks everything. Login needs nothing more, while sign-up needs both
// confirmations ticked.
bool AuthScreenModel::canSubmit() const {
    if (m_working)
        return false;
    return !signup() || (m_ageConfirmed && m_rulesAccepted);
}

QString AuthScreenModel::heading() const {
    return signup() ? QStringLiteral("Create your account") : QStringLiteral("Log in");
}

QString AuthScreenModel::submitLabel() const {
    if (m_working)
        return QStringLiteral("Working…");
    return signup() ? QStringLiteral("Create account") : QStringLiteral("Log in");
}

QString AuthScreenModel::switchPrompt() const {
    return signup() ? QStringLiteral("Already have an account?") : QStringLiteral("New here?");
}

QString AuthScreenModel::switchLinkText() const {
    return signup() ? QStringLiteral("Log in") : QStringLiteral("Create an account");
}

QString AuthScreenModel::switchTarget() const {
    return signup() ? QStringLiteral("/login") : QStringLiteral("/signup");
}

QString AuthScreenModel::passwordAutofill() const {
    return signup() ? QStringLiteral("new-password") : QStringLiteral("current-password");
}

// This is false while no app is set.
bool AuthScreenModel::showPreviewNote() const {
    return m_app && !m_app->hostedConfigured();
}

QString AuthScreenModel::choice() const {
    // This is empty while there is no app or no theme settings object.
    return m_app && m_app->themeSettingsObject() ? m_app->themeSettingsObject()->choice() : QString();
}

QString AuthScreenModel::rulesIntro() const {
    return communityRulesIntro();
}

QVariantList AuthScreenModel::rules() const {
    QVariantList list;
    int number = 0;
    for (const CommunityRule& rule : communityRules()) {
        // The pre-increment numbers the rules from 1 in list order.
        list.append(QVariantMap{{QStringLiteral("number"), ++number},
                                {QStringLiteral("title"), rule.title},
                                {QStringLiteral("body"), rule.body}});
    }
    return list;
}

void AuthScreenModel::componentComplete() {
    // A throw from start is turned into text, warned about at the QML element and shown in
    // errorText, not propagated out of the QML engine.
    const std::optional<QString> failure = failureOf([this] { start(); });
    if (failure)
        qmlWarning(this) << *failure;
    showFailure(failure);
}

// Later calls are ignored. m_started is set only after the app and its three parts are obtained,
// so a throw leaves the model unstarted and a later call can try again.
void AuthScreenModel::start() {
    if (m_started)
        return;
    if (!m_app)
        throw std::logic_error("Auth is missing.");
    AuthContext& auth = m_app->auth();
    Router& router = m_app->router();
    ThemeSettings& settings = m_app->themeSettings();
    m_started = true;
    connect(&router, &Router::changed, this, &AuthScreenModel::keepJoinCode);
    connect(&auth, &AuthContext::changed, this, &AuthScreenModel::leaveWhenSignedIn);
    connect(&settings, &ThemeSettings::choiceChanged, this, &AuthScreenModel::choiceChanged);
    // The code is kept first, so a person sent on to "/" still finds it there.
    keepJoinCode();
    leaveWhenSignedIn();
}

// This only acts on the login and sign-up routes. m_lastJoinSeen starts empty, so even an empty
// first code is recorded. A repeated code, such as ?join=abc seen again on a later router change,
// is not stored twice. An empty code is remembered but writes nothing to the session store.
void AuthScreenModel::keepJoinCode() {
    Router& router = m_app->router();
    if (router.route() != QLatin1String("login") && router.route() != QLatin1String("signup"))
        return;
    const QString code = router.query().value(QStringLiteral("join")).toString();
    if (m_lastJoinSeen == code)
        return;
    m_lastJoinSeen = code;
    if (!code.isEmpty())
        m_app->sessionStore().set(SessionStore::joinKey(), code);
}

void AuthScreenModel::leaveWhenSignedIn() {
    AuthContext& auth = m_app->auth();
    // Being ready and signed in is not enough, because a banned session stays on this screen.
    if (auth.ready() && auth.signedIn() && !auth.banned())
        m_app->router().replace(QStringLiteral("/"));
}

void AuthScreenModel::chooseAppearance(const QString& choice) {
    // failureOf runs the lambda before returning, so capturing choice by reference is enough. A
    // missing app or a throwing setChoice ends up in errorText.
    showFailure(failureOf([&] { AppContext::require(m_app).themeSettings().setChoice(choice); }));
}

void AuthScreenModel::openSwitch() {
    showFailure(failureOf([this] { AppContext::require(m_app).router().push(switchTarget()); }));
}

void AuthScreenModel::openRules() {
    showFailure(failureOf([this] { AppContext::require(m_app).router().push(QStringLiteral("/rules")); }));
}

// Only the error text changes, and the working flag stays as it is. An empty optional leaves any
// earlier error in place.
void AuthScreenModel::showFailure(const std::optional<QString>& failure) {
    if (failure)
        setState(*failure, m_working);
}

// stateChanged is emitted only on a real change, so repeated calls with the same values are
// silent.
void AuthScreenModel::setState(const QString& errorText, bool working) {
    if (errorText == m_errorText && working == m_working)
        return;
    m_errorText = errorText;
    m_working = working;
    emit stateChanged();
}

void AuthScreenModel::setHint(const QString& field, const QString& hint) {
    if (field == m_invalidField && hint == m_fieldHint)
        return;
    m_invalidField = field;
    m_fieldHint = hint;
    emit stateChanged();
}

// Only one hint is set at a time. After a correct entry is typed, the next failing field takes
// over the hint, and a full pass clears it.
bool AuthScreenModel::validate() {
    // Fields in the order the form shows them; the first one not filled in properly is pointed out.
    if (signup() && m_displayName.isEmpty()) {
        setHint(QStringLiteral("displayName"), requiredHint());
        return false;
    }
    // The e-mail is trimmed only for these checks, so " a@b " passes both of them.
    if (m_email.trimmed().isEmpty()) {
        setHint(QStringLiteral("email"), requiredHint());
        return false;
    }
    if (!looksLikeEmail(m_email.trimmed())) {
        setHint(QStringLiteral("email"), emailHint());
        return false;
    }
    if (m_password.isEmpty()) {
        setHint(QStringLiteral("password"), requiredHint());
        return false;
    }
    // size() counts UTF-16 code units, so "abc1234" (7) gets the length hint and "abc12345" (8)
    // passes.
    if (m_password.size() < 8) {
        setHint(QStringLiteral("password"), passwordHint());
        return false;
    }
    setHint({}, {});
    return true;
}

bool AuthScreenModel::submit() {
    Backend* backend = nullptr;
    Router* router = nullptr;
    // The app is checked before the form, so a missing app shows its failure even when the fields
    // are empty.
    const std::optional<QString> missing = failureOf([&] {
        AppContext& app = AppContext::require(m_app);
        backend = &app.auth().backend();
        router = &app.router();
    });
    if (missing) {
        showFailure(missing);
        return false;
    }
    if (!canSubmit() || !validate())
        return false;
    // working is set before the coroutine starts, so a second submit is refused by canSubmit until
    // run resets it. The task returned by run is not awaited here, and submit returns as soon as
    // run first suspends.
    setState({}, true);
    run(*backend, *router);
    return true;
}

// The backend and the router outlive every screen.
QCoro::Task<void> AuthScreenModel::run(Backend& backend, Router& router) {
    // The model may be destroyed while the request is awaited, and the QPointer is the only way to
    // tell afterwards.
    QPointer<AuthScreenModel> self(this);
    std::exception_ptr failure;
    try {
        if (signup()) {
            // Named, not a braced temporary inside co_await: g++ 12 destroys such a temporary twice.
            SignUpRequest request{m_email, m_password, m_displayName, m_ageConfirmed, m_rulesAccepted};
            // The fields are read before the first suspension, so edits made while the request
            // runs do not change what is sent.
            co_await backend.signUp(std::move(request));
        } else {
            co_await backend.signIn(m_email, m_password);
        }
    } catch (...) {
        failure = std::current_exception();
    }
    // After destruction, no member is touched and finished is not emitted.
    if (!self)
        co_return;
    if (failure) {
        // friendlyError turns the caught exception into the shown message. The form stays as it is
        // and working is cleared, so the person can correct it and submit again.
        const QString message = friendlyError(failure);
        qCInfo(lcAuthScreen) << "submission refused:" << message;
        setState(message, false);
        emit finished();
        co_return;
    }
    // On success, the error is cleared and working is reset before finished is emitted.
    setState({}, false);
    emit finished();
    // Last: moving on may close this screen.
    router.replace(QStringLiteral("/"));
}

} // namespace tavrel
