#pragma once

// The appearance ("default", "dark", "light") and chat density ("compact", "normal", "large") of
// this machine: read from the persistent store when created, written back at once and after every
// change, and handed to the views through the Theme tokens. The only writer of the two keys.

#include "Theme.h"

#include <QObject>
#include <QString>
#include <QtQml/qqmlregistration.h>

#include <optional>

namespace tavrel {

class KeyValueStore;

class ThemeSettings : public QObject {
    Q_OBJECT
    QML_ELEMENT
    QML_UNCREATABLE("provided by the program")
    Q_PROPERTY(QString choice READ choice WRITE setChoice NOTIFY choiceChanged)
    Q_PROPERTY(QString theme READ theme NOTIFY choiceChanged)
    Q_PROPERTY(QString density READ density WRITE setDensity NOTIFY densityChanged)
    Q_PROPERTY(tavrel::Theme* tokens READ tokens CONSTANT)

public:
    static QString appearanceKey() { return QStringLiteral("tavrelchat-appearance"); }
    static QString legacyThemeKey() { return QStringLiteral("tavrelchat-theme"); }
    static QString densityKey() { return QStringLiteral("tavrelchat-density"); }

    static bool isChoice(const QString& value);
    static bool isDensity(const QString& value);
    // The stored appearance when valid; else "light" when the legacy key says so; else "default".
    static QString appearanceFrom(const std::optional<QString>& stored, const std::optional<QString>& legacy);
    static QString densityFrom(const std::optional<QString>& stored);

    // A null store (one that could not be opened) leaves the defaults in force and stores nothing.
    explicit ThemeSettings(KeyValueStore* store, QObject* parent = nullptr);

    // Asking for the settings where none were provided is a programming error.
    static ThemeSettings& require(ThemeSettings* settings);

    QString choice() const { return m_choice; }
    // What pictures such as the logo follow: "light" for the light appearance, else "dark".
    QString theme() const;
    QString density() const { return m_density; }
    Theme* tokens() { return &m_tokens; }

    Q_INVOKABLE void setChoice(const QString& choice);
    Q_INVOKABLE void setDensity(const QString& density);

signals:
    void choiceChanged();
    void densityChanged();

private:
    std::optional<QString> read(const QString& key) const;
    void write(const QString& key, const QString& value);
    void applyChoice(const QString& choice);
    void applyDensity(const QString& density);

    KeyValueStore* m_store;
    Theme m_tokens;
    QString m_choice;
    QString m_density;
};

} // namespace tavrel
