/*
 * Assembles the desktop host's services from HostServicesOptions: a Relauncher, the platform's
 * notification backend and an Updater, each owned through a unique_ptr. fromSettings() fills the
 * options from build-time defaults overridden by environment variables, and the constructor builds
 * every service from them. The notification methods forward to the backend, awaiting it outside
 * Windows. After downloadAndInstall() succeeds, m_installerStarted decides whether relaunch()
 * starts the program again or only quits and leaves the restart to the installer.
 */
#include "HostDesktopServices.h"

#include "ExternalLinks.h"
#include "HostServiceError.h"
#include "HostedConfig.h"
#include "ProgramInstaller.h"
#include "Relauncher.h"
#include "UpdateSettings.h"
#include "Updater.h"

#include <QCoreApplication>
#include <QDebug>
#include <QDesktopServices>
#include <QSslCertificate>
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

// The environment wins whenever the variable is set, even to an empty value, since only its
// presence is checked.
QString setting(const char* name, const char* builtIn) {
    return qEnvironmentVariableIsSet(name) ? qEnvironmentVariable(name) : QString::fromUtf8(builtIn);
}

// The authorities of the CA file; an unreadable file or one without a certificate leaves the
// updater unconfigured, never less strict.
std::optional<QList<QSslCertificate>> updateAuthorities(const QString& caFile) {
    // No CA file given yields an empty list, which still counts as configured: the endpoint is
    // kept.
    if (caFile.isEmpty())
        return QList<QSslCertificate>{};
    const QList<QSslCertificate> authorities = QSslCertificate::fromPath(caFile, QSsl::Pem);
    if (authorities.isEmpty()) {
        qWarning().noquote() << "The update certificate authority file" << caFile
                             << "holds no PEM certificate; updates are not checked.";
        // nullopt rather than an empty list tells makeUpdater that the file was given but
        // unusable.
        return std::nullopt;
    }
    return authorities;
}

std::unique_ptr<Updater> makeUpdater(const HostServicesOptions& options) {
    const auto authorities = updateAuthorities(options.updateCaFile);
    // A bad CA file replaces the endpoint with an empty QUrl instead of keeping it with the
    // system's authorities alone.
    return std::make_unique<Updater>(authorities ? options.updateEndpoint : QUrl(), options.updatePublicKey,
                                     options.currentVersion, ProgramInstaller(options.installTarget),
                                     authorities.value_or(QList<QSslCertificate>{}));
}

#ifndef Q_OS_WIN
QDBusConnection notificationBus(const QString& address) {
    if (address.isEmpty())
        return QDBusConnection::sessionBus();
    // A named connection; Qt hands back the existing connection when one of that name is already
    // open.
    return QDBusConnection::connectToBus(address, QStringLiteral("tavrel-notifications"));
}
#endif

} // namespace

HostServicesOptions HostServicesOptions::fromSettings() {
    HostServicesOptions options;
    // StrictMode makes a malformed endpoint an invalid URL instead of a tolerantly repaired one.
    options.updateEndpoint =
        QUrl(setting("TAVREL_UPDATE_ENDPOINT", updatesettings::endpoint), QUrl::StrictMode);
    options.updatePublicKey = setting("TAVREL_UPDATE_PUBKEY", updatesettings::publicKey);
    options.updateCaFile = qEnvironmentVariable("TAVREL_UPDATE_CA");
    options.currentVersion = clientVersion();
    options.installTarget = QCoreApplication::applicationFilePath();
    // The relaunch starts the same file an update replaces, so after a replacement the new program
    // runs.
    options.program = options.installTarget;
    // mid(1) drops the program path itself, so the relaunch repeats only the arguments after it.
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
      m_updater(makeUpdater(options)) {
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
    // Reached only when the install did not throw; on Windows a detached installer now runs,
    // elsewhere the file was replaced and this run must relaunch itself.
    m_installerStarted = ProgramInstaller::installerRestartsProgram();
}

void HostDesktopServices::relaunch() {
    // A running installer replaces the program and starts it when done; this run only makes way.
    if (m_installerStarted) {
        // Starting the program here as well would leave a second copy beside the one the installer
        // starts.
        m_relauncher->quit();
        return;
    }
    m_relauncher->relaunch();
}

bool HostDesktopServices::windowFocusedAndVisible() const {
    // An inactive application counts as not focused even when its window is on screen.
    if (QGuiApplication::applicationState() != Qt::ApplicationActive)
        return false;
    const QWindow* window = QGuiApplication::focusWindow();
    // Every condition must hold: a window can be visible yet minimized or not exposed on screen.
    return window && window->isVisible() && window->visibility() != QWindow::Minimized && window->isExposed();
}

} // namespace tavrel
