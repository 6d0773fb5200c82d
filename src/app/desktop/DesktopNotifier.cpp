/*
 * Shows a mention notification through the desktop host as a coroutine, with a fire-and-forget
 * entry point that hands off to the awaitable one.
 */
#include "DesktopNotifier.h"

#include "DesktopPreferences.h"
#include "DesktopServices.h"

#include <QDebug>

namespace tavrel {

DesktopNotifier::DesktopNotifier(KeyValueStore& store, DesktopServices* host, QObject* parent)
    : QObject(parent), m_store(store), m_host(host) {}

void DesktopNotifier::notifyDesktop(const QString& title, const QString& body) {
    // The task is not awaited, so its result is never reported to QML.
    deliver(title, body);
}

// title and body are taken by value so the coroutine frame owns copies that stay valid across the
// awaits.
QCoro::Task<bool> DesktopNotifier::deliver(QString title, QString body) {
    // Copied before the first suspension: the notifier may be gone when the host answers.
    DesktopServices* host = m_host;
    if (!host || !mentionNoticesOn(m_store) || host->windowFocusedAndVisible())
        co_return false;
    try {
        bool granted = co_await host->notificationPermissionGranted();
        if (!granted)
            granted = (co_await host->requestNotificationPermission()) == QStringLiteral("granted");
        if (!granted)
            co_return false;
        co_await host->showNotification(std::move(title), std::move(body));
        co_return true;
    } catch (const std::exception& error) {
        qDebug() << "desktop notification not shown:" << error.what();
    } catch (...) {
        qDebug() << "desktop notification not shown";
    }
    co_return false;
}

} // namespace tavrel
