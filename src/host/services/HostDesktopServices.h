#pragma once

#include "DesktopServices.h"

#include <QString>
#include <QStringList>
#include <QUrl>

#include <functional>
#include <memory>

namespace tavrel {

class Updater;
class Relauncher;
class FreedesktopNotifications;
class WindowsNotifications;

// How the host services are set up. fromSettings() gives what the built program uses.
struct HostServicesOptions {
    QUrl updateEndpoint;
    QString updatePublicKey;    // minisign public key: its two-line text or the Base64 of it
    QString updateCaFile;       // a PEM file of certificate authorities trusted for updates besides the system's
    QString currentVersion;     // the running version that updates are compared with
    QString installTarget;      // the program file an update replaces
    QString program;            // what a relaunch starts …
    QStringList arguments;      // … and with which arguments
    std::function<void()> quit; // ends this run after a relaunch; empty: leave the event loop
    QString notificationBus;    // D-Bus address for notifications; empty: the session bus

    // The update settings the program was built with (TAVREL_UPDATE_ENDPOINT, TAVREL_UPDATE_PUBKEY),
    // each replaced by the environment variable of the same name when that is set, and
    // TAVREL_UPDATE_CA from the environment; this program's file, arguments and version.
    static HostServicesOptions fromSettings();
};

// The desktop host's services: link opener, notifications, updates, relaunch, window state.
class HostDesktopServices : public DesktopServices {
public:
    explicit HostDesktopServices(HostServicesOptions options);
    ~HostDesktopServices() override;

    bool openExternalUrl(const QUrl& url) override;
    QCoro::Task<bool> notificationPermissionGranted() override;
    QCoro::Task<QString> requestNotificationPermission() override;
    QCoro::Task<void> showNotification(QString title, QString body) override;
    QCoro::Task<std::optional<UpdateInfo>> checkForUpdate() override;
    QCoro::Task<void> downloadAndInstall(UpdateInfo update) override;
    void relaunch() override;
    bool windowFocusedAndVisible() const override;

private:
    std::unique_ptr<Relauncher> m_relauncher;
#ifdef Q_OS_WIN
    std::unique_ptr<WindowsNotifications> m_notifications;
#else
    std::unique_ptr<FreedesktopNotifications> m_notifications;
#endif
    std::unique_ptr<Updater> m_updater;
    bool m_installerStarted = false;
};

} // namespace tavrel
