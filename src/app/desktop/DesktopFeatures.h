#pragma once

#include <QObject>
#include <QString>
#include <QUrl>
#include <QtQml/qqmlregistration.h>

class QJSEngine;
class QQmlEngine;

namespace tavrel {

class DesktopNotifier;
class DesktopServices;
class KeyValueStore;
class UpdatePromptModel;
class VoiceTones;

// What the client reaches of the desktop: the two switches, mention notices, voice tones, the link
// opener and the update prompt, over one host (null when the client runs without it). Made once at
// start-up and shown to QML as the singletons "Desktop" and "UpdatePromptModel".
class DesktopFeatures : public QObject {
    Q_OBJECT
    QML_NAMED_ELEMENT(Desktop)
    QML_SINGLETON
    Q_PROPERTY(bool hostPresent READ hostPresent CONSTANT)
    Q_PROPERTY(bool mentionNoticesOn READ mentionNoticesOn WRITE setMentionNoticesOn NOTIFY switchesChanged)
    Q_PROPERTY(bool voiceSoundsOn READ voiceSoundsOn WRITE setVoiceSoundsOn NOTIFY switchesChanged)
public:
    DesktopFeatures(KeyValueStore& store, DesktopServices* host, QObject* parent = nullptr);
    ~DesktopFeatures() override;

    // The features handed over with QmlSingleton<DesktopFeatures>::provide.
    static DesktopFeatures* create(QQmlEngine* qml, QJSEngine* js);

    bool hostPresent() const { return m_host != nullptr; }
    bool mentionNoticesOn() const;
    bool voiceSoundsOn() const;
    // A store that cannot be written leaves the switch as it was (and says so in the log).
    void setMentionNoticesOn(bool on);
    void setVoiceSoundsOn(bool on);

    Q_INVOKABLE void notifyDesktop(const QString& title, const QString& body);
    Q_INVOKABLE void playVoiceTone(const QString& kind);
    // For links meant to open outside the client; false when refused or without the host.
    Q_INVOKABLE bool openExternalUrl(const QUrl& url);

    DesktopNotifier& notifier() const { return *m_notifier; }
    VoiceTones& tones() const { return *m_tones; }
    UpdatePromptModel& updatePrompt() const { return *m_updatePrompt; }

signals:
    void switchesChanged();

private:
    KeyValueStore& m_store;
    DesktopServices* m_host;
    DesktopNotifier* m_notifier;
    VoiceTones* m_tones;
    UpdatePromptModel* m_updatePrompt;
};

} // namespace tavrel
