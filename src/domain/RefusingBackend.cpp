/*
 * Implements every backend operation as a refusal. Each awaitable operation hands its own name to
 * refusalFor and returns the task made by refuse, which fails with a BackendError carrying that
 * sentence once awaited; the arguments are never read. Each watch or on method returns a default
 * Subscription and drops its callback. setVoicePresence does nothing, and joinVoice returns a
 * default VoiceSession, so none of these ever reports anything.
 */
#include "RefusingBackend.h"

namespace tavrel {

namespace {

// Throwing inside a coroutine stores the error in the returned task, so the call itself succeeds
// and the BackendError appears where the task is awaited.
template <typename T> QCoro::Task<T> refuse(QString sentence) {
    throw BackendError(sentence);
    // These co_return statements are never reached, but they make refuse a coroutine; without one,
    // the throw would escape from the call instead of from the task.
    if constexpr (std::is_void_v<T>)
        co_return;
    else
        co_return T{};
}

} // namespace

// For "signIn" this gives "This backend does not answer signIn.". The sentence matches none of
// friendlyErrorFrom's message fragments, so it reaches the person as written unless a code is
// attached.
QString RefusingBackend::refusalFor(const QString& operation) const {
    return QStringLiteral("This backend does not answer %1.").arg(operation);
}

// The only query that does not fail: it returns the mode as stored.
BackendMode RefusingBackend::mode() const {
    return m_mode;
}

// Even the session check throws, rather than returning an empty optional.
QCoro::Task<std::optional<Profile>> RefusingBackend::getSession() {
    return refuse<std::optional<Profile>>(refusalFor(QStringLiteral("getSession")));
}

// The callback is dropped unread, so no auth change is ever reported.
Subscription RefusingBackend::onAuthChange(std::function<void(const std::optional<Profile>&)>) {
    return Subscription();
}

QCoro::Task<QString> RefusingBackend::accountEmail() {
    return refuse<QString>(refusalFor(QStringLiteral("accountEmail")));
}

// Sign-up, sign-in and sign-out all throw, and none of them changes any state.
QCoro::Task<void> RefusingBackend::signUp(SignUpRequest) {
    return refuse<void>(refusalFor(QStringLiteral("signUp")));
}

QCoro::Task<void> RefusingBackend::signIn(QString, QString) {
    return refuse<void>(refusalFor(QStringLiteral("signIn")));
}

QCoro::Task<void> RefusingBackend::signOut() {
    return refuse<void>(refusalFor(QStringLiteral("signOut")));
}

// The ProfileUpdate, avatar bytes included, is taken by value and discarded.
QCoro::Task<Profile> RefusingBackend::updateProfile(ProfileUpdate) {
    return refuse<Profile>(refusalFor(QStringLiteral("updateProfile")));
}

// Listing throws instead of returning an empty list, so a screen shows an error rather than
// nothing.
QCoro::Task<QList<Server>> RefusingBackend::listServers() {
    return refuse<QList<Server>>(refusalFor(QStringLiteral("listServers")));
}

QCoro::Task<Server> RefusingBackend::createServer(QString) {
    return refuse<Server>(refusalFor(QStringLiteral("createServer")));
}

QCoro::Task<Server> RefusingBackend::joinServer(QString) {
    return refuse<Server>(refusalFor(QStringLiteral("joinServer")));
}

QCoro::Task<void> RefusingBackend::leaveServer(QString) {
    return refuse<void>(refusalFor(QStringLiteral("leaveServer")));
}

QCoro::Task<void> RefusingBackend::deleteServer(QString) {
    return refuse<void>(refusalFor(QStringLiteral("deleteServer")));
}

QCoro::Task<Server> RefusingBackend::renameServer(QString, QString) {
    return refuse<Server>(refusalFor(QStringLiteral("renameServer")));
}

QCoro::Task<QString> RefusingBackend::regenerateInvite(QString) {
    return refuse<QString>(refusalFor(QStringLiteral("regenerateInvite")));
}

QCoro::Task<QList<Invite>> RefusingBackend::listInvites(QString) {
    return refuse<QList<Invite>>(refusalFor(QStringLiteral("listInvites")));
}

// The name, expiry and use limit are ignored, and no invite code is made.
QCoro::Task<Invite> RefusingBackend::createInvite(QString, QString, std::optional<int>) {
    return refuse<Invite>(refusalFor(QStringLiteral("createInvite")));
}

QCoro::Task<void> RefusingBackend::revokeInvite(QString) {
    return refuse<void>(refusalFor(QStringLiteral("revokeInvite")));
}

QCoro::Task<QList<Member>> RefusingBackend::listMembers(QString) {
    return refuse<QList<Member>>(refusalFor(QStringLiteral("listMembers")));
}

QCoro::Task<QList<ServerBan>> RefusingBackend::listBans(QString) {
    return refuse<QList<ServerBan>>(refusalFor(QStringLiteral("listBans")));
}

// Bans throw like the rest; no member is changed.
QCoro::Task<void> RefusingBackend::banMember(QString, QString, QString) {
    return refuse<void>(refusalFor(QStringLiteral("banMember")));
}

QCoro::Task<void> RefusingBackend::unbanMember(QString, QString) {
    return refuse<void>(refusalFor(QStringLiteral("unbanMember")));
}

QCoro::Task<QList<ServerRole>> RefusingBackend::listRoles(QString) {
    return refuse<QList<ServerRole>>(refusalFor(QStringLiteral("listRoles")));
}

QCoro::Task<ServerRole> RefusingBackend::createRole(QString, RoleDraft) {
    return refuse<ServerRole>(refusalFor(QStringLiteral("createRole")));
}

QCoro::Task<void> RefusingBackend::updateRole(QString, RoleUpdate) {
    return refuse<void>(refusalFor(QStringLiteral("updateRole")));
}

QCoro::Task<void> RefusingBackend::deleteRole(QString) {
    return refuse<void>(refusalFor(QStringLiteral("deleteRole")));
}

QCoro::Task<void> RefusingBackend::setMemberRole(QString, QString, QString, bool) {
    return refuse<void>(refusalFor(QStringLiteral("setMemberRole")));
}

QCoro::Task<QList<AccessRule>> RefusingBackend::listAccess(QString) {
    return refuse<QList<AccessRule>>(refusalFor(QStringLiteral("listAccess")));
}

// The rule list is ignored as a whole; no part of it is saved.
QCoro::Task<void> RefusingBackend::saveAccess(QString, QList<AccessRuleInput>) {
    return refuse<void>(refusalFor(QStringLiteral("saveAccess")));
}

QCoro::Task<QList<Channel>> RefusingBackend::listChannels(QString) {
    return refuse<QList<Channel>>(refusalFor(QStringLiteral("listChannels")));
}

QCoro::Task<QList<ChannelCategory>> RefusingBackend::listCategories(QString) {
    return refuse<QList<ChannelCategory>>(refusalFor(QStringLiteral("listCategories")));
}

QCoro::Task<ChannelCategory> RefusingBackend::createCategory(QString, QString) {
    return refuse<ChannelCategory>(refusalFor(QStringLiteral("createCategory")));
}

QCoro::Task<ChannelCategory> RefusingBackend::renameCategory(QString, QString) {
    return refuse<ChannelCategory>(refusalFor(QStringLiteral("renameCategory")));
}

QCoro::Task<void> RefusingBackend::deleteCategory(QString) {
    return refuse<void>(refusalFor(QStringLiteral("deleteCategory")));
}

QCoro::Task<Channel> RefusingBackend::createChannel(QString, QString, ChannelOptions) {
    return refuse<Channel>(refusalFor(QStringLiteral("createChannel")));
}

QCoro::Task<Channel> RefusingBackend::renameChannel(QString, QString) {
    return refuse<Channel>(refusalFor(QStringLiteral("renameChannel")));
}

QCoro::Task<void> RefusingBackend::setChannelCategory(QString, std::optional<QString>) {
    return refuse<void>(refusalFor(QStringLiteral("setChannelCategory")));
}

QCoro::Task<void> RefusingBackend::deleteChannel(QString) {
    return refuse<void>(refusalFor(QStringLiteral("deleteChannel")));
}

// The id list is neither checked nor applied.
QCoro::Task<void> RefusingBackend::reorderChannels(QString, QStringList) {
    return refuse<void>(refusalFor(QStringLiteral("reorderChannels")));
}

QCoro::Task<void> RefusingBackend::reorderCategories(QString, QStringList) {
    return refuse<void>(refusalFor(QStringLiteral("reorderCategories")));
}

// Activity callbacks are dropped, so a server screen never learns of changes through this backend.
Subscription RefusingBackend::onServerActivity(QString, std::function<void()>) {
    return Subscription();
}

// The paging cursor is ignored, and no MessagePage is built.
QCoro::Task<MessagePage> RefusingBackend::listMessages(QString, std::optional<QString>) {
    return refuse<MessagePage>(refusalFor(QStringLiteral("listMessages")));
}

// Outgoing files are discarded along with the text; none is stored.
QCoro::Task<Message> RefusingBackend::sendMessage(QString, QString, QList<OutgoingFile>) {
    return refuse<Message>(refusalFor(QStringLiteral("sendMessage")));
}

QCoro::Task<Message> RefusingBackend::editMessage(QString, QString) {
    return refuse<Message>(refusalFor(QStringLiteral("editMessage")));
}

QCoro::Task<void> RefusingBackend::deleteMessage(QString) {
    return refuse<void>(refusalFor(QStringLiteral("deleteMessage")));
}

// No MessageChange, upsert or remove, ever reaches the callback.
Subscription RefusingBackend::onMessages(QString, std::function<void(const MessageChange&)>) {
    return Subscription();
}

QCoro::Task<QList<Mention>> RefusingBackend::listMentions() {
    return refuse<QList<Mention>>(refusalFor(QStringLiteral("listMentions")));
}

QCoro::Task<void> RefusingBackend::markChannelMentionsRead(QString) {
    return refuse<void>(refusalFor(QStringLiteral("markChannelMentionsRead")));
}

// The mentions callback is dropped, so listMentions' refusal is the only answer about mentions.
Subscription RefusingBackend::watchMentions(std::function<void()>) {
    return Subscription();
}

// Reports, notices and blocks are refused like every other task.
QCoro::Task<void> RefusingBackend::report(ReportRequest) {
    return refuse<void>(refusalFor(QStringLiteral("report")));
}

QCoro::Task<QList<Report>> RefusingBackend::listReports() {
    return refuse<QList<Report>>(refusalFor(QStringLiteral("listReports")));
}

QCoro::Task<void> RefusingBackend::updateReport(QString, QString, QString) {
    return refuse<void>(refusalFor(QStringLiteral("updateReport")));
}

QCoro::Task<void> RefusingBackend::replyToReport(QString, QString) {
    return refuse<void>(refusalFor(QStringLiteral("replyToReport")));
}

QCoro::Task<void> RefusingBackend::platformBan(QString, QString) {
    return refuse<void>(refusalFor(QStringLiteral("platformBan")));
}

QCoro::Task<QList<Notice>> RefusingBackend::listNotices() {
    return refuse<QList<Notice>>(refusalFor(QStringLiteral("listNotices")));
}

QCoro::Task<void> RefusingBackend::markNoticeRead(QString) {
    return refuse<void>(refusalFor(QStringLiteral("markNoticeRead")));
}

QCoro::Task<QList<PublicProfile>> RefusingBackend::listBlocks() {
    return refuse<QList<PublicProfile>>(refusalFor(QStringLiteral("listBlocks")));
}

QCoro::Task<void> RefusingBackend::blockUser(QString) {
    return refuse<void>(refusalFor(QStringLiteral("blockUser")));
}

QCoro::Task<void> RefusingBackend::unblockUser(QString) {
    return refuse<void>(refusalFor(QStringLiteral("unblockUser")));
}

QCoro::Task<void> RefusingBackend::submitFeedback(QString, QString, std::optional<QString>) {
    return refuse<void>(refusalFor(QStringLiteral("submitFeedback")));
}

QCoro::Task<QList<FeedbackItem>> RefusingBackend::listMyFeedback() {
    return refuse<QList<FeedbackItem>>(refusalFor(QStringLiteral("listMyFeedback")));
}

QCoro::Task<QList<FeedbackItem>> RefusingBackend::listAllFeedback() {
    return refuse<QList<FeedbackItem>>(refusalFor(QStringLiteral("listAllFeedback")));
}

// The vote value is not read, so any number, in range or out of it, meets the same refusal.
QCoro::Task<void> RefusingBackend::voteFeedback(QString, int) {
    return refuse<void>(refusalFor(QStringLiteral("voteFeedback")));
}

// Even an update that gives no fields at all is refused.
QCoro::Task<void> RefusingBackend::updateFeedback(QString, FeedbackUpdate) {
    return refuse<void>(refusalFor(QStringLiteral("updateFeedback")));
}

QCoro::Task<void> RefusingBackend::addFeedbackNote(QString, QString, bool) {
    return refuse<void>(refusalFor(QStringLiteral("addFeedbackNote")));
}

// Voice calls that return tasks throw as well; the voice watches below return subscriptions
// instead.
QCoro::Task<QStringList> RefusingBackend::listVoiceMutes(QString) {
    return refuse<QStringList>(refusalFor(QStringLiteral("listVoiceMutes")));
}

QCoro::Task<void> RefusingBackend::serverMute(QString, QString, bool) {
    return refuse<void>(refusalFor(QStringLiteral("serverMute")));
}

QCoro::Task<void> RefusingBackend::voiceCommand(QString, QString, VoiceCommand) {
    return refuse<void>(refusalFor(QStringLiteral("voiceCommand")));
}

// No roster is ever delivered, not even an empty list.
Subscription RefusingBackend::watchVoiceRoster(QString, std::function<void(const QList<VoicePeer>&)>) {
    return Subscription();
}

// A void call has no task that could fail, so presence changes are ignored without any error.
void RefusingBackend::setVoicePresence(QString, std::optional<VoicePeer>) {}

// Commands such as move or disconnect never arrive.
Subscription RefusingBackend::watchVoiceCommands(std::function<void(const VoiceCommand&)>) {
    return Subscription();
}

// The mute callback is never called, so a caller keeps whatever mute state it assumed.
Subscription RefusingBackend::watchServerMute(QString, std::function<void(bool)>) {
    return Subscription();
}

// A default VoiceSession is returned and both handlers are dropped, so no peers or signals are
// ever reported.
VoiceSession RefusingBackend::joinVoice(QString, VoiceSelf, VoiceHandlers) {
    return VoiceSession();
}

} // namespace tavrel
