#pragma once

// What the main layout shares with everything inside it: the person's servers, the open server with
// its channels, categories and members, the people they blocked, the unread mentions and notices,
// the voice roster, the flash banner and the open drawer. It keeps them fresh through the backend's
// listeners, finishes an invite kept at sign-in, raises mention notices and plays the voice tones.
// One lives as long as the signed-in layout; QML makes it and binds to it.

#include "Backend.h"
#include "FlashNotice.h"
#include "Subscription.h"
#include "ToneRule.h"

#include <QCoroTask>
#include <QHash>
#include <QList>
#include <QObject>
#include <QQmlParserStatus>
#include <QSet>
#include <QString>
#include <QVariantList>
#include <QVariantMap>
#include <QtQml/qqmlregistration.h>

#include <optional>

namespace tavrel {

class AppContext;
class MemberListModel;
class ServerListModel;
class Timers;

// Which columns show at a window width. Up to 767 pixels a window is narrow: the rail and the channel
// sidebar show only as drawers. Below 1280 pixels the member list shows only as a drawer. A drawer
// whose column would not stand by itself lies over a dimming layer.
struct LayoutColumns {
    static constexpr int narrowMaxWidth = 767;
    static constexpr int memberListMinWidth = 1280;

    bool narrow = false;
    bool railStands = false;
    bool sidebarStands = false;
    bool memberListStands = false;
    bool railDrawn = false;
    bool sidebarDrawn = false;
    bool memberListDrawn = false;
    bool dimmed = false;

    // drawer: "", "servers", "channels" or "members".
    static LayoutColumns at(qreal width, bool serverOpen, const QString& drawer);
};

class CommunityContext : public QObject, public QQmlParserStatus {
    Q_OBJECT
    QML_ELEMENT
    Q_INTERFACES(QQmlParserStatus)
    Q_MOC_INCLUDE("AppContext.h")
    Q_MOC_INCLUDE("MemberListModel.h")
    Q_MOC_INCLUDE("ServerListModel.h")
    Q_PROPERTY(tavrel::AppContext* app READ app WRITE setApp NOTIFY appChanged)

    Q_PROPERTY(tavrel::ServerListModel* servers READ serverModel CONSTANT)
    Q_PROPERTY(bool serversReady READ serversReady NOTIFY serversChanged)
    Q_PROPERTY(bool channelsReady READ channelsReady NOTIFY channelsChanged)
    // Rises with every change of the channel list, for views that look channels up.
    Q_PROPERTY(int channelsVersion READ channelsVersion NOTIFY channelsChanged)
    Q_PROPERTY(tavrel::MemberListModel* members READ memberModel CONSTANT)
    Q_PROPERTY(int memberCount READ memberCount NOTIFY membersChanged)

    Q_PROPERTY(QString serverId READ serverId NOTIFY routeChanged)
    Q_PROPERTY(QString channelId READ channelId NOTIFY routeChanged)
    Q_PROPERTY(bool hasServer READ hasServer NOTIFY serverChanged)
    Q_PROPERTY(QString serverName READ serverName NOTIFY serverChanged)
    Q_PROPERTY(bool isOwner READ isOwner NOTIFY serverChanged)
    Q_PROPERTY(bool canArrange READ canArrange NOTIFY serverChanged)
    Q_PROPERTY(bool canManageVoice READ canManageVoice NOTIFY serverChanged)

    Q_PROPERTY(QString notice READ notice NOTIFY noticeChanged)
    Q_PROPERTY(bool previewMode READ previewMode NOTIFY appChanged)
    Q_PROPERTY(QString previewText READ previewText CONSTANT)
    Q_PROPERTY(QString connectionNotice READ connectionNotice NOTIFY connectionNoticeChanged)
    Q_PROPERTY(bool hasUnreadNotices READ hasUnreadNotices NOTIFY noticesChanged)

    Q_PROPERTY(QString homeState READ homeState NOTIFY homeChanged)
    Q_PROPERTY(QString homeText READ homeText NOTIFY homeChanged)
    Q_PROPERTY(QString homeDetail READ homeDetail NOTIFY homeChanged)
    Q_PROPERTY(QString landingText READ landingText NOTIFY homeChanged)

    Q_PROPERTY(QString drawer READ drawer WRITE setDrawer NOTIFY drawerChanged)
    Q_PROPERTY(qreal windowWidth READ windowWidth WRITE setWindowWidth NOTIFY columnsChanged)
    Q_PROPERTY(bool narrow READ narrow NOTIFY columnsChanged)
    Q_PROPERTY(bool railStands READ railStands NOTIFY columnsChanged)
    Q_PROPERTY(bool sidebarStands READ sidebarStands NOTIFY columnsChanged)
    Q_PROPERTY(bool memberListStands READ memberListStands NOTIFY columnsChanged)
    Q_PROPERTY(bool railDrawn READ railDrawn NOTIFY columnsChanged)
    Q_PROPERTY(bool sidebarDrawn READ sidebarDrawn NOTIFY columnsChanged)
    Q_PROPERTY(bool memberListDrawn READ memberListDrawn NOTIFY columnsChanged)
    Q_PROPERTY(bool dimmed READ dimmed NOTIFY columnsChanged)

public:
    static QString previewStripText() {
        return QStringLiteral("Preview on this computer. Connect Supabase when you want chats to be shared. "
                              "The README has the steps.");
    }
    // Shown while live updates do not arrive (the hosted realtime connection dropped or cannot be
    // made), until they arrive again.
    static QString liveUpdatesLostText() {
        return QStringLiteral("Live updates stopped. TavrelChat is reconnecting…");
    }
    static QString mentionTitle() { return QStringLiteral("TavrelChat"); }
    // The body of a mention notice for a mention in `channelId`, looked up among `channels`.
    static QString mentionBody(const QString& channelId, const QList<Channel>& channels);
    // Whether a failed load means the person may no longer see the server.
    static bool meansNoAccess(const QString& message);

    explicit CommunityContext(QObject* parent = nullptr);
    // For tests: single-shot timers under the test's control.
    explicit CommunityContext(Timers& timers, QObject* parent = nullptr);
    ~CommunityContext() override;

    // Asking for the context where none was provided is a programming error.
    static CommunityContext& require(CommunityContext* context);

    AppContext* app() const { return m_app; }
    void setApp(AppContext* app);

    // Loads what the layout shows and starts following the route; QML calls it once set up.
    void start();
    // Stops every listener; answers that arrive afterwards are ignored.
    void close();
    void classBegin() override {}
    void componentComplete() override;

    // The lists as the backend gave them.
    const QList<Server>& serverList() const { return m_servers; }
    const QList<Channel>& channels() const { return m_channels; }
    const QList<ChannelCategory>& categories() const { return m_categories; }
    const QList<Member>& memberList() const { return m_members; }
    const QSet<QString>& blockedIds() const { return m_blockedIds; }
    const QList<Mention>& mentions() const { return m_mentions; }
    const QList<VoicePeer>& voiceRoster() const { return m_roster; }
    std::optional<Server> server() const;
    // Unread mentions of the open server by channel id.
    QHash<QString, int> mentionCounts() const;
    Backend& backend() const;
    QString selfId() const;

    ServerListModel* serverModel() const { return m_serverModel; }
    MemberListModel* memberModel() const { return m_memberModel; }
    bool serversReady() const { return m_serversReady; }
    bool channelsReady() const { return m_channelsReady; }
    int channelsVersion() const { return m_channelsVersion; }
    int memberCount() const { return int(m_members.size()); }
    QString serverId() const { return m_serverId; }
    QString channelId() const;
    bool hasServer() const { return server().has_value(); }
    QString serverName() const;
    bool isOwner() const;
    bool canArrange() const;
    bool canManageVoice() const;
    QString notice() const { return m_flash.text(); }
    bool previewMode() const;
    QString previewText() const { return previewStripText(); }
    QString connectionNotice() const { return m_connectionNotice; }
    bool hasUnreadNotices() const;
    // "/" : "loading", "opening" (on the way to the first server) or "empty".
    QString homeState() const;
    QString homeText() const;
    QString homeDetail() const;
    // A server's route: "loading", "opening" (on the way to its first channel) or "empty".
    QString landingState() const;
    QString landingText() const;
    // What a channel's page says instead of the channel: empty while the channel can be shown.
    Q_INVOKABLE QString channelUnavailableText(const QString& channelId) const;

    QString drawer() const { return m_drawer; }
    qreal windowWidth() const { return m_windowWidth; }
    void setWindowWidth(qreal width);
    LayoutColumns columns() const { return LayoutColumns::at(m_windowWidth, hasServer(), m_drawer); }
    bool narrow() const { return columns().narrow; }
    bool railStands() const { return columns().railStands; }
    bool sidebarStands() const { return columns().sidebarStands; }
    bool memberListStands() const { return columns().memberListStands; }
    bool railDrawn() const { return columns().railDrawn; }
    bool sidebarDrawn() const { return columns().sidebarDrawn; }
    bool memberListDrawn() const { return columns().memberListDrawn; }
    bool dimmed() const { return columns().dimmed; }

    // Reloads; a failure reaches the caller.
    QCoro::Task<void> refreshServers();
    QCoro::Task<void> refreshMembers();
    QCoro::Task<void> refreshBlocked();
    // Loads the open server's channels, categories and members again (failures as step 3 says).
    Q_INVOKABLE void refreshChannels();

    // Asks the layout to open one of its dialogs (see dialogRequested).
    Q_INVOKABLE void requestDialog(const QString& dialog, const QVariantMap& target) {
        emit dialogRequested(dialog, target);
    }

    // Follows the session's connection: the live-updates notice while they are lost, else nothing.
    void setConnectionNotice(const QString& text);

    // QML.
    Q_INVOKABLE void notify(const QString& text);
    Q_INVOKABLE void setDrawer(const QString& drawer);
    Q_INVOKABLE void reloadServers();
    Q_INVOKABLE void reloadMembers();
    Q_INVOKABLE void openServer(const QString& serverId);
    // After a server was created or joined: reload the list and open it.
    Q_INVOKABLE void openNewServer(const QString& serverId);
    Q_INVOKABLE void openChannel(const QString& channelId);
    // Alt+Up / Alt+Down: the previous or next channel of the list.
    Q_INVOKABLE void stepChannel(int step);
    Q_INVOKABLE QVariantMap channelInfo(const QString& channelId) const;
    Q_INVOKABLE void continueInvite();
    // A dialog opened for `target` succeeded with `result` (the new record's id where there is one):
    // a created or joined server opens, a created channel opens.
    Q_INVOKABLE void dialogFinished(const QString& dialog, const QVariantMap& target, const QString& result);

    // Menus: entries are maps {action, text, destructive, icon}; the view shows them and hands the
    // chosen action back.
    Q_INVOKABLE QVariantList serverMenu(const QString& serverId) const;
    Q_INVOKABLE void serverAction(const QString& serverId, const QString& action);
    Q_INVOKABLE QVariantList headerMenu() const;
    Q_INVOKABLE void headerAction(const QString& action);
    Q_INVOKABLE QVariantList accountMenu(bool strip) const;
    Q_INVOKABLE void accountAction(const QString& action);
    Q_INVOKABLE QVariantList memberMenu(const QString& userId, bool rightClick) const;
    Q_INVOKABLE void memberAction(const QString& userId, const QString& action, bool rightClick);

signals:
    void appChanged();
    void serversChanged();
    void channelsChanged();
    void membersChanged();
    void blockedChanged();
    void mentionsChanged();
    void noticesChanged();
    void rosterChanged();
    void routeChanged();
    void serverChanged();
    void noticeChanged();
    void connectionNoticeChanged();
    void homeChanged();
    void drawerChanged();
    void columnsChanged();
    // A dialog the layout owns is to open: "createServer", "joinServer", "profile", "roles",
    // "serverSettings", "channel", "category", "report" or "ban", with what it works on.
    void dialogRequested(const QString& dialog, const QVariantMap& target);
    // A voice tone the tone rule played ("join" or "leave").
    void tonePlayed(const QString& kind);
    // A mention notice was handed to the desktop.
    void mentionNotified(const QString& title, const QString& body);

private:
    struct Epoch {
        quint64 value;
        QString serverId;
    };

    void followRoute();
    void followConnection();
    void switchServer(const QString& serverId);
    void followRedirects();
    void redirect();
    void applyServers(QList<Server> servers);
    void applyBlocked(const QList<PublicProfile>& blocks);
    void updateServerModel();
    void updateMemberModel();
    void setChannelsReady(bool ready);
    void requestChannelLoad();
    QCoro::Task<void> loadChannels(quint64 epoch);
    void leaveDeniedServer(const QString& serverId);
    QCoro::Task<void> loadAtOpen();
    QCoro::Task<void> loadMentions();
    QCoro::Task<void> runInvite();
    QCoro::Task<void> leave(QString serverId, bool announce);
    QCoro::Task<void> setBlocked(QString userId, bool blocked, QString announcement);
    void watchMentionsNow();
    void playTone(const QString& kind);
    void afterServerOpened(const QString& serverId);
    std::optional<Member> memberEntry(const QString& userId) const;
    bool ownRoleAllows(bool ServerRole::*right) const;
    void report(const std::exception_ptr& failure);

    Timers& m_timers;
    AppContext* m_app = nullptr;
    bool m_started = false;
    bool m_closed = false;
    bool m_redirectQueued = false;

    ServerListModel* m_serverModel;
    MemberListModel* m_memberModel;
    FlashNotice m_flash;
    ToneRule m_toneRule;

    QList<Server> m_servers;
    bool m_serversReady = false;
    QString m_serverId;
    QString m_channelId;
    quint64 m_epoch = 0;
    QList<Channel> m_channels;
    QList<ChannelCategory> m_categories;
    QList<Member> m_members;
    bool m_channelsReady = false;
    int m_channelsVersion = 0;
    bool m_loadRunning = false;
    bool m_loadPending = false;
    QSet<QString> m_blockedIds;
    QList<Notice> m_notices;
    QList<Mention> m_mentions;
    bool m_mentionsLoaded = false;
    quint64 m_mentionLoads = 0;
    quint64 m_mentionsShown = 0;
    QList<VoicePeer> m_roster;
    QString m_drawer;
    qreal m_windowWidth = 1200;
    QString m_connectionNotice;

    Subscription m_activity;
    Subscription m_rosterWatch;
    Subscription m_mentionWatch;
};

} // namespace tavrel
