#pragma once

// The moderators' voice menu on the avatars of a voice channel's roster strip: server mute (or its
// removal), disconnect, and a move to each other voice channel of the open server. Only someone who
// may manage voice gets it, and never on their own avatar. The strip's view gives the open server,
// the strip's channel, the server's voice channels in list order and the mute list the sidebar holds;
// the model tells the layout what to say and hands back the mute list read after a mute changes.

#include <QObject>
#include <QPointer>
#include <QString>
#include <QStringList>
#include <QVariantList>
#include <QtQml/qqmlregistration.h>

#include <QCoroTask>

namespace tavrel {

class AppContext;

class VoiceMenuModel : public QObject {
    Q_OBJECT
    QML_ELEMENT
    Q_MOC_INCLUDE("AppContext.h")
    Q_PROPERTY(tavrel::AppContext* app READ app WRITE setApp NOTIFY inputsChanged)
    Q_PROPERTY(QString serverId MEMBER m_serverId NOTIFY inputsChanged)
    Q_PROPERTY(QString channelId MEMBER m_channelId NOTIFY inputsChanged)
    Q_PROPERTY(bool mayManage MEMBER m_mayManage NOTIFY inputsChanged)
    Q_PROPERTY(QStringList mutes MEMBER m_mutes NOTIFY inputsChanged)
    // Each entry {"id", "name"}, in the order of the server's channel list.
    Q_PROPERTY(QVariantList voiceChannels MEMBER m_voiceChannels NOTIFY inputsChanged)

public:
    static QString disconnectedText() { return QStringLiteral("Disconnected from voice."); }
    static QString movedText() { return QStringLiteral("Moved to the other voice channel."); }

    explicit VoiceMenuModel(QObject* parent = nullptr);

    AppContext* app() const;
    void setApp(AppContext* app);
    void setServerId(const QString& serverId) { m_serverId = serverId; }
    void setChannelId(const QString& channelId) { m_channelId = channelId; }
    void setMayManage(bool mayManage) { m_mayManage = mayManage; }
    void setMutes(const QStringList& mutes) { m_mutes = mutes; }
    void setVoiceChannels(const QVariantList& channels) { m_voiceChannels = channels; }

    // The menu for one avatar: entries {"action", "text", "channelId"}, as the layout's menus take them;
    // empty when there is none.
    Q_INVOKABLE QVariantList menuFor(const QString& userId) const;
    // Runs a menu entry for that avatar's person.
    Q_INVOKABLE void choose(const QString& userId, const QString& action, const QString& channelId);
    // The same, for whoever needs to know when it is over.
    QCoro::Task<void> run(QString userId, QString action, QString channelId);

signals:
    void inputsChanged();
    // A message for the layout's banner.
    void notify(const QString& text);
    // The mute list as read after a server mute changed.
    void mutesRead(const QStringList& mutes);

private:
    QPointer<AppContext> m_app;
    QString m_serverId;
    QString m_channelId;
    bool m_mayManage = false;
    QStringList m_mutes;
    QVariantList m_voiceChannels;
};

} // namespace tavrel
