#include "HostDesktopServices.h"

#include "ExternalLinks.h"
#include "HostServiceError.h"
#include "ProgramInstaller.h"
#include "Relauncher.h"
#include "UpdateSettings.h"
#include "Updater.h"

#include <QCoreApplication>
#include <QDesktopServices>
#include <QGuiApplication>
#include <QWindow>

#ifdef Q_OS_WIN
#include "WindowsNotifications.h"
#else
#include "FreedesktopNotifications.h"
#include <QDBusConnection>
#endif

namespace tavrel {

namespace {

QString setting(const char* name, const char* builtIn) {
    return qEnvironmentVariableIsSet(name) ? qEnvironmentVariable(name) : QString::fromUtf8(builtIn);
}

#ifndef Q_OS_WIN
QDBusConnection notificationBus(const QString& address) {
    if (address.isEmpty())
        return QDBusConnection::sessionBus();
    return QDBusConnection::connectToBus(address, QStringLiteral("tavrel-notifications"));
}
#endif

} // namespace

HostServicesOptions HostServicesOptions::fromSettings() {
    HostServicesOptions options;
    options.updateEndpoint =
        QUrl(setting("TAVREL_UPDATE_ENDPOINT", updatesettings::endpoint), QUrl::StrictMode);
    options.updatePublicKey = setting("TAVREL_UPDATE_PUBKEY", updatesettings::publicKey);
    options.currentVersion = QString::fromUtf8(updatesettings::version);
    options.installTarget = QCoreApplication::applicationFilePath();
    options.program = options.installTarget;
    options.arguments = QCoreApplication::arguments().mid(1);
    return options;
}

HostDesktopServices::HostDesktopServices(HostServicesOptions options)
    : m_relauncher(std::make_unique<Relauncher>(options.program, options.arguments, options.quit)),
#ifdef Q_OS_WIN
      m_notifications(std::make_unique<WindowsNotifications>()),
#else
      m_notifications(std::make_unique<FreedesktopNotifications>(notificationBus(options.notificationBus))),
#endif
      m_updater(std::make_unique<Updater>(options.updateEndpoint, options.updatePublicKey,
                                          options.currentVersion, ProgramInstaller(options.installTarget))) {
}

HostDesktopServices::~HostDesktopServices() = default;

bool HostDesktopServices::openExternalUrl(const QUrl& url) {
    if (!isOpenableExternally(url))
        return false;
    return QDesktopServices::openUrl(url);
}

QCoro::Task<bool> HostDesktopServices::notificationPermissionGranted() {
#ifdef Q_OS_WIN
    co_return m_notifications->available();
#else
    co_return co_await m_notifications->available();
#endif
}

QCoro::Task<QString> HostDesktopServices::requestNotificationPermission() {
    // Neither platform asks the person: permission follows whether notifications can be shown.
    const bool granted = co_await notificationPermissionGranted();
    co_return granted ? QStringLiteral("granted") : QStringLiteral("denied");
}

QCoro::Task<void> HostDesktopServices::showNotification(QString title, QString body) {
#ifdef Q_OS_WIN
    m_notifications->show(title, body);
    co_return;
#else
    co_await m_notifications->show(std::move(title), std::move(body));
#endif
}

QCoro::Task<std::optional<UpdateInfo>> HostDesktopServices::checkForUpdate() {
    return m_updater->check();
}

QCoro::Task<void> HostDesktopServices::downloadAndInstall(UpdateInfo update) {
    co_await m_updater->downloadAndInstall(std::move(update));
    m_installerStarted = ProgramInstaller::installerRestartsProgram();
}

void HostDesktopServices::relaunch() {
    // A running installer replaces the program and starts it when done; this run only makes way.
    if (m_installerStarted) {
        m_relauncher->quit();
        return;
    }
    m_relauncher->relaunch();
}

bool HostDesktopServices::windowFocusedAndVisible() const {
    if (QGuiApplication::applicationState() != Qt::ApplicationActive)
        return false;
    const QWindow* window = QGuiApplication::focusWindow();
    return window && window->isVisible() && window->visibility() != QWindow::Minimized && window->isExposed();
}

} // namespace tavrel
