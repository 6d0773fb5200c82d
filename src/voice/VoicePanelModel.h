#pragma once

// The voice panel of one voice channel: it owns the channel's voice engine while the page is open
// and gives the view everything it shows — the participant list, the screens to watch, the error
// line and the controls with their labels, icons and states. The view sets the app, the settings,
// the open server and the channel; leaving the page (or showing another channel) leaves voice.

#include "VoiceEngine.h"

#include <QObject>
#include <QPointer>
#include <QQmlParserStatus>
#include <QString>
#include <QStringList>
#include <QVariantList>
#include <QtQml/qqmlregistration.h>

#include <memory>

namespace tavrel {

class AppContext;
class VoiceSettings;

class VoicePanelModel : public QObject, public QQmlParserStatus {
    Q_OBJECT
    QML_ELEMENT
    Q_INTERFACES(QQmlParserStatus)
    Q_MOC_INCLUDE("AppContext.h")
    Q_MOC_INCLUDE("VoiceSettings.h")
    Q_PROPERTY(tavrel::AppContext* app READ app WRITE setApp NOTIFY inputsChanged)
    Q_PROPERTY(tavrel::VoiceSettings* settings READ settings WRITE setSettings NOTIFY inputsChanged)
    Q_PROPERTY(QString serverId READ serverId WRITE setServerId NOTIFY inputsChanged)
    Q_PROPERTY(QString channelId READ channelId WRITE setChannelId NOTIFY inputsChanged)
    Q_PROPERTY(QString channelName READ channelName WRITE setChannelName NOTIFY inputsChanged)

    Q_PROPERTY(QString explanation READ explanation CONSTANT)
    Q_PROPERTY(bool joined READ joined NOTIFY stateChanged)
    Q_PROPERTY(bool joining READ joining NOTIFY stateChanged)
    Q_PROPERTY(QString selfName READ selfName NOTIFY stateChanged)
    Q_PROPERTY(QString selfState READ selfState NOTIFY stateChanged)
    Q_PROPERTY(bool selfSpeaking READ selfSpeaking NOTIFY stateChanged)
    Q_PROPERTY(QStringList peerNames READ peerNames NOTIFY stateChanged)
    Q_PROPERTY(bool waiting READ waiting NOTIFY stateChanged)
    Q_PROPERTY(QString waitingText READ waitingText CONSTANT)
    // Each entry: {"participantId", "label", "primary"}.
    Q_PROPERTY(QVariantList screenButtons READ screenButtons NOTIFY stateChanged)
    Q_PROPERTY(bool watching READ watching NOTIFY stateChanged)
    Q_PROPERTY(QString errorLine READ errorLine NOTIFY stateChanged)

    Q_PROPERTY(QString joinLabel READ joinLabel NOTIFY stateChanged)
    Q_PROPERTY(QString muteLabel READ muteLabel NOTIFY stateChanged)
    Q_PROPERTY(QString muteIcon READ muteIcon NOTIFY stateChanged)
    Q_PROPERTY(bool muteEnabled READ muteEnabled NOTIFY stateChanged)
    Q_PROPERTY(QString deafenLabel READ deafenLabel NOTIFY stateChanged)
    Q_PROPERTY(QString deafenIcon READ deafenIcon NOTIFY stateChanged)
    Q_PROPERTY(QString shareLabel READ shareLabel NOTIFY stateChanged)
    // Under the microphone and speaker choices while joined: a new choice waits for the next join.
    Q_PROPERTY(QString devicesNote READ devicesNote NOTIFY stateChanged)

public:
    static QString explanationText() {
        return QStringLiteral(
            "Voice connects people in this channel directly, including a screen share. It works best for "
            "about four people. There is no relay server, so some networks will not be able to hear or see "
            "each other. This does not use a paid voice service.");
    }

    static QString devicesNoteText() {
        return QStringLiteral("A new microphone or speaker is used from the next time you join.");
    }

    explicit VoicePanelModel(QObject* parent = nullptr);
    ~VoicePanelModel() override;

    AppContext* app() const;
    void setApp(AppContext* app);
    VoiceSettings* settings() const;
    void setSettings(VoiceSettings* settings);
    QString serverId() const { return m_serverId; }
    void setServerId(const QString& serverId);
    QString channelId() const { return m_channelId; }
    void setChannelId(const QString& channelId);
    QString channelName() const { return m_channelName; }
    void setChannelName(const QString& channelName);

    void classBegin() override {}
    void componentComplete() override;

    // The engine of the channel shown, once the panel has its inputs.
    VoiceEngine* engine() const { return m_engine.get(); }

    QString explanation() const { return explanationText(); }
    bool joined() const;
    bool joining() const;
    QString selfName() const;
    QString selfState() const;
    bool selfSpeaking() const;
    QStringList peerNames() const;
    bool waiting() const;
    QString waitingText() const { return QStringLiteral("Waiting for someone else to join."); }
    QVariantList screenButtons() const;
    bool watching() const;
    QString errorLine() const;
    QString joinLabel() const;
    QString muteLabel() const;
    QString muteIcon() const;
    bool muteEnabled() const;
    QString deafenLabel() const;
    QString deafenIcon() const;
    QString shareLabel() const;
    QString devicesNote() const { return joined() ? devicesNoteText() : QString(); }

    Q_INVOKABLE void join();
    Q_INVOKABLE void leave();
    Q_INVOKABLE void toggleMute();
    Q_INVOKABLE void toggleDeafen();
    Q_INVOKABLE void toggleShare();
    Q_INVOKABLE void watch(const QString& participantId);
    Q_INVOKABLE void closeScreen();

signals:
    void inputsChanged();
    void stateChanged();
    void frameChanged();

private:
    void rebuildEngine();
    void updateIdentity();

    QPointer<AppContext> m_app;
    QPointer<VoiceSettings> m_settings;
    QString m_serverId;
    QString m_channelId;
    QString m_channelName;
    bool m_complete = false;
    std::unique_ptr<VoiceEngine> m_engine;
    QMetaObject::Connection m_authWatch;
};

} // namespace tavrel
