#pragma once

#include "UpdateInfo.h"

#include <QCoroTask>
#include <QString>
#include <QUrl>

#include <optional>

namespace tavrel {

// What the desktop host offers the client beyond its window. The client holds a pointer that is
// null when it runs without the host; notifications and the update prompt then do nothing.
// Failures of the asynchronous operations are thrown as HostServiceError (or NetworkError).
class DesktopServices {
public:
    virtual ~DesktopServices() = default;

    // Hands http, https, mailto and tel addresses to the default browser. Anything else is refused
    // and false is returned.
    virtual bool openExternalUrl(const QUrl& url) = 0;

    virtual QCoro::Task<bool> notificationPermissionGranted() = 0;
    // Answers "granted", "denied" or "default".
    virtual QCoro::Task<QString> requestNotificationPermission() = 0;
    virtual QCoro::Task<void> showNotification(QString title, QString body) = 0;

    // Nothing when no newer version is offered.
    virtual QCoro::Task<std::optional<UpdateInfo>> checkForUpdate() = 0;
    // Downloads the package, verifies its signature and installs it; throws when any step fails,
    // and then leaves the installed program as it was.
    virtual QCoro::Task<void> downloadAndInstall(UpdateInfo update) = 0;

    // Starts the program again with the same arguments and ends this process.
    virtual void relaunch() = 0;

    // Whether the main window has the focus and can be seen.
    virtual bool windowFocusedAndVisible() const = 0;
};

} // namespace tavrel
