#pragma once

#include "ProgramInstaller.h"
#include "UpdateInfo.h"

#include <QCoroTask>
#include <QList>
#include <QNetworkAccessManager>
#include <QNetworkRequest>
#include <QSslCertificate>
#include <QString>
#include <QUrl>

#include <optional>

namespace tavrel {

// Checks the update endpoint for a newer version, downloads its package in the background, verifies
// the package's minisign signature and only then installs it.
class Updater {
public:
    // An endpoint without a path gets "/updates/latest.json". Without an endpoint or a public key
    // there is no check. extraAuthorities are trusted for the manifest and the package besides the
    // system's certificate authorities (a private update server, or the tests' own).
    Updater(QUrl endpoint, QString publicKey, QString currentVersion, ProgramInstaller installer,
            QList<QSslCertificate> extraAuthorities = {});

    bool configured() const { return !m_endpoint.isEmpty() && !m_publicKey.isEmpty(); }
    const QUrl& endpoint() const { return m_endpoint; }

    // Nothing when not configured, when this user cannot replace the installed program (a system
    // package, which its package manager updates) or when no newer version is offered; throws
    // HostServiceError or NetworkError when the manifest cannot be had.
    QCoro::Task<std::optional<UpdateInfo>> check();
    // Throws when the download, the signature check or the install fails; the installed program is
    // then unchanged.
    QCoro::Task<void> downloadAndInstall(UpdateInfo update);

private:
    QNetworkRequest request(const QUrl& url) const;

    QUrl m_endpoint;
    QString m_publicKey;
    QString m_currentVersion;
    ProgramInstaller m_installer;
    QList<QSslCertificate> m_extraAuthorities;
    QNetworkAccessManager m_network;
};

} // namespace tavrel
