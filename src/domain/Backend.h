/*
 * Declares the BackendMode enum, its text form and the abstract Backend class, whose pure virtual
 * operations are grouped by feature area. Data operations are coroutine tasks. Listener
 * registrations, setVoicePresence and joinVoice return at once, without awaiting.
 */
#pragma once

// The one interface through which every screen reads and changes data. Two implementations exist:
// the preview backend (everything on this machine) and the hosted backend.
//
// Async operations return QCoro tasks and fail by throwing BackendError (or NetworkError /
// StorageError for faults below the contract). Arguments are taken by value so a task may outlive
// the caller's temporaries. Listener operations return a Subscription; callbacks run on the UI thread.

#include "BackendError.h"
#include "Records.h"
#include "Subscription.h"
#include "VoiceSession.h"

#include <QCoroTask>
#include <QList>
#include <QString>
#include <QStringList>

#include <functional>
#include <optional>

namespace tavrel {

// Which backend a run works against.
enum class BackendMode { Preview, Supabase };

// The mode as the client names it: "preview" or "supabase".
inline QString modeText(BackendMode mode) {
    // Any mode other than Supabase gives "preview".
    return mode == BackendMode::Supabase ? QStringLiteral("supabase") : QStringLiteral("preview");
}

class Backend {
public:
    // The virtual destructor lets an implementation be destroyed through a Backend pointer.
    virtual ~Backend() = default;

    // Tells callers which implementation they hold, without awaiting anything.
    virtual BackendMode mode() const = 0;

    // Session and account.
    virtual QCoro::Task<std::optional<Profile>> getSession() = 0;
    virtual Subscription onAuthChange(std::function<void(const std::optional<Profile>&)> callback) = 0;
    virtual QCoro::Task<QString> accountEmail() = 0;
    virtual QCoro::Task<void> signUp(SignUpRequest request) = 0;
    virtual QCoro::Task<void> signIn(QString email, QString password) = 0;
    virtual QCoro::Task<void> signOut() = 0;
    virtual QCoro::Task<Profile> updateProfile(ProfileUpdate update) = 0;

    // Servers and invites.
    virtual QCoro::Task<QList<Server>> listServers() = 0;
    virtual QCoro::Task<Server> createServer(QString name) = 0;
    virtual QCoro::Task<Server> joinServer(QString code) = 0;
    virtual QCoro::Task<void> leaveServer(QString serverId) = 0;
    virtual QCoro::Task<void> deleteServer(QString serverId) = 0;
    virtual QCoro::Task<Server> renameServer(QString serverId, QString name) = 0;
    virtual QCoro::Task<QString> regenerateInvite(QString serverId) = 0;
    virtual QCoro::Task<QList<Invite>> listInvites(QString serverId) = 0;
    virtual QCoro::Task<Invite> createInvite(QString serverId, QString expiryId,
                                             std::optional<int> maxUses) = 0;
    virtual QCoro::Task<void> revokeInvite(QString inviteId) = 0;

    // Members, bans, roles and access.
    virtual QCoro::Task<QList<Member>> listMembers(QString serverId) = 0;
    virtual QCoro::Task<QList<ServerBan>> listBans(QString serverId) = 0;
    virtual QCoro::Task<void> banMember(QString serverId, QString userId, QString note) = 0;
    virtual QCoro::Task<void> unbanMember(QString serverId, QString userId) = 0;
    virtual QCoro::Task<QList<ServerRole>> listRoles(QString serverId) = 0;
    virtual QCoro::Task<ServerRole> createRole(QString serverId, RoleDraft draft) = 0;
    virtual QCoro::Task<void> updateRole(QString roleId, RoleUpdate update) = 0;
    virtual QCoro::Task<void> deleteRole(QString roleId) = 0;
    virtual QCoro::Task<void> setMemberRole(QString serverId, QString userId, QString roleId,
                                            bool assigned) = 0;
    virtual QCoro::Task<QList<AccessRule>> listAccess(QString serverId) = 0;
    virtual QCoro::Task<void> saveAccess(QString serverId, QList<AccessRuleInput> rules) = 0;

    // Channels and categories.
    virtual QCoro::Task<QList<Channel>> listChannels(QString serverId) = 0;
    virtual QCoro::Task<QList<ChannelCategory>> listCategories(QString serverId) = 0;
    virtual QCoro::Task<ChannelCategory> createCategory(QString serverId, QString name) = 0;
    virtual QCoro::Task<ChannelCategory> renameCategory(QString categoryId, QString name) = 0;
    virtual QCoro::Task<void> deleteCategory(QString categoryId) = 0;
    virtual QCoro::Task<Channel> createChannel(QString serverId, QString name, ChannelOptions options) = 0;
    virtual QCoro::Task<Channel> renameChannel(QString channelId, QString name) = 0;
    virtual QCoro::Task<void> setChannelCategory(QString channelId, std::optional<QString> categoryId) = 0;
    virtual QCoro::Task<void> deleteChannel(QString channelId) = 0;
    virtual QCoro::Task<void> reorderChannels(QString serverId, QStringList channelIds) = 0;
    virtual QCoro::Task<void> reorderCategories(QString serverId, QStringList categoryIds) = 0;
    virtual Subscription onServerActivity(QString serverId, std::function<void()> callback) = 0;

    // Messages and mentions.
    virtual QCoro::Task<MessagePage> listMessages(QString channelId, std::optional<QString> before) = 0;
    virtual QCoro::Task<Message> sendMessage(QString channelId, QString text, QList<OutgoingFile> files) = 0;
    virtual QCoro::Task<Message> editMessage(QString messageId, QString text) = 0;
    virtual QCoro::Task<void> deleteMessage(QString messageId) = 0;
    virtual Subscription onMessages(QString channelId,
                                    std::function<void(const MessageChange&)> callback) = 0;
    virtual QCoro::Task<QList<Mention>> listMentions() = 0;
    virtual QCoro::Task<void> markChannelMentionsRead(QString channelId) = 0;
    virtual Subscription watchMentions(std::function<void()> callback) = 0;

    // Moderation, notices and blocks.
    virtual QCoro::Task<void> report(ReportRequest request) = 0;
    virtual QCoro::Task<QList<Report>> listReports() = 0;
    virtual QCoro::Task<void> updateReport(QString reportId, QString status, QString note) = 0;
    virtual QCoro::Task<void> replyToReport(QString reportId, QString body) = 0;
    virtual QCoro::Task<void> platformBan(QString userId, QString note) = 0;
    virtual QCoro::Task<QList<Notice>> listNotices() = 0;
    virtual QCoro::Task<void> markNoticeRead(QString noticeId) = 0;
    virtual QCoro::Task<QList<PublicProfile>> listBlocks() = 0;
    virtual QCoro::Task<void> blockUser(QString userId) = 0;
    virtual QCoro::Task<void> unblockUser(QString userId) = 0;

    // Feedback board.
    virtual QCoro::Task<void> submitFeedback(QString category, QString text,
                                             std::optional<QString> title) = 0;
    virtual QCoro::Task<QList<FeedbackItem>> listMyFeedback() = 0;
    virtual QCoro::Task<QList<FeedbackItem>> listAllFeedback() = 0;
    virtual QCoro::Task<void> voteFeedback(QString feedbackId, int value) = 0;
    virtual QCoro::Task<void> updateFeedback(QString feedbackId, FeedbackUpdate update) = 0;
    virtual QCoro::Task<void> addFeedbackNote(QString feedbackId, QString body, bool isPublic) = 0;

    // Voice.
    virtual QCoro::Task<QStringList> listVoiceMutes(QString serverId) = 0;
    // In the preview backend the caller must be signed in and a voice manager of the server. If
    // either check fails, nothing is stored and no listener hears of it.
    virtual QCoro::Task<void> serverMute(QString serverId, QString userId, bool muted) = 0;
    // In the preview backend nothing is stored. After the same checks as serverMute, only a "move"
    // or "disconnect" addressed to the caller itself reaches the voice command listeners.
    virtual QCoro::Task<void> voiceCommand(QString serverId, QString userId, VoiceCommand command) = 0;
    // The preview backend calls the callback once during registration with the server's current
    // roster, and again after every setVoicePresence for that server.
    virtual Subscription watchVoiceRoster(QString serverId,
                                          std::function<void(const QList<VoicePeer>&)> callback) = 0;
    // Synchronous: the preview backend keeps the roster in listener state only, not in the stored
    // document.
    virtual void setVoicePresence(QString serverId, std::optional<VoicePeer> self) = 0;
    virtual Subscription watchVoiceCommands(std::function<void(const VoiceCommand&)> callback) = 0;
    // The preview backend calls the callback once during registration with the caller's current
    // state. An unreadable store reads as not muted.
    virtual Subscription watchServerMute(QString serverId, std::function<void(bool)> callback) = 0;
    // The preview backend reports an empty peer list at once. It returns a session whose signal
    // and leave handlers do nothing.
    virtual VoiceSession joinVoice(QString channelId, VoiceSelf self, VoiceHandlers handlers) = 0;
};

} // namespace tavrel
