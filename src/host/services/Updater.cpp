#include "Updater.h"

#include "BackendError.h"
#include "HostServiceError.h"
#include "MinisignVerifier.h"
#include "UpdateManifest.h"

#include <QCoroFuture>
#include <QCoroNetworkReply>
#include <QDebug>
#include <QDir>
#include <QFileInfo>
#include <QNetworkReply>
#include <QNetworkRequest>
#include <QSslConfiguration>
#include <QTemporaryFile>
#include <QtConcurrent/QtConcurrentRun>

#include <memory>

namespace tavrel {

namespace {

constexpr int inactivityTimeoutMs = 30000;

struct ReplyDeleter {
    void operator()(QNetworkReply* reply) const { reply->deleteLater(); }
};
using ReplyPointer = std::unique_ptr<QNetworkReply, ReplyDeleter>;

void checkReply(QNetworkReply* reply, const QString& what) {
    if (reply->error() != QNetworkReply::NoError)
        throw NetworkError(QStringLiteral("%1: %2").arg(what, reply->errorString()));
    const int status = reply->attribute(QNetworkRequest::HttpStatusCodeAttribute).toInt();
    if (status != 200)
        throw NetworkError(QStringLiteral("%1: HTTP status %2").arg(what).arg(status));
}

QUrl manifestAddress(QUrl endpoint) {
    if (!endpoint.isEmpty() && (endpoint.path().isEmpty() || endpoint.path() == QStringLiteral("/")))
        endpoint.setPath(QStringLiteral("/updates/latest.json"));
    return endpoint;
}

// Keeps the package's file name ending, which the Windows installer start relies on.
QString packageSuffix(const QUrl& url) {
    const QString name = QFileInfo(url.path()).fileName();
    for (const QString suffix : {QStringLiteral(".tar.gz"), QStringLiteral(".tgz"), QStringLiteral(".exe"),
                                 QStringLiteral(".msi")}) {
        if (name.endsWith(suffix, Qt::CaseInsensitive))
            return suffix;
    }
    return {};
}

} // namespace

Updater::Updater(QUrl endpoint, QString publicKey, QString currentVersion, ProgramInstaller installer,
                 QList<QSslCertificate> extraAuthorities)
    : m_endpoint(manifestAddress(std::move(endpoint))), m_publicKey(publicKey.trimmed()),
      m_currentVersion(std::move(currentVersion)), m_installer(std::move(installer)),
      m_extraAuthorities(std::move(extraAuthorities)) {}

QNetworkRequest Updater::request(const QUrl& url) const {
    QNetworkRequest request(url);
    request.setTransferTimeout(inactivityTimeoutMs);
    request.setHeader(QNetworkRequest::UserAgentHeader, QStringLiteral("TavrelChat updater"));
    if (!m_extraAuthorities.isEmpty()) {
        // Besides the system's authorities (naming them all, since a changed list no longer loads
        // them on demand); the certificate is still checked as for any address.
        QSslConfiguration tls = QSslConfiguration::defaultConfiguration();
        tls.setCaCertificates(QSslConfiguration::systemCaCertificates() + m_extraAuthorities);
        request.setSslConfiguration(tls);
    }
    return request;
}

QCoro::Task<std::optional<UpdateInfo>> Updater::check() {
    if (!configured())
        co_return std::nullopt;
    // An update this run could not install is not offered: a program installed by the system's
    // package manager is updated by it.
    if (const QString why = m_installer.whyNotInstallable(); !why.isEmpty()) {
        qDebug() << "no update check:" << why;
        co_return std::nullopt;
    }
    ReplyPointer reply(m_network.get(request(m_endpoint)));
    co_await reply.get();
    checkReply(reply.get(), QStringLiteral("update manifest"));
    co_return UpdateManifest::newerUpdate(reply->readAll(), m_currentVersion);
}

QCoro::Task<void> Updater::downloadAndInstall(UpdateInfo update) {
    if (!configured())
        throw HostServiceError(QStringLiteral("updates are not configured"));
    // Refuse a bad key before spending a download on it.
    const MinisignVerifier verifier(m_publicKey);

    auto package = std::make_shared<QTemporaryFile>(
        QDir::temp().filePath(QStringLiteral("tavrelchat-update-XXXXXX") + packageSuffix(update.packageUrl)));
    if (!package->open())
        throw HostServiceError(QStringLiteral("cannot store the download: %1").arg(package->errorString()));
    // A started installer still reads its own file after this run ends.
    package->setAutoRemove(!ProgramInstaller::installerRestartsProgram());

    ReplyPointer reply(m_network.get(request(update.packageUrl)));
    bool writeFailed = false;
    QObject::connect(reply.get(), &QIODevice::readyRead, reply.get(), [&reply, package, &writeFailed] {
        const QByteArray chunk = reply->readAll();
        if (package->write(chunk) != chunk.size())
            writeFailed = true;
    });
    co_await reply.get();
    checkReply(reply.get(), QStringLiteral("update package"));
    const QByteArray rest = reply->readAll();
    if (writeFailed || package->write(rest) != rest.size() || !package->flush())
        throw HostServiceError(QStringLiteral("cannot store the download: %1").arg(package->errorString()));
    package->close();

    // Hashing, unpacking and renaming happen off the UI thread.
    const QString packagePath = package->fileName();
    const QString signature = update.signature;
    const ProgramInstaller installer = m_installer;
    // Named, not a temporary inside the co_await: g++ 12 destroys such temporaries twice.
    QFuture<QString> work = QtConcurrent::run([verifier, installer, packagePath, signature]() -> QString {
        try {
            verifier.verifyFile(packagePath, signature);
            installer.install(packagePath);
            return {};
        } catch (const HostServiceError& error) {
            return error.message();
        } catch (const std::exception& error) {
            return QString::fromUtf8(error.what());
        }
    });
    const QString failure = co_await work;
    if (!failure.isEmpty())
        throw HostServiceError(failure);
}

} // namespace tavrel
