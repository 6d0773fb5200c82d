#pragma once

// The backend over a hosted project (a Supabase project or tavrel-service): every operation is a
// short sequence of requests through one ServiceClient, its refusals translated into BackendErrors,
// its rows decoded; listeners relay the realtime service's row changes, broadcasts and presence.
// Nothing is cached but the voice roster states, one per server and person.

#include "Backend.h"
#include "ConnectionStatus.h"
#include "CredentialStore.h"
#include "ListenerRegistry.h"
#include "ServiceClient.h"

#include <QCollator>

#include <functional>
#include <map>
#include <memory>

namespace tavrel::hosted {

class RosterState;

class HostedBackend : public Backend, public ConnectionStatus {
public:
    // The store keeps the session between runs; null keeps it for this run only.
    HostedBackend(ServiceOptions options, std::unique_ptr<CredentialStore> store);
    ~HostedBackend() override;

    BackendMode mode() const override { return BackendMode::Supabase; }

    QCoro::Task<std::optional<Profile>> getSession() override;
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

    Subscription watchLiveUpdatesLost(std::function<void(bool lost)> callback) override;
    Subscription watchNotices(std::function<void(const QString& notice)> callback) override;

    ServiceClient& client() { return *m_client; }

    // The shared pieces every operation uses.
    QCoro::Task<QString> currentUserId();
    QCoro::Task<std::optional<Profile>> fetchProfile(QString userId);
    QCoro::Task<Profile> requireActiveProfile();
    QCoro::Task<QList<Message>> signAttachments(QList<Message> messages);

    // How long fetchProfile waits between its reads (250 ms; tests may shorten it).
    void setProfileRetryWait(std::chrono::milliseconds wait) { m_profileRetryWait = wait; }

    // A live channel made for the signed-in person (its name, subscriptions and handlers).
    struct LiveChannel {
        QString name;
        ChannelConfig config;
        ChannelHandlers handlers;
    };
    // Looks up the signed-in person in the background, then opens the channel `make` gives for their
    // id; with nobody signed in it calls `whenSignedOut` instead. Ending the watch before the lookup
    // is done keeps the channel from ever opening.
    Subscription openForCurrentUser(std::function<LiveChannel(const QString& userId)> make,
                                    std::function<void()> whenSignedOut = {});

private:
    struct AuthWatch;
    struct RosterKey {
        QString serverId;
        QString userId;
        bool operator<(const RosterKey& other) const {
            return std::tie(serverId, userId) < std::tie(other.serverId, other.userId);
        }
    };

    QCoro::Task<ServiceResult> run(RestQuery query);
    // Runs the query `make` builds for each piece of the ids and gathers the rows of all of them. The
    // ids travel in the request address, which hosted projects refuse past about 8 KB ("URI too
    // long"): a few hundred ids in one list pass that. The first failure ends it and is the answer.
    QCoro::Task<ServiceResult> runForIds(QStringList ids, std::function<RestQuery(const QStringList&)> make);
    QCoro::Task<QList<FeedbackItem>> loadFeedback(bool onlyOwn);
    QCoro::Task<QStringList> idsOf(QString table, QString serverId, QString what, bool schemaHint);
    QCoro::Task<std::shared_ptr<RosterState>> rosterState(QString serverId);
    void publishRoster(RosterState& state);
    QCoro::Task<void> deliverProfile(std::shared_ptr<AuthWatch> watch, quint64 generation,
                                     std::optional<QString> userId);

    std::unique_ptr<CredentialStore> m_store;
    std::unique_ptr<ServiceClient> m_client;
    // Gone when the backend is: background work that outlives it stops there.
    std::shared_ptr<int> m_alive = std::make_shared<int>(0);
    std::shared_ptr<ListenerRegistry<std::optional<Profile>>> m_profileListeners =
        std::make_shared<ListenerRegistry<std::optional<Profile>>>();
    quint64 m_nextListener = 1;
    std::map<RosterKey, std::shared_ptr<RosterState>> m_rosters;
    std::chrono::milliseconds m_profileRetryWait{250};
    QCollator m_collator;
};

} // namespace tavrel::hosted
