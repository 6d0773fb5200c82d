/*
 * Sends desktop notifications to the freedesktop Notifications service over the D-Bus connection
 * given at construction, awaiting each reply through QCoro. available() asks the bus daemon
 * whether the service name has an owner and, failing that, whether the bus can activate it. show()
 * asks the server for its capabilities, escapes the body only when the server reads markup, then
 * calls Notify. The stored connection is the only state the two methods share.
 */
#include "FreedesktopNotifications.h"

#include "HostServiceError.h"

#include <QCoroDBus>
#include <QDBusMessage>
#include <QDBusPendingCall>
#include <QDBusPendingReply>
#include <QGuiApplication>
#include <QStringList>
#include <QVariantMap>

namespace tavrel {

namespace {

const QString service = QStringLiteral("org.freedesktop.Notifications");
const QString path = QStringLiteral("/org/freedesktop/Notifications");
const QString interface = QStringLiteral("org.freedesktop.Notifications");

// Addresses the bus daemon itself rather than the notification server; used for the NameHasOwner
// and ListActivatableNames queries.
QDBusMessage busCall(const QString& method) {
    return QDBusMessage::createMethodCall(QStringLiteral("org.freedesktop.DBus"),
                                          QStringLiteral("/org/freedesktop/DBus"),
                                          QStringLiteral("org.freedesktop.DBus"), method);
}

// Servers that understand markup in the body would otherwise read channel names as tags.
QString escapeMarkup(const QString& text) {
    // toHtmlEscaped covers <, >, & and the double quote; the single quote is replaced separately.
    QString escaped = text.toHtmlEscaped();
    escaped.replace(QLatin1Char('\''), QStringLiteral("&apos;"));
    return escaped;
}

} // namespace

FreedesktopNotifications::FreedesktopNotifications(QDBusConnection bus) : m_bus(std::move(bus)) {}

QCoro::Task<bool> FreedesktopNotifications::available() const {
    if (!m_bus.isConnected())
        co_return false;
    auto hasOwner = busCall(QStringLiteral("NameHasOwner"));
    hasOwner << service;
    // An error reply counts the same as no owner and falls through to the activatable check.
    const QDBusPendingReply<bool> owned = co_await m_bus.asyncCall(hasOwner);
    if (owned.isValid() && owned.value())
        co_return true;
    // A service that is not running but can be activated is started by the bus on the first call
    // to it, so it still counts as available.
    const QDBusPendingReply<QStringList> activatable =
        co_await m_bus.asyncCall(busCall(QStringLiteral("ListActivatableNames")));
    co_return activatable.isValid() && activatable.value().contains(service);
}

QCoro::Task<void> FreedesktopNotifications::show(QString title, QString body) const {
    if (!m_bus.isConnected())
        throw HostServiceError(QStringLiteral("no D-Bus session bus"));
    // A failed capabilities query leaves the body unescaped instead of aborting; only a refused
    // Notify throws.
    const QDBusPendingReply<QStringList> capabilities = co_await m_bus.asyncCall(
        QDBusMessage::createMethodCall(service, path, interface, QStringLiteral("GetCapabilities")));
    if (capabilities.isValid() && capabilities.value().contains(QStringLiteral("body-markup")))
        body = escapeMarkup(body);

    auto notify = QDBusMessage::createMethodCall(service, path, interface, QStringLiteral("Notify"));
    // The desktop entry names the program to the notification server (its icon, its settings).
    const QString desktopEntry = QGuiApplication::desktopFileName();
    const QVariantMap hints{{QStringLiteral("desktop-entry"),
                             desktopEntry.isEmpty() ? QStringLiteral("tavrelchat") : desktopEntry}};
    // Notify arguments in order: application name, replaces-id 0 (a new notification), icon name,
    // summary, body, no actions, hints, and expire timeout -1 (the server's default).
    notify << appName() << 0u << QStringLiteral("tavrelchat") << title << body << QStringList() << hints
           << -1;
    const QDBusPendingReply<uint> shown = co_await m_bus.asyncCall(notify);
    // The returned notification id is not kept, so this notification cannot later be replaced or
    // closed from here.
    if (!shown.isValid())
        throw HostServiceError(
            QStringLiteral("the notification service refused: %1").arg(shown.error().message()));
}

} // namespace tavrel
