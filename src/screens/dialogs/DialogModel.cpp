/*
 * Implements the shared dialog state. An action first calls begin, which checks that an app is
 * set, clears the error and hint lines and may raise working. It then finishes with end on
 * success, or with fail, which drops working and shows the message. Each setter compares before
 * storing, so its change signal fires only on a real change.
 */
#include "DialogModel.h"

#include "AppContext.h"
#include "AuthContext.h"
#include "AuthScreenModel.h"
#include "FriendlyError.h"

#include <stdexcept>

namespace tavrel {

DialogModel::DialogModel(QObject* parent) : QObject(parent) {}

void DialogModel::setApp(AppContext* app) {
    if (app == m_app)
        return;
    m_app = app;
    emit appChanged();
}

Backend& DialogModel::backend() const {
    if (!m_app)
        throw std::logic_error("App is missing.");
    return m_app->auth().backend();
}

QString DialogModel::profileId() const {
    // Returns empty without an app, instead of throwing as backend does.
    return m_app ? m_app->auth().profileId() : QString();
}

bool DialogModel::ready() {
    if (m_app)
        return true;
    fail(QStringLiteral("App is missing."));
    return false;
}

bool DialogModel::begin(bool showsWorking) {
    if (!ready())
        return false;
    setErrorText({});
    setFieldHint({});
    if (showsWorking)
        setWorking(true);
    return true;
}

void DialogModel::fail(const std::exception_ptr& failure) {
    fail(friendlyError(failure));
}

void DialogModel::fail(const QString& message) {
    setWorking(false);
    setErrorText(message);
}

void DialogModel::end() {
    setWorking(false);
}

void DialogModel::setWorking(bool working) {
    if (working == m_working)
        return;
    m_working = working;
    emit workingChanged();
}

void DialogModel::setErrorText(const QString& text) {
    if (text == m_errorText)
        return;
    m_errorText = text;
    emit errorTextChanged();
}

void DialogModel::setFieldHint(const QString& hint) {
    if (hint == m_fieldHint)
        return;
    m_fieldHint = hint;
    emit fieldHintChanged();
}

bool DialogModel::requireFilled(const QString& text) {
    if (!text.isEmpty()) {
        setFieldHint({});
        return true;
    }
    // Reuses the auth screen's required-field hint text.
    setFieldHint(AuthScreenModel::requiredHint());
    return false;
}

} // namespace tavrel
