#include "BackendChoice.h"

#ifdef TAVREL_HAVE_HOSTED_BACKEND
#include "HostedBackend.h"
#include "KeychainCredentialStore.h"
#endif
#ifdef TAVREL_HAVE_PREVIEW_BACKEND
#include "PreviewBackend.h"
#endif

#include <QCoreApplication>
#include <QDir>
#include <QSslCertificate>

namespace tavrel {

namespace {

std::unique_ptr<Backend>& chosenBackend() {
    static std::unique_ptr<Backend> backend;
    return backend;
}

// Runs while the application object is destroyed, so the backend closes its files and connections
// while Qt is still there.
void releaseChosenBackend() {
    chosenBackend().reset();
}

#ifdef TAVREL_HAVE_HOSTED_BACKEND
// The hosted session is kept per project and per data directory, so two clients of one computer
// with their own data directories are signed in apart.
QString sessionName(const BackendConfig& config, const QString& dataDirectory) {
    return QStringLiteral("hosted session %1 %2").arg(config.url, QDir(dataDirectory).absolutePath());
}
#endif

} // namespace

std::unique_ptr<Backend> createBackend(const BackendConfig& config, const QString& dataDirectory) {
    if (hostedConfigured(config)) {
#ifdef TAVREL_HAVE_HOSTED_BACKEND
        hosted::ServiceOptions options;
        options.url = QUrl(config.url);
        options.key = config.anonKey;
        options.sessionName = sessionName(config, dataDirectory);
        if (!config.caCertificatePath.isEmpty())
            options.extraCaCertificates = QSslCertificate::fromPath(config.caCertificatePath);
        return std::make_unique<hosted::HostedBackend>(std::move(options),
                                                       std::make_unique<hosted::KeychainCredentialStore>());
#else
        throw std::runtime_error("This build has no hosted backend.");
#endif
    }
#ifdef TAVREL_HAVE_PREVIEW_BACKEND
    return std::make_unique<preview::PreviewBackend>(dataDirectory);
#else
    Q_UNUSED(dataDirectory);
    throw std::runtime_error("This build has no preview backend.");
#endif
}

Backend& chooseBackend(const QString& dataDirectory) {
    return chooseBackend(dataDirectory, resolveHostedConfig());
}

Backend& chooseBackend(const QString& dataDirectory, const BackendConfig& config) {
    std::unique_ptr<Backend>& backend = chosenBackend();
    if (!backend) {
        backend = createBackend(config, dataDirectory);
        if (QCoreApplication::instance())
            qAddPostRoutine(releaseChosenBackend);
    }
    return *backend;
}

} // namespace tavrel
