/*
 * Declares the backend that runs entirely on this machine, implementing each Backend operation as
 * a QCoro task over one stored document. Operations read or change that document through
 * PreviewStore and then tell the in-memory listener registries. Message files go through
 * MediaStore. The registries sit in a shared block so that Subscriptions can outlive the backend.
 * The private helpers give the feature files one place for profile cards, held roles, invite tests
 * and timestamps.
 */
#pragma once

// The backend that keeps everything on this machine: one document in the key-value store (see
// PreviewStore), message files in the MediaStore, listeners and voice rosters in memory. One
// account is signed in at a time; a sample server is seeded on first use.
//
// The operations live in files by feature: PreviewAccountsAndServers.cpp, PreviewChannelsAndMessages.cpp,
// PreviewRolesAndAccess.cpp, PreviewModeration.cpp (reports, notices, blocks, feedback) and
// PreviewVoice.cpp; PreviewBackend.cpp holds construction, listeners and the helpers they share, and
// PreviewChecks the lookups and permission checks with their sentences.

#include "Backend.h"
#include "ListenerRegistry.h"
#include "Time.h"

#include <QCollator>
#include <QString>

#include <memory>

namespace tavrel::preview {

// Declared here only; the full types are needed only in the source files.
class MediaStore;
class PreviewDocument;
class PreviewStore;
struct PreviewAccount;

class PreviewBackend : public Backend {
public:
    // The clock is kept by reference, so it must outlive the backend. Without one, the system
    // clock is used.
    explicit PreviewBackend(QString dataDirectory, Clock& clock = systemClock());
    // Defined out of line so that PreviewStore and MediaStore are complete types where their
    // unique_ptrs are destroyed.
    ~PreviewBackend() override;

    // Always Preview, whatever data directory is given.
    BackendMode mode() const override { return BackendMode::Preview; }

    QCoro::Task<std::optional<Profile>> getSession() override;
    // The on… and watch… methods return Subscriptions, and cancelling one removes its callback.
    // This still works harmlessly after the backend is destroyed.
    Subscription onAuthChange(std::function<void(const std::optional<Profile>&)> callback) override;
    QCoro::Task<QString> accountEmail() override;
    QCoro::Task<void> signUp(SignUpRequest request) override;
    QCoro::Task<void> signIn(QString email, QString password) override;
    QCoro::Task<void> signOut() override;
    QCoro::Task<Profile> updateProfile(ProfileUpdate update) override;

    QCoro::Task<QList<Server>> listServers() override;
    QCoro::Task<Server> createServer(QString name) override;
    QCoro::Task<Server> joinServer(QString code) override;
    QCoro::Task<void> leaveServer(QString serverId) override;
    QCoro::Task<void> deleteServer(QString serverId) override;
    QCoro::Task<Server> renameServer(QString serverId, QString name) override;
    QCoro::Task<QString> regenerateInvite(QString serverId) override;
    QCoro::Task<QList<Invite>> listInvites(QString serverId) override;
    QCoro::Task<Invite> createInvite(QString serverId, QString expiryId, std::optional<int> maxUses) override;
    QCoro::Task<void> revokeInvite(QString inviteId) override;

    QCoro::Task<QList<Member>> listMembers(QString serverId) override;
    QCoro::Task<QList<ServerBan>> listBans(QString serverId) override;
    QCoro::Task<void> banMember(QString serverId, QString userId, QString note) override;
    QCoro::Task<void> unbanMember(QString serverId, QString userId) override;
    QCoro::Task<QList<ServerRole>> listRoles(QString serverId) override;
    QCoro::Task<ServerRole> createRole(QString serverId, RoleDraft draft) override;
    QCoro::Task<void> updateRole(QString roleId, RoleUpdate update) override;
    QCoro::Task<void> deleteRole(QString roleId) override;
    QCoro::Task<void> setMemberRole(QString serverId, QString userId, QString roleId, bool assigned) override;
    QCoro::Task<QList<AccessRule>> listAccess(QString serverId) override;
    QCoro::Task<void> saveAccess(QString serverId, QList<AccessRuleInput> rules) override;

    QCoro::Task<QList<Channel>> listChannels(QString serverId) override;
    QCoro::Task<QList<ChannelCategory>> listCategories(QString serverId) override;
    QCoro::Task<ChannelCategory> createCategory(QString serverId, QString name) override;
    QCoro::Task<ChannelCategory> renameCategory(QString categoryId, QString name) override;
    QCoro::Task<void> deleteCategory(QString categoryId) override;
    QCoro::Task<Channel> createChannel(QString serverId, QString name, ChannelOptions options) override;
    QCoro::Task<Channel> renameChannel(QString channelId, QString name) override;
    QCoro::Task<void> setChannelCategory(QString channelId, std::optional<QString> categoryId) override;
    QCoro::Task<void> deleteChannel(QString channelId) override;
    QCoro::Task<void> reorderChannels(QString serverId, QStringList channelIds) override;
    QCoro::Task<void> reorderCategories(QString serverId, QStringList categoryIds) override;
    Subscription onServerActivity(QString serverId, std::function<void()> callback) override;

    QCoro::Task<MessagePage> listMessages(QString channelId, std::optional<QString> before) override;
    QCoro::Task<Message> sendMessage(QString channelId, QString text, QList<OutgoingFile> files) override;
    QCoro::Task<Message> editMessage(QString messageId, QString text) override;
    QCoro::Task<void> deleteMessage(QString messageId) override;
    Subscription onMessages(QString channelId, std::function<void(const MessageChange&)> callback) override;
    QCoro::Task<QList<Mention>> listMentions() override;
    QCoro::Task<void> markChannelMentionsRead(QString channelId) override;
    Subscription watchMentions(std::function<void()> callback) override;

    QCoro::Task<void> report(ReportRequest request) override;
    QCoro::Task<QList<Report>> listReports() override;
    QCoro::Task<void> updateReport(QString reportId, QString status, QString note) override;
    QCoro::Task<void> replyToReport(QString reportId, QString body) override;
    QCoro::Task<void> platformBan(QString userId, QString note) override;
    QCoro::Task<QList<Notice>> listNotices() override;
    QCoro::Task<void> markNoticeRead(QString noticeId) override;
    QCoro::Task<QList<PublicProfile>> listBlocks() override;
    QCoro::Task<void> blockUser(QString userId) override;
    QCoro::Task<void> unblockUser(QString userId) override;

    QCoro::Task<void> submitFeedback(QString category, QString text, std::optional<QString> title) override;
    QCoro::Task<QList<FeedbackItem>> listMyFeedback() override;
    QCoro::Task<QList<FeedbackItem>> listAllFeedback() override;
    QCoro::Task<void> voteFeedback(QString feedbackId, int value) override;
    QCoro::Task<void> updateFeedback(QString feedbackId, FeedbackUpdate update) override;
    QCoro::Task<void> addFeedbackNote(QString feedbackId, QString body, bool isPublic) override;

    QCoro::Task<QStringList> listVoiceMutes(QString serverId) override;
    QCoro::Task<void> serverMute(QString serverId, QString userId, bool muted) override;
    QCoro::Task<void> voiceCommand(QString serverId, QString userId, VoiceCommand command) override;
    Subscription watchVoiceRoster(QString serverId,
                                  std::function<void(const QList<VoicePeer>&)> callback) override;
    void setVoicePresence(QString serverId, std::optional<VoicePeer> self) override;
    Subscription watchVoiceCommands(std::function<void(const VoiceCommand&)> callback) override;
    Subscription watchServerMute(QString serverId, std::function<void(bool)> callback) override;
    VoiceSession joinVoice(QString channelId, VoiceSelf self, VoiceHandlers handlers) override;

    // The directory given at construction, on which both stores were opened.
    QString dataDirectory() const { return m_dataDirectory; }

private:
    // Voice state for one roster. It is kept in Listeners::rosters, so it lives exactly as long as
    // the registries do.
    struct VoiceRoster {
        QList<VoicePeer> entries; // in the order first added
        std::optional<QString> selfId;
        ListenerRegistry<QList<VoicePeer>> listeners;
    };
    // In memory for this run only. Shared with the Subscriptions, which may outlive the backend.
    struct Listeners {
        // One counter serves all registries. Ids start at 1, and each add takes the next value.
        quint64 nextId = 1;
        ListenerRegistry<std::optional<Profile>> auth;
        // Keyed by server id and fired through notifyServer.
        KeyedListenerRegistry<> serverActivity;
        // Keyed by channel id and fired through notifyMessage with the change that happened.
        KeyedListenerRegistry<MessageChange> messages;
        ListenerRegistry<> mentions;
        ListenerRegistry<VoiceCommand> voiceCommands;
        ListenerRegistry<QString, QString, bool> serverMutes; // server id, account id, muted
        std::map<QString, VoiceRoster> rosters;
    };

    // A Subscription that runs `removal` on the registries, if they still exist, when cancelled.
    Subscription subscription(std::function<void(Listeners&)> removal);

    // The operations here call this after the awaited store change has returned, so watchers see
    // the stored state.
    void notifyServer(const QString& serverId);
    void notifyMessage(const QString& channelId, const MessageChange& change);
    Message withAddresses(Message message);
    // Static, because a card needs only the profile's id, name and avatar.
    static PublicProfile cardFor(const Profile& profile);
    PublicProfile cardOf(const PreviewDocument& doc, const QString& userId,
                         const QString& fallbackName) const;
    QList<ServerRole> rolesHeld(const PreviewDocument& doc, const QString& serverId,
                                const QString& userId) const;
    QList<FeedbackItem> feedbackListing(const PreviewDocument& doc, const std::optional<QString>& viewerId,
                                        bool onlyOwn) const;
    // Answers false for a missing or unreadable timestamp, so such an expiry counts as already
    // passed.
    bool isLaterThanNow(const std::optional<QString>& timestamp) const;
    bool usable(const Invite& invite) const;
    // The operations take the timestamps they write from here, in the clock's ISO form, so stored
    // times can be compared as text.
    QString now() const { return m_clock.nowIso(); }

    QString m_dataDirectory;
    Clock& m_clock;
    // Owns the single document that every operation reads or changes.
    std::unique_ptr<PreviewStore> m_store;
    std::unique_ptr<MediaStore> m_media;
    // Shared so that Subscriptions can hold weak pointers to it and skip their removal once it is
    // gone.
    std::shared_ptr<Listeners> m_listeners;
    // Set case-insensitive and numeric in the constructor; listMembers sorts display names with
    // it.
    QCollator m_collator;
};

} // namespace tavrel::preview
