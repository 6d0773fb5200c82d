/*
 * Holds this machine's appearance and density as validated texts. The constructor loads each one
 * from the store through the static fallback helpers. Construction and both setters then go
 * through applyChoice or applyDensity, which set the field, push the value into the Theme tokens
 * and write it back. Only the setters emit change signals. A missing or failing store only
 * produces logged warnings and defaults.
 */
#include "ThemeSettings.h"

#include "BackendError.h"
#include "KeyValueStore.h"

#include <QLoggingCategory>

#include <stdexcept>

namespace tavrel {

namespace {
Q_LOGGING_CATEGORY(lcTheme, "tavrel.theme")
} // namespace

bool ThemeSettings::isChoice(const QString& value) {
    return value == QLatin1String("default") || value == QLatin1String("dark") ||
           value == QLatin1String("light");
}

bool ThemeSettings::isDensity(const QString& value) {
    return value == QLatin1String("compact") || value == QLatin1String("normal") ||
           value == QLatin1String("large");
}

QString ThemeSettings::appearanceFrom(const std::optional<QString>& stored,
                                      const std::optional<QString>& legacy) {
    // Example: stored "sepia" with legacy "light" gives "light". No stored value with legacy
    // "dark" gives "default", because only a legacy "light" is carried over.
    if (stored && isChoice(*stored))
        return *stored;
    if (legacy == QStringLiteral("light"))
        return QStringLiteral("light");
    return QStringLiteral("default");
}

QString ThemeSettings::densityFrom(const std::optional<QString>& stored) {
    // "normal" is not listed because it is also the fallback, so a stored "normal", an absent
    // value or an unknown text all end there.
    if (stored == QStringLiteral("compact") || stored == QStringLiteral("large"))
        return *stored;
    return QStringLiteral("normal");
}

ThemeSettings::ThemeSettings(KeyValueStore* store, QObject* parent)
    : QObject(parent), m_store(store), m_tokens(this) {
    // The resolved values are written straight back, so after the first run the appearance key
    // holds a valid value even when only the legacy key had one. No signals are emitted during
    // construction.
    applyChoice(appearanceFrom(read(appearanceKey()), read(legacyThemeKey())));
    applyDensity(densityFrom(read(densityKey())));
}

ThemeSettings& ThemeSettings::require(ThemeSettings* settings) {
    if (!settings)
        throw std::logic_error("Theme is missing.");
    return *settings;
}

QString ThemeSettings::theme() const {
    // "default" and "dark" both give "dark". Because theme shares choiceChanged, switching from
    // default to dark notifies listeners even though theme stays the same.
    return m_choice == QLatin1String("light") ? QStringLiteral("light") : QStringLiteral("dark");
}

void ThemeSettings::setChoice(const QString& choice) {
    if (!isChoice(choice)) {
        qCWarning(lcTheme) << "ignoring unknown appearance" << choice;
        return;
    }
    // Skipping an unchanged value avoids a redundant store write and signal.
    if (choice == m_choice)
        return;
    applyChoice(choice);
    emit choiceChanged();
}

void ThemeSettings::setDensity(const QString& density) {
    if (!isDensity(density)) {
        qCWarning(lcTheme) << "ignoring unknown density" << density;
        return;
    }
    if (density == m_density)
        return;
    applyDensity(density);
    emit densityChanged();
}

void ThemeSettings::applyChoice(const QString& choice) {
    m_choice = choice;
    m_tokens.setChoice(choice);
    write(appearanceKey(), choice);
}

void ThemeSettings::applyDensity(const QString& density) {
    m_density = density;
    m_tokens.setDensity(density);
    write(densityKey(), density);
}

std::optional<QString> ThemeSettings::read(const QString& key) const {
    if (!m_store)
        return std::nullopt;
    try {
        return m_store->get(key);
    } catch (const StorageError& error) {
        qCWarning(lcTheme) << "cannot read" << key << error.message();
        return std::nullopt;
    }
}

void ThemeSettings::write(const QString& key, const QString& value) {
    if (!m_store)
        return;
    try {
        m_store->set(key, value);
    } catch (const StorageError& error) {
        // The appearance still changes for this run; only remembering it failed.
        qCWarning(lcTheme) << "cannot store" << key << error.message();
    }
}

} // namespace tavrel
