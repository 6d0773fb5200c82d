#pragma once

// Which hosted project this build talks to: resolved once from the build-time settings, and
// replaceable when the program starts (a self-hosted service, without rebuilding).

#include <QProcessEnvironment>
#include <QString>
#include <QStringList>

#include <optional>

namespace tavrel {

struct BackendConfig {
    QString url;
    QString anonKey;
    // A certificate authority to trust besides the system's (a service with a private certificate).
    QString caCertificatePath;
};

// What the person starting the program gives instead of the build's values. Each part is optional.
struct HostedOverride {
    QString url;
    QString key;
    QString caCertificatePath;

    bool given() const { return !url.isEmpty() || !key.isEmpty() || !caCertificatePath.isEmpty(); }
};

// Reads --hosted-url, --hosted-key and --hosted-ca (each "--name VALUE" or "--name=VALUE"), else
// the environment's TAVREL_HOSTED_URL, TAVREL_HOSTED_KEY and TAVREL_HOSTED_CA.
HostedOverride hostedOverrideFrom(const QStringList& arguments, const QProcessEnvironment& environment);
// The build's configuration with the given parts replaced, under the build's rules: an https address,
// a key that passes the key rule, a file that holds a certificate. A part that breaks a rule refuses
// the whole override with a sentence saying why (nothing is silently dropped).
std::optional<BackendConfig> applyHostedOverride(BackendConfig built, const HostedOverride& override,
                                                 QString* refusal);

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
