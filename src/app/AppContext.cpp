/*
 * Implements the App singleton's accessors over the Parts it was built with. Each reference getter
 * checks its pointer and throws std::logic_error when it is null. scheduler instead falls back to
 * the system scheduler, and the text helpers forward to free functions of the same names.
 */
#include "AppContext.h"

#include "AuthContext.h"
#include "DisplayHelpers.h"
#include "HostedConfig.h"
#include "QmlSingleton.h"
#include "Scheduler.h"
#include "ThemeSettings.h"

#include <stdexcept>

namespace tavrel {

AppContext::AppContext(Parts parts, QObject* parent) : QObject(parent), m_parts(parts) {}

AppContext* AppContext::create(QQmlEngine* qml, QJSEngine* js) {
    return QmlSingleton<AppContext>::create(qml, js);
}

AppContext& AppContext::require(AppContext* app) {
    if (!app)
        throw std::logic_error("App is missing.");
    return *app;
}

AuthContext& AppContext::auth() const {
    return AuthContext::require(m_parts.auth);
}

Router& AppContext::router() const {
    if (!m_parts.router)
        throw std::logic_error("Router is missing.");
    return *m_parts.router;
}

ThemeSettings& AppContext::themeSettings() const {
    return ThemeSettings::require(m_parts.themeSettings);
}

SessionStore& AppContext::sessionStore() const {
    if (!m_parts.sessionStore)
        throw std::logic_error("Session store is missing.");
    return *m_parts.sessionStore;
}

Scheduler& AppContext::scheduler() const {
    // A null scheduler is allowed, so screens always get one to queue delayed calls on.
    return m_parts.scheduler ? *m_parts.scheduler : systemScheduler();
}

QString AppContext::clientVersion() const {
    return tavrel::clientVersion();
}

QString AppContext::productAndVersion() const {
    return QStringLiteral("TavrelChat ") + tavrel::clientVersion();
}

QString AppContext::initials(const QString& name) const {
    return tavrel::initials(name);
}

QString AppContext::avatarColor(const QString& name) const {
    return tavrel::avatarColor(name);
}

} // namespace tavrel
