#pragma once

#include "ProgramInstaller.h"
#include "UpdateInfo.h"

#include <QCoroTask>
#include <QNetworkAccessManager>
#include <QString>
#include <QUrl>

#include <optional>

namespace tavrel {

// Checks the update endpoint for a newer version, downloads its package in the background, verifies
// the package's minisign signature and only then installs it.
class Updater {
public:
    // An endpoint without a path gets "/updates/latest.json". Without an endpoint or a public key
    // there is no check.
    Updater(QUrl endpoint, QString publicKey, QString currentVersion, ProgramInstaller installer);

    bool configured() const { return !m_endpoint.isEmpty() && !m_publicKey.isEmpty(); }
    const QUrl& endpoint() const { return m_endpoint; }

    // Nothing when not configured or when no newer version is offered; throws HostServiceError or
    // NetworkError when the manifest cannot be had.
    QCoro::Task<std::optional<UpdateInfo>> check();
    // Throws when the download, the signature check or the install fails; the installed program is
    // then unchanged.
    QCoro::Task<void> downloadAndInstall(UpdateInfo update);

private:
    QUrl m_endpoint;
    QString m_publicKey;
    QString m_currentVersion;
    ProgramInstaller m_installer;
    QNetworkAccessManager m_network;
};

} // namespace tavrel
