/*
 * A Backend on which every request fails. Each task-returning method returns refuse<T>(), whose
 * task raises BackendError carrying refusal() when awaited. Each watcher returns an empty
 * Subscription whose callback is never called. Callers therefore meet the failure through their
 * usual error paths; AuthContext::loadSession, for one, turns the failed getSession into signed
 * out. Nothing here keeps state.
 */
#include "HostedUnavailableBackend.h"

namespace tavrel {

namespace {

// The co_return statements make this a coroutine of the right return type, so the throw happens
// inside the coroutine body. The exception is stored in the task and comes out at co_await, not
// from the method call itself. Those statements are never reached, and the non-void branch needs T
// to be default-constructible.
template <typename T> QCoro::Task<T> refuse() {
    throw BackendError(HostedUnavailableBackend::refusal());
    if constexpr (std::is_void_v<T>)
        co_return;
    else
        co_return T{};
}

} // namespace

QString HostedUnavailableBackend::mode() const {
    // The mode still names the hosted backend, so AuthContext::mode reports the hosted mode even
    // though no request succeeds.
    return QStringLiteral("supabase");
}

QCoro::Task<std::optional<Profile>> HostedUnavailableBackend::getSession() {
    // AuthContext::refreshProfile lets this error reach its caller, leaving the profile as it was.
    return refuse<std::optional<Profile>>();
}

Subscription HostedUnavailableBackend::onAuthChange(std::function<void(const std::optional<Profile>&)>) {
    // The callback is dropped unread; no auth change is ever reported.
    return Subscription();
}

QCoro::Task<QString> HostedUnavailableBackend::accountEmail() {
    return refuse<QString>();
}

QCoro::Task<void> HostedUnavailableBackend::signUp(SignUpRequest) {
    return refuse<void>();
}

QCoro::Task<void> HostedUnavailableBackend::signIn(QString, QString) {
    return refuse<void>();
}

QCoro::Task<void> HostedUnavailableBackend::signOut() {
    // AuthContext::signOut logs this refusal and leaves the screen as it is.
    return refuse<void>();
}

QCoro::Task<Profile> HostedUnavailableBackend::updateProfile(ProfileUpdate) {
    return refuse<Profile>();
}

QCoro::Task<QList<Server>> HostedUnavailableBackend::listServers() {
    // Listing servers fails like every other read, so callers get an error rather than an empty
    // list.
    return refuse<QList<Server>>();
}

QCoro::Task<Server> HostedUnavailableBackend::createServer(QString) {
    return refuse<Server>();
}

QCoro::Task<Server> HostedUnavailableBackend::joinServer(QString) {
    return refuse<Server>();
}

QCoro::Task<void> HostedUnavailableBackend::leaveServer(QString) {
    // Every write is refused the same way; no argument is looked at, so no input changes the
    // outcome.
    return refuse<void>();
}

QCoro::Task<void> HostedUnavailableBackend::deleteServer(QString) {
    return refuse<void>();
}

QCoro::Task<Server> HostedUnavailableBackend::renameServer(QString, QString) {
    return refuse<Server>();
}

QCoro::Task<QString> HostedUnavailableBackend::regenerateInvite(QString) {
    return refuse<QString>();
}

QCoro::Task<QList<Invite>> HostedUnavailableBackend::listInvites(QString) {
    return refuse<QList<Invite>>();
}

QCoro::Task<Invite> HostedUnavailableBackend::createInvite(QString, QString, std::optional<int>) {
    return refuse<Invite>();
}

QCoro::Task<void> HostedUnavailableBackend::revokeInvite(QString) {
    return refuse<void>();
}

QCoro::Task<QList<Member>> HostedUnavailableBackend::listMembers(QString) {
    return refuse<QList<Member>>();
}

QCoro::Task<QList<ServerBan>> HostedUnavailableBackend::listBans(QString) {
    return refuse<QList<ServerBan>>();
}

QCoro::Task<void> HostedUnavailableBackend::banMember(QString, QString, QString) {
    return refuse<void>();
}

QCoro::Task<void> HostedUnavailableBackend::unbanMember(QString, QString) {
    return refuse<void>();
}

QCoro::Task<QList<ServerRole>> HostedUnavailableBackend::listRoles(QString) {
    return refuse<QList<ServerRole>>();
}

// Each parameter is left unnamed because none is read.
QCoro::Task<ServerRole> HostedUnavailableBackend::createRole(QString, QString, QString, bool,
                                                             std::optional<bool>, std::optional<bool>) {
    return refuse<ServerRole>();
}

QCoro::Task<void> HostedUnavailableBackend::updateRole(QString, RoleUpdate) {
    return refuse<void>();
}

QCoro::Task<void> HostedUnavailableBackend::deleteRole(QString) {
    return refuse<void>();
}

QCoro::Task<void> HostedUnavailableBackend::setMemberRole(QString, QString, QString, bool) {
    return refuse<void>();
}

QCoro::Task<QList<AccessRule>> HostedUnavailableBackend::listAccess(QString) {
    return refuse<QList<AccessRule>>();
}

QCoro::Task<void> HostedUnavailableBackend::saveAccess(QString, QList<AccessRuleInput>) {
    return refuse<void>();
}

// Channel and category lists fail just like the server list.
QCoro::Task<QList<Channel>> HostedUnavailableBackend::listChannels(QString) {
    return refuse<QList<Channel>>();
}

QCoro::Task<QList<ChannelCategory>> HostedUnavailableBackend::listCategories(QString) {
    return refuse<QList<ChannelCategory>>();
}

QCoro::Task<ChannelCategory> HostedUnavailableBackend::createCategory(QString, QString) {
    return refuse<ChannelCategory>();
}

QCoro::Task<ChannelCategory> HostedUnavailableBackend::renameCategory(QString, QString) {
    return refuse<ChannelCategory>();
}

QCoro::Task<void> HostedUnavailableBackend::deleteCategory(QString) {
    return refuse<void>();
}

QCoro::Task<Channel> HostedUnavailableBackend::createChannel(QString, QString, ChannelOptions) {
    return refuse<Channel>();
}

QCoro::Task<Channel> HostedUnavailableBackend::renameChannel(QString, QString) {
    return refuse<Channel>();
}

QCoro::Task<void> HostedUnavailableBackend::setChannelCategory(QString, std::optional<QString>) {
    return refuse<void>();
}

QCoro::Task<void> HostedUnavailableBackend::deleteChannel(QString) {
    return refuse<void>();
}

QCoro::Task<void> HostedUnavailableBackend::reorderChannels(QString, QStringList) {
    return refuse<void>();
}

QCoro::Task<void> HostedUnavailableBackend::reorderCategories(QString, QStringList) {
    return refuse<void>();
}

Subscription HostedUnavailableBackend::onServerActivity(QString, std::function<void()>) {
    // Like every watcher here, the callback is discarded at once.
    return Subscription();
}

QCoro::Task<MessagePage> HostedUnavailableBackend::listMessages(QString, std::optional<QString>) {
    // The page cursor is ignored along with the channel.
    return refuse<MessagePage>();
}

QCoro::Task<Message> HostedUnavailableBackend::sendMessage(QString, QString, QList<OutgoingFile>) {
    // The outgoing files are dropped with the call; nothing is uploaded.
    return refuse<Message>();
}

QCoro::Task<Message> HostedUnavailableBackend::editMessage(QString, QString) {
    return refuse<Message>();
}

QCoro::Task<void> HostedUnavailableBackend::deleteMessage(QString) {
    return refuse<void>();
}

Subscription HostedUnavailableBackend::onMessages(QString, std::function<void(const MessageChange&)>) {
    return Subscription();
}

QCoro::Task<QList<Mention>> HostedUnavailableBackend::listMentions() {
    return refuse<QList<Mention>>();
}

QCoro::Task<void> HostedUnavailableBackend::markChannelMentionsRead(QString) {
    return refuse<void>();
}

Subscription HostedUnavailableBackend::watchMentions(std::function<void()>) {
    return Subscription();
}

QCoro::Task<void> HostedUnavailableBackend::report(ReportRequest) {
    return refuse<void>();
}

QCoro::Task<QList<Report>> HostedUnavailableBackend::listReports() {
    return refuse<QList<Report>>();
}

QCoro::Task<void> HostedUnavailableBackend::updateReport(QString, QString, QString) {
    return refuse<void>();
}

QCoro::Task<void> HostedUnavailableBackend::replyToReport(QString, QString) {
    return refuse<void>();
}

QCoro::Task<void> HostedUnavailableBackend::platformBan(QString, QString) {
    // Platform moderation calls are refused whatever the caller's role.
    return refuse<void>();
}

QCoro::Task<QList<Notice>> HostedUnavailableBackend::listNotices() {
    return refuse<QList<Notice>>();
}

QCoro::Task<void> HostedUnavailableBackend::markNoticeRead(QString) {
    return refuse<void>();
}

QCoro::Task<QList<PublicProfile>> HostedUnavailableBackend::listBlocks() {
    return refuse<QList<PublicProfile>>();
}

QCoro::Task<void> HostedUnavailableBackend::blockUser(QString) {
    return refuse<void>();
}

QCoro::Task<void> HostedUnavailableBackend::unblockUser(QString) {
    return refuse<void>();
}

QCoro::Task<void> HostedUnavailableBackend::submitFeedback(QString, QString, std::optional<QString>) {
    return refuse<void>();
}

QCoro::Task<QList<FeedbackItem>> HostedUnavailableBackend::listMyFeedback() {
    return refuse<QList<FeedbackItem>>();
}

QCoro::Task<QList<FeedbackItem>> HostedUnavailableBackend::listAllFeedback() {
    return refuse<QList<FeedbackItem>>();
}

QCoro::Task<void> HostedUnavailableBackend::voteFeedback(QString, int) {
    // The vote value is not checked; any int is refused alike.
    return refuse<void>();
}

QCoro::Task<void> HostedUnavailableBackend::updateFeedback(QString, FeedbackUpdate) {
    return refuse<void>();
}

QCoro::Task<void> HostedUnavailableBackend::addFeedbackNote(QString, QString, bool) {
    return refuse<void>();
}

QCoro::Task<QStringList> HostedUnavailableBackend::listVoiceMutes(QString) {
    // Listing voice mutes fails, while watchServerMute returns without error.
    return refuse<QStringList>();
}

QCoro::Task<void> HostedUnavailableBackend::serverMute(QString, QString, bool) {
    return refuse<void>();
}

QCoro::Task<void> HostedUnavailableBackend::voiceCommand(QString, QString, QString, std::optional<QString>) {
    return refuse<void>();
}

Subscription HostedUnavailableBackend::watchVoiceRoster(QString,
                                                        std::function<void(const QList<VoicePeer>&)>) {
    return Subscription();
}

// This returns void, so there is no task to refuse; the presence is discarded.
void HostedUnavailableBackend::setVoicePresence(QString, std::optional<VoicePeer>) {
    // Nothing to announce: no voice room can be entered.
}

Subscription HostedUnavailableBackend::watchVoiceCommands(std::function<void(const VoiceCommand&)>) {
    return Subscription();
}

Subscription HostedUnavailableBackend::watchServerMute(QString, std::function<void(bool)>) {
    // The mute callback is never called, so a caller never learns of a server mute from here.
    return Subscription();
}

VoiceSession HostedUnavailableBackend::joinVoice(QString, VoiceSelf, VoiceHandlers) {
    // This is not a task, so it cannot refuse through refuse<T>(). Both callables of the returned
    // session ignore whatever they are given, so calls on the session have no effect.
    return VoiceSession{[](const QString&, const VoiceSignal&) {}, [] {}};
}
} // namespace tavrel
