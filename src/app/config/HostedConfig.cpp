/*
 * Decides which hosted address and key the client uses. Build-time settings are trimmed and
 * checked against placeholder fragments and the key rule, falling back to the built-in values, and
 * the parameterless resolveHostedConfig computes this once per run. At start-up, command-line
 * options or environment variables can replace parts of it through hostedOverrideFrom and
 * applyHostedOverride, which refuse the whole override with a reason when any part breaks a rule.
 */
#include "HostedConfig.h"

#include "BuildSettings.h"

#include <QFileInfo>
#include <QSslCertificate>
#include <QStringList>
#include <QUrl>

namespace tavrel {

namespace {

// Key forms as the hosted service documents them. Secret keys are refused by their leading word, so
// a secret key is never used whether or not its underscore follows.
const QString kSecretKeyPrefix = QStringLiteral("sb_secret");
const QString kPublishableKeyPrefix = QStringLiteral("sb_publishable_");
// A signed token starts with the Base64 text of '{"'.
const QString kSignedTokenPrefix = QStringLiteral("eyJ");

} // namespace

QString clientVersion() {
    return QStringLiteral(TAVREL_CLIENT_VERSION);
}

bool isPlaceholderSetting(const QString& value) {
    if (value.isEmpty())
        return true;
    static const QStringList fragments{QStringLiteral("your-project"), QStringLiteral("your-anon"),
                                       QStringLiteral("your-publishable"), QStringLiteral("paste-your"),
                                       QStringLiteral("example.supabase")};
    for (const QString& fragment : fragments) {
        if (value.contains(fragment, Qt::CaseInsensitive))
            return true;
    }
    return false;
}

bool keyPassesRule(const QString& key) {
    // The secret prefix is tested first, so a secret key is refused even when it is long enough
    // for the general length rule below. Example: a 30-character key with the publishable prefix
    // passes, but the 15-character prefix alone does not.
    if (key.startsWith(kSecretKeyPrefix))
        return false;
    if (key.startsWith(kPublishableKeyPrefix))
        return key.size() > 23;
    if (key.startsWith(kSignedTokenPrefix))
        return key.size() > 40;
    return key.size() >= 20;
}

BackendConfig resolveHostedConfig(const HostedSettings& settings, const BuiltInHostedValues& builtIn) {
    const QString url = settings.url.trimmed();
    const QString publishable = settings.publishableKey.trimmed();
    // A non-empty publishable key wins even if it is a placeholder. The anon key is consulted only
    // when the publishable setting is blank after trimming.
    const QString key = publishable.isEmpty() ? settings.anonKey.trimmed() : publishable;

    BackendConfig config;
    config.url = isPlaceholderSetting(url) ? builtIn.url : url;
    config.anonKey = !isPlaceholderSetting(key) && keyPassesRule(key) ? key : builtIn.key;
    return config;
}

bool hostedConfigured(const BackendConfig& config) {
    if (!keyPassesRule(config.anonKey))
        return false;
    const QUrl url(config.url, QUrl::StrictMode);
    return url.isValid() && !url.isRelative() && url.scheme() == QLatin1String("https") &&
           !url.host().isEmpty();
}

namespace {

QString optionValue(const QStringList& arguments, const QString& name) {
    const QString flag = QStringLiteral("--") + name;
    // The first matching argument wins. A bare flag that is the last argument is passed over, and
    // "--hosted-url=" returns an empty text, which the caller treats as not given.
    for (int i = 0; i < arguments.size(); ++i) {
        if (arguments.at(i) == flag && i + 1 < arguments.size())
            return arguments.at(i + 1);
        if (arguments.at(i).startsWith(flag + QLatin1Char('=')))
            return arguments.at(i).mid(flag.size() + 1);
    }
    return {};
}

bool isHttpsAddress(const QString& address) {
    const QUrl url(address, QUrl::StrictMode);
    return url.isValid() && !url.isRelative() && url.scheme() == QLatin1String("https") &&
           !url.host().isEmpty();
}

} // namespace

HostedOverride hostedOverrideFrom(const QStringList& arguments, const QProcessEnvironment& environment) {
    auto pick = [&](const char* option, const char* variable) {
        const QString given = optionValue(arguments, QString::fromLatin1(option)).trimmed();
        // A command-line value takes precedence, and an empty or blank option falls through to the
        // environment variable.
        return given.isEmpty() ? environment.value(QString::fromLatin1(variable)).trimmed() : given;
    };
    return HostedOverride{pick("hosted-url", "TAVREL_HOSTED_URL"), pick("hosted-key", "TAVREL_HOSTED_KEY"),
                          pick("hosted-ca", "TAVREL_HOSTED_CA")};
}

std::optional<BackendConfig> applyHostedOverride(BackendConfig built, const HostedOverride& override,
                                                 QString* refusal) {
    // Parts are checked in the order address, key, certificate, and the first failure writes
    // refusal and stops. So refusal must point to a writable string whenever any part is given.
    if (!override.url.isEmpty()) {
        if (!isHttpsAddress(override.url)) {
            *refusal =
                QStringLiteral("The hosted address must start with https:// (given: %1).").arg(override.url);
            return std::nullopt;
        }
        built.url = override.url;
    }
    if (!override.key.isEmpty()) {
        if (!keyPassesRule(override.key)) {
            *refusal =
                QStringLiteral("The hosted key must be the project's publishable (or anon) key; a secret key "
                               "is never accepted.");
            return std::nullopt;
        }
        built.anonKey = override.key;
    }
    if (!override.caCertificatePath.isEmpty()) {
        if (!QFileInfo(override.caCertificatePath).isFile() ||
            QSslCertificate::fromPath(override.caCertificatePath).isEmpty()) {
            *refusal = QStringLiteral("The certificate authority file %1 holds no certificate.")
                           .arg(override.caCertificatePath);
            return std::nullopt;
        }
        // The path is stored as absolute so that later use does not depend on the working
        // directory.
        built.caCertificatePath = QFileInfo(override.caCertificatePath).absoluteFilePath();
    }
    // This catches a mix of given and built values that is still incomplete, for example only a
    // certificate given while the build's key fails the key rule. When no part is given, the
    // build's configuration passes through unchecked.
    if (override.given() && !hostedConfigured(built)) {
        *refusal = QStringLiteral("The hosted service needs both an https:// address and its project key.");
        return std::nullopt;
    }
    return built;
}

HostedSettings buildHostedSettings() {
    return {QString::fromUtf8(TAVREL_SETTING_SUPABASE_URL),
            QString::fromUtf8(TAVREL_SETTING_SUPABASE_PUBLISHABLE_KEY),
            QString::fromUtf8(TAVREL_SETTING_SUPABASE_ANON_KEY)};
}

BuiltInHostedValues buildBuiltInHostedValues() {
    return {QString::fromUtf8(TAVREL_BUILTIN_SUPABASE_URL), QString::fromUtf8(TAVREL_BUILTIN_SUPABASE_KEY)};
}

const BackendConfig& resolveHostedConfig() {
    // As a function-local static, this is built on the first call, initialised thread-safely by
    // the language's rules, and shared for the rest of the run.
    static const BackendConfig config =
        resolveHostedConfig(buildHostedSettings(), buildBuiltInHostedValues());
    return config;
}

} // namespace tavrel
