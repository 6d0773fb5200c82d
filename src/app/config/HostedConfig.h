#pragma once

// Which hosted project this build talks to, resolved once from the build-time settings.

#include <QString>

namespace tavrel {

struct BackendConfig {
    QString url;
    QString anonKey;
};

// The three build-time settings, as given (absent reads as empty).
struct HostedSettings {
    QString url;
    QString publishableKey;
    QString anonKey;
};

// The values the build carries when no usable setting is given.
struct BuiltInHostedValues {
    QString url;
    QString key;
};

QString clientVersion();

bool isPlaceholderSetting(const QString& value);
bool keyPassesRule(const QString& key);
BackendConfig resolveHostedConfig(const HostedSettings& settings, const BuiltInHostedValues& builtIn);
bool hostedConfigured(const BackendConfig& config);

// The settings and built-in values fixed when this program was built.
HostedSettings buildHostedSettings();
BuiltInHostedValues buildBuiltInHostedValues();
// Resolved once per run from the build's own values.
const BackendConfig& resolveHostedConfig();

} // namespace tavrel
