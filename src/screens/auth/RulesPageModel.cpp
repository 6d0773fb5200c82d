/*
 * Backs the community rules page: the shared rule list with numbered headings, the fixed intro and
 * closing texts, and a way back. start connects the auth session's changed signal to backChanged,
 * so backLabel and backTarget are read again whenever sign-in state changes. goBack pushes
 * backTarget onto the router, and any failure from start or goBack shows in errorText.
 */
#include "RulesPageModel.h"

#include "AppContext.h"
#include "AuthContext.h"
#include "CommunityRules.h"
#include "FailureOf.h"
#include "Router.h"

#include <QQmlInfo>
#include <QVariantMap>

namespace tavrel {

RulesPageModel::RulesPageModel(QObject* parent) : QObject(parent) {}

// backChanged is emitted too, because both back values are read through the app.
void RulesPageModel::setApp(AppContext* app) {
    if (app == m_app)
        return;
    m_app = app;
    emit appChanged();
    emit backChanged();
}

QString RulesPageModel::backLabel() const {
    // The label checks only sign-in, while backTarget also checks the ban, so the two can disagree
    // for a banned session.
    const bool signedIn = m_app && m_app->authObject() && m_app->authObject()->signedIn();
    return signedIn ? QStringLiteral("Back to TavrelChat") : QStringLiteral("Back to log in");
}

QString RulesPageModel::backTarget() const {
    const AuthContext* auth = m_app ? m_app->authObject() : nullptr;
    // A banned person who is still signed in sees "Back to TavrelChat", but it leads to "/login".
    return auth && auth->signedIn() && !auth->banned() ? QStringLiteral("/") : QStringLiteral("/login");
}

QString RulesPageModel::intro() const {
    return communityRulesIntro();
}

QString RulesPageModel::closing() const {
    return communityRulesClosing();
}

// Each entry carries a ready heading, so the third rule gives number 3 and heading "3. No hate".
QVariantList RulesPageModel::rules() const {
    QVariantList list;
    int number = 0;
    for (const CommunityRule& rule : communityRules()) {
        ++number;
        list.append(
            QVariantMap{{QStringLiteral("number"), number},
                        {QStringLiteral("heading"), QStringLiteral("%1. %2").arg(number).arg(rule.title)},
                        {QStringLiteral("title"), rule.title},
                        {QStringLiteral("body"), rule.body}});
    }
    return list;
}

void RulesPageModel::start() {
    if (m_started)
        return;
    // If the auth object is missing, require presumably throws before m_started is set, so a later
    // call can try again.
    AuthContext& auth = AuthContext::require(m_app ? m_app->authObject() : nullptr);
    m_started = true;
    connect(&auth, &AuthContext::changed, this, &RulesPageModel::backChanged);
}

void RulesPageModel::componentComplete() {
    const std::optional<QString> failure = failureOf([this] { start(); });
    if (failure)
        qmlWarning(this) << *failure;
    showFailure(failure);
}

void RulesPageModel::goBack() {
    showFailure(failureOf([this] { AppContext::require(m_app).router().push(backTarget()); }));
}

void RulesPageModel::showFailure(const std::optional<QString>& failure) {
    // Neither an absent failure nor a repeated message emits a change, and the error is never
    // cleared once set.
    if (!failure || *failure == m_errorText)
        return;
    m_errorText = *failure;
    emit errorTextChanged();
}

} // namespace tavrel
