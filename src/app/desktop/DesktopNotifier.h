#pragma once

#include <QCoroTask>
#include <QObject>
#include <QString>

namespace tavrel {

class DesktopServices;
class KeyValueStore;

// Raises a desktop notification for a mention when the person wants them, the window is not in
// front and the desktop host is there, asking for permission first when needed.
class DesktopNotifier : public QObject {
    Q_OBJECT
public:
    // host may be null: the client then runs without the desktop host and never notifies.
    DesktopNotifier(KeyValueStore& store, DesktopServices* host, QObject* parent = nullptr);

    // Starts the steps and returns at once; never fails.
    Q_INVOKABLE void notifyDesktop(const QString& title, const QString& body);

    // The same steps, awaitable: true when the notification was handed to the host. Never throws.
    QCoro::Task<bool> deliver(QString title, QString body);

private:
    KeyValueStore& m_store;
    DesktopServices* m_host;
};

} // namespace tavrel
