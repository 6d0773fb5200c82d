#include "BackendChoice.h"

#include "HostedUnavailableBackend.h"
#ifdef TAVREL_HAVE_PREVIEW_BACKEND
#include "PreviewBackend.h"
#endif

#include <QCoreApplication>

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

} // namespace

std::unique_ptr<Backend> createBackend(const BackendConfig& config, const QString& dataDirectory) {
    if (hostedConfigured(config))
        return std::make_unique<HostedUnavailableBackend>();
#ifdef TAVREL_HAVE_PREVIEW_BACKEND
    return std::make_unique<preview::PreviewBackend>(dataDirectory);
#else
    Q_UNUSED(dataDirectory);
    throw std::runtime_error("This build has no preview backend.");
#endif
}

Backend& chooseBackend(const QString& dataDirectory) {
    std::unique_ptr<Backend>& backend = chosenBackend();
    if (!backend) {
        backend = createBackend(resolveHostedConfig(), dataDirectory);
        if (QCoreApplication::instance())
            qAddPostRoutine(releaseChosenBackend);
    }
    return *backend;
}

} // namespace tavrel
