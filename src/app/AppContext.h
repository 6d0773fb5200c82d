#pragma once

// What every screen is given: the session, the router, the gate, the appearance, the per-run session
// store and the facts of this build. The pieces are owned elsewhere (by the program's start-up, or
// by a test) and outlive every screen.

#include <QObject>
#include <QString>
#include <QtQml/qqmlregistration.h>

class QJSEngine;
class QQmlEngine;

namespace tavrel {

class AuthContext;
class DesktopFeatures;
class Router;
class Scheduler;
class SessionGate;
class SessionStore;
class ThemeSettings;

// QML's "App" singleton.
class AppContext : public QObject {
    Q_OBJECT
    QML_NAMED_ELEMENT(App)
    QML_SINGLETON
    Q_MOC_INCLUDE("AuthContext.h")
    Q_MOC_INCLUDE("Router.h")
    Q_MOC_INCLUDE("SessionGate.h")
    Q_MOC_INCLUDE("ThemeSettings.h")
    Q_PROPERTY(tavrel::AuthContext* auth READ authObject CONSTANT)
    Q_PROPERTY(tavrel::Router* router READ routerObject CONSTANT)
    Q_PROPERTY(tavrel::SessionGate* gate READ gateObject CONSTANT)
    Q_PROPERTY(tavrel::ThemeSettings* themeSettings READ themeSettingsObject CONSTANT)
    Q_PROPERTY(bool hostedConfigured READ hostedConfigured CONSTANT)
    Q_PROPERTY(QString clientVersion READ clientVersion CONSTANT)
    Q_PROPERTY(QString productAndVersion READ productAndVersion CONSTANT)

public:
    struct Parts {
        AuthContext* auth = nullptr;
        Router* router = nullptr;
        SessionGate* gate = nullptr;
        ThemeSettings* themeSettings = nullptr;
        SessionStore* sessionStore = nullptr;
        bool hostedConfigured = false;
        // Null when the client runs without the desktop extras (notifications, tones).
        DesktopFeatures* desktop = nullptr;
        // Delayed calls of the screens; Qt's timers when not given.
        Scheduler* scheduler = nullptr;
    };

    explicit AppContext(Parts parts, QObject* parent = nullptr);

    // The context handed over with QmlSingleton<AppContext>::provide.
    static AppContext* create(QQmlEngine* qml, QJSEngine* js);

    // Each throws std::logic_error naming the missing piece; asking for one that was not provided
    // is a programming error.
    static AppContext& require(AppContext* app);
    AuthContext& auth() const;
    Router& router() const;
    ThemeSettings& themeSettings() const;
    SessionStore& sessionStore() const;
    Scheduler& scheduler() const;

    AuthContext* authObject() const { return m_parts.auth; }
    Router* routerObject() const { return m_parts.router; }
    SessionGate* gateObject() const { return m_parts.gate; }
    ThemeSettings* themeSettingsObject() const { return m_parts.themeSettings; }
    DesktopFeatures* desktop() const { return m_parts.desktop; }
    bool hostedConfigured() const { return m_parts.hostedConfigured; }
    QString clientVersion() const;
    // "TavrelChat 0.4.0", as screens show it.
    QString productAndVersion() const;

    // Display helpers the views draw names with.
    Q_INVOKABLE QString initials(const QString& name) const;
    Q_INVOKABLE QString avatarColor(const QString& name) const;

private:
    Parts m_parts;
};

} // namespace tavrel
