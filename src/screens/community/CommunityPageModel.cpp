/*
 * Shared base for the community pages' view models: it holds the app, starts the page through the
 * subclass's opened at most once, and turns failures into the error line.
 */
#include "CommunityPageModel.h"

#include "AppContext.h"
#include "AuthContext.h"
#include "FailureOf.h"
#include "Router.h"

#include <QQmlInfo>

namespace tavrel {

CommunityPageModel::CommunityPageModel(QObject* parent) : QObject(parent) {}

void CommunityPageModel::setApp(AppContext* app) {
    if (app == m_app)
        return;
    m_app = app;
    emit appChanged();
}

void CommunityPageModel::start() {
    if (m_started)
        return;
    AuthContext& auth = AppContext::require(m_app).auth();
    // m_started is set only after require succeeds, so a start that throws for lack of an app can
    // be tried again.
    m_started = true;
    opened(auth);
}

// A failure goes three ways: a QML warning, the error line and the banner signal.
void CommunityPageModel::componentComplete() {
    const std::optional<QString> failure = failureOf([this] { start(); });
    if (!failure)
        return;
    qmlWarning(this) << *failure;
    setError(*failure);
    emit notice(*failure);
}

void CommunityPageModel::goBack() {
    if (const auto failure =
            failureOf([this] { AppContext::require(m_app).router().push(QStringLiteral("/")); }))
        setError(*failure);
}

bool CommunityPageModel::signedInModerator() const {
    return m_app && m_app->authObject() && m_app->authObject()->isPlatformAdmin();
}

// On failure the error line is set and null is returned, so every caller must check for null.
Backend* CommunityPageModel::backendOrShow() {
    Backend* backend = nullptr;
    if (const auto failure = failureOf([&] { backend = &AppContext::require(m_app).auth().backend(); }))
        setError(*failure);
    return backend;
}

void CommunityPageModel::setError(const QString& text) {
    if (text == m_errorText)
        return;
    m_errorText = text;
    emit errorTextChanged();
}

} // namespace tavrel
