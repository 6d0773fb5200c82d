#pragma once

#include "Backend.h"
#include "HostedConfig.h"

#include <QString>

#include <memory>

namespace tavrel {

// The backend a configuration asks for: the hosted one when it is configured, else the preview
// backend keeping its data in the given directory.
std::unique_ptr<Backend> createBackend(const BackendConfig& config, const QString& dataDirectory);

// The one backend of this run. The first call creates it from this build's configuration; every
// later call returns the same instance, whatever directory it names. It lives until the
// application object is destroyed.
Backend& chooseBackend(const QString& dataDirectory);
// The same, for a run whose configuration was given when the program started (see HostedOverride).
Backend& chooseBackend(const QString& dataDirectory, const BackendConfig& config);

} // namespace tavrel
