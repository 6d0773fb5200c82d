#pragma once

#include <QCoroTask>
#include <QDBusConnection>
#include <QString>

namespace tavrel {

// Desktop notifications through the freedesktop Notifications service on the D-Bus session bus.
// There is nothing to ask the person: notifications are allowed whenever the service is there.
class FreedesktopNotifications {
public:
    static QString appName() { return QStringLiteral("TavrelChat"); }

    explicit FreedesktopNotifications(QDBusConnection bus);

    // Whether a notification service runs on the bus or the bus can start one.
    QCoro::Task<bool> available() const;
    // Throws HostServiceError when the service refuses or is missing.
    QCoro::Task<void> show(QString title, QString body) const;

private:
    QDBusConnection m_bus;
};

} // namespace tavrel
