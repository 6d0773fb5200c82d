#pragma once

#include <QObject>
#include <QString>

class QQmlEngine;

namespace tavrel {

class KeyValueStore;
class Router;
class SessionGate;

// The views are compiled into the program, yet making a screen's types ready still keeps QML's loader
// thread busy for a few tens of milliseconds. The preloader starts that work for the screen the
// program showed last (the main layout, or the sign-in screen) as soon as the engine exists, so it
// runs on the loader thread beside the main thread's own start-up instead of after it; the screen's
// Loader then finds the types ready. What the program shows is remembered for the next start.
class ViewPreloader : public QObject {
    Q_OBJECT
public:
    ViewPreloader(QQmlEngine& engine, KeyValueStore& store, QObject* parent = nullptr);

    static QString lastScreenKey() { return QStringLiteral("startup.lastScreen"); }
    // The file, under the views' root, of the screen to load ahead for a remembered screen name.
    static QString screenFile(const QString& lastScreen);

    // Remember "main" once the signed-in layout shows and "sign-in" once the sign-in screens do.
    void follow(const SessionGate& gate, const Router& router);

private:
    void remember(const QString& screen);

    KeyValueStore& m_store;
    QString m_remembered;
};

} // namespace tavrel
