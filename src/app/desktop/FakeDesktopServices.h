#pragma once

#include "DesktopServices.h"

#include <QList>
#include <QObject>
#include <QPair>
#include <QStringList>

namespace tavrel {

// A desktop host for tests: records what the client asks and answers as told.
class FakeDesktopServices : public QObject, public DesktopServices {
    Q_OBJECT
public:
    using QObject::QObject;

    bool openExternalUrl(const QUrl& url) override;
    QCoro::Task<bool> notificationPermissionGranted() override;
    QCoro::Task<QString> requestNotificationPermission() override;
    QCoro::Task<void> showNotification(QString title, QString body) override;
    QCoro::Task<std::optional<UpdateInfo>> checkForUpdate() override;
    QCoro::Task<void> downloadAndInstall(UpdateInfo update) override;
    void relaunch() override;
    bool windowFocusedAndVisible() const override { return windowInFront; }

    // Lets an install held by holdInstall finish.
    void releaseInstall() { emit installReleased(); }

    // How to answer.
    bool windowInFront = false;
    bool permissionGranted = true;
    QString permissionAnswer = QStringLiteral("granted");
    bool failNotifications = false;
    std::optional<UpdateInfo> offeredUpdate;
    bool failCheck = false;
    bool failInstall = false;
    bool failRelaunch = false;
    bool holdInstall = false;

    // What was asked.
    QList<QUrl> openedUrls;
    int permissionRequests = 0;
    QList<QPair<QString, QString>> notifications;
    int checks = 0;
    QStringList installedVersions;
    int relaunches = 0;

signals:
    void installReleased();
};

} // namespace tavrel
