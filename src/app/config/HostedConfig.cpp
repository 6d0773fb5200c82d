#include "HostedConfig.h"

#include "BuildSettings.h"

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
    return QStringLiteral("0.4.0");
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
    return url.isValid() && !url.isRelative() && url.scheme() == QLatin1String("https") && !url.host().isEmpty();
}

HostedSettings buildHostedSettings() {
    return {QString::fromUtf8(TAVREL_SETTING_SUPABASE_URL), QString::fromUtf8(TAVREL_SETTING_SUPABASE_PUBLISHABLE_KEY),
            QString::fromUtf8(TAVREL_SETTING_SUPABASE_ANON_KEY)};
}

BuiltInHostedValues buildBuiltInHostedValues() {
    return {QString::fromUtf8(TAVREL_BUILTIN_SUPABASE_URL), QString::fromUtf8(TAVREL_BUILTIN_SUPABASE_KEY)};
}

const BackendConfig& resolveHostedConfig() {
    static const BackendConfig config = resolveHostedConfig(buildHostedSettings(), buildBuiltInHostedValues());
    return config;
}

} // namespace tavrel
