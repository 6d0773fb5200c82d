/*
 * Stands in for the desktop host in tests: each method records the call in a public field and
 * answers or throws as the configuration fields say.
 */
#include "FakeDesktopServices.h"

#include "ExternalLinks.h"
#include "HostServiceError.h"

#include <QCoroSignal>

namespace tavrel {

bool FakeDesktopServices::openExternalUrl(const QUrl& url) {
    // Addresses refused by the same rule the host uses are not recorded.
    if (!isOpenableExternally(url))
        return false;
    openedUrls.append(url);
    return true;
}

QCoro::Task<bool> FakeDesktopServices::notificationPermissionGranted() {
    co_return permissionGranted;
}

QCoro::Task<QString> FakeDesktopServices::requestNotificationPermission() {
    // Only a "granted" answer turns permissionGranted on; any other answer leaves it as it was.
    ++permissionRequests;
    if (permissionAnswer == QStringLiteral("granted"))
        permissionGranted = true;
    co_return permissionAnswer;
}

QCoro::Task<void> FakeDesktopServices::showNotification(QString title, QString body) {
    if (failNotifications)
        throw HostServiceError(QStringLiteral("notification service unavailable"));
    notifications.append({title, body});
    co_return;
}

QCoro::Task<std::optional<UpdateInfo>> FakeDesktopServices::checkForUpdate() {
    ++checks;
    if (failCheck)
        throw HostServiceError(QStringLiteral("update endpoint unreachable"));
    co_return offeredUpdate;
}

QCoro::Task<void> FakeDesktopServices::downloadAndInstall(UpdateInfo update) {
    // With holdInstall set, the install waits for releaseInstall, so a test can see the installing
    // state before it ends.
    if (holdInstall)
        co_await qCoro(this, &FakeDesktopServices::installReleased);
    if (failInstall)
        throw HostServiceError(QStringLiteral("package download failed"));
    installedVersions.append(update.version);
}

// Counts the relaunch, and the process goes on running.
void FakeDesktopServices::relaunch() {
    if (failRelaunch)
        throw HostServiceError(QStringLiteral("could not start the program"));
    ++relaunches;
}

} // namespace tavrel
