#include "ViewPreloader.h"

#include "BackendError.h"
#include "KeyValueStore.h"
#include "Router.h"
#include "SessionGate.h"

#include <QQmlComponent>
#include <QQmlEngine>
#include <QUrl>

namespace tavrel {

namespace {
const QString mainScreen = QStringLiteral("main");
const QString signInScreen = QStringLiteral("sign-in");
} // namespace

QString ViewPreloader::screenFile(const QString& lastScreen) {
    return lastScreen == mainScreen ? QStringLiteral("screens/layout/MainLayout.qml")
                                    : QStringLiteral("screens/AuthScreen.qml");
}

ViewPreloader::ViewPreloader(QQmlEngine& engine, KeyValueStore& store, QObject* parent)
    : QObject(parent), m_store(store), m_remembered(store.get(lastScreenKey()).value_or(QString())) {
    // Held until the engine goes, so the loaded types stay in its cache.
    new QQmlComponent(&engine, QUrl(QStringLiteral("qrc:/TavrelChat/") + screenFile(m_remembered)),
                      QQmlComponent::Asynchronous, &engine);
}

void ViewPreloader::follow(const SessionGate& gate, const Router& router) {
    const auto note = [this, &gate, &router] {
        if (gate.state() == SessionGate::State::Main && router.gated())
            remember(mainScreen);
        else if (router.route() == QLatin1String("login") || router.route() == QLatin1String("signup"))
            remember(signInScreen);
    };
    connect(&gate, &SessionGate::changed, this, note);
    connect(&router, &Router::changed, this, note);
}

void ViewPreloader::remember(const QString& screen) {
    if (screen == m_remembered)
        return;
    m_remembered = screen;
    try {
        m_store.set(lastScreenKey(), screen);
    } catch (const StorageError&) {
        // Only a hint for the next start: without it that start loads the sign-in screen's types ahead.
    }
}

} // namespace tavrel
