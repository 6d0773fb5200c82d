/*
 * Turns the preview document's records into QJsonObject values and reads them back, with one write
 * overload and one named reader per record type. Each writer lists a fixed set of keys and writes
 * an empty optional as JSON null through nullable or nullableInt. Each reader looks up the same
 * keys and passes every value through a helper from StoredFields.h, so a missing or oddly typed
 * field never stops the read: every reader returns a filled record. Nested records reuse these
 * functions. Accounts and memberships carry a Profile, messages carry a PublicProfile author and a
 * list of Attachments, feedback carries notes and reports carry replies. The only written keys
 * that no reader looks up are an attachment's url and a membership's roles.
 */
#include "PreviewJson.h"

#include "StoredFields.h"

namespace tavrel::preview::json {

using namespace tavrel::stored;

// An empty optional is written as JSON null, not as an empty string, so a stored "" and an absent
// value stay distinct in the text.
QJsonValue nullable(const std::optional<QString>& value) {
    return value ? QJsonValue(*value) : QJsonValue(QJsonValue::Null);
}

namespace {

// The integer counterpart of nullable. In this file it is used only for an invite's maxUses, which
// readInvite reads back with nullableInteger.
QJsonValue nullableInt(const std::optional<int>& value) {
    return value ? QJsonValue(*value) : QJsonValue(QJsonValue::Null);
}

// Kept file-local because replies are written only as part of write(Report). The four keys match
// the ones readReply looks up.
QJsonObject writeReply(const ReportReply& reply) {
    return {{QStringLiteral("id"), reply.id},
            {QStringLiteral("body"), reply.body},
            {QStringLiteral("createdAt"), reply.createdAt},
            {QStringLiteral("authorName"), reply.authorName}};
}

ReportReply readReply(const QJsonObject& o) {
    ReportReply reply;
    reply.id = text(o.value(QLatin1String("id")));
    reply.body = text(o.value(QLatin1String("body")));
    reply.createdAt = text(o.value(QLatin1String("createdAt")));
    // The author name is the one field of a reply read with a second argument to text,
    // "Moderator". readNote does the same, while readFeedback and readReport pass "Member" for
    // their names.
    reply.authorName = text(o.value(QLatin1String("authorName")), QStringLiteral("Moderator"));
    return reply;
}

// isPublic is written as a JSON bool and read back in readNote through explicitYes.
QJsonObject writeNote(const FeedbackNote& note) {
    return {{QStringLiteral("id"), note.id},
            {QStringLiteral("body"), note.body},
            {QStringLiteral("isPublic"), note.isPublic},
            {QStringLiteral("createdAt"), note.createdAt},
            {QStringLiteral("authorName"), note.authorName}};
}

FeedbackNote readNote(const QJsonObject& o) {
    FeedbackNote note;
    note.id = text(o.value(QLatin1String("id")));
    note.body = text(o.value(QLatin1String("body")));
    // This file reads flags with two different helpers. explicitYes is used here and for
    // isPlatformAdmin, spoiler, canManageVoice and canManageChannels. unlessExplicitNo is used for
    // allowMention, canView and canSend. A new flag has to pick one of the two.
    note.isPublic = explicitYes(o.value(QLatin1String("isPublic")));
    note.createdAt = text(o.value(QLatin1String("createdAt")));
    note.authorName = text(o.value(QLatin1String("authorName")), QStringLiteral("Moderator"));
    return note;
}

// The id is read first because storagePath passes a.id as text's second argument. Moving the id
// line below would hand that call an empty QString.
Attachment readAttachment(const QJsonObject& o) {
    Attachment a;
    a.id = text(o.value(QLatin1String("id")));
    a.storagePath = text(o.value(QLatin1String("storagePath")), a.id);
    a.mimeType = text(o.value(QLatin1String("mimeType")));
    // Read with integer64, the 64-bit reader, because write(Attachment) stores the size as a JSON
    // number.
    a.byteSize = integer64(o.value(QLatin1String("byteSize")));
    a.spoiler = explicitYes(o.value(QLatin1String("spoiler")));
    // Addresses belong to the run that made them and are never read back.
    return a;
}

} // namespace

// Written whole inside each account and each membership entry, so every membership carries its own
// Profile value. readProfile reads back the same eight keys.
QJsonObject write(const Profile& p) {
    return {{QStringLiteral("id"), p.id},
            {QStringLiteral("displayName"), p.displayName},
            {QStringLiteral("avatarUrl"), nullable(p.avatarUrl)},
            {QStringLiteral("ageConfirmedAt"), nullable(p.ageConfirmedAt)},
            {QStringLiteral("isPlatformAdmin"), p.isPlatformAdmin},
            {QStringLiteral("bannedAt"), nullable(p.bannedAt)},
            {QStringLiteral("banReason"), nullable(p.banReason)},
            {QStringLiteral("createdAt"), p.createdAt}};
}

// Only the three public keys are written. This is the form a message's author takes, and readCard
// reads it back.
QJsonObject write(const PublicProfile& c) {
    return {{QStringLiteral("id"), c.id},
            {QStringLiteral("displayName"), c.displayName},
            {QStringLiteral("avatarUrl"), nullable(c.avatarUrl)}};
}

// passwordHash becomes JSON null when the optional is empty. The profile nests as a full
// write(Profile) object, not as the shorter public form.
QJsonObject write(const PreviewAccount& a) {
    return {{QStringLiteral("id"), a.id},
            {QStringLiteral("email"), a.email},
            {QStringLiteral("salt"), a.salt},
            {QStringLiteral("passwordHash"), nullable(a.passwordHash)},
            {QStringLiteral("profile"), write(a.profile)}};
}

QJsonObject write(const Server& s) {
    return {{QStringLiteral("id"), s.id},
            {QStringLiteral("name"), s.name},
            {QStringLiteral("ownerId"), s.ownerId},
            {QStringLiteral("inviteCode"), s.inviteCode},
            {QStringLiteral("createdAt"), s.createdAt}};
}

// roles is always written as an empty array and readMembership never looks it up. Anything placed
// under that key in the text is therefore dropped after one load and save.
QJsonObject write(const MembershipEntry& m) {
    return {{QStringLiteral("serverId"), m.serverId},
            {QStringLiteral("userId"), m.userId},
            {QStringLiteral("role"), m.role},
            {QStringLiteral("joinedAt"), m.joinedAt},
            {QStringLiteral("profile"), write(m.profile)},
            {QStringLiteral("roles"), QJsonArray()}};
}

QJsonObject write(const ChannelCategory& c) {
    return {{QStringLiteral("id"), c.id},
            {QStringLiteral("serverId"), c.serverId},
            {QStringLiteral("name"), c.name},
            {QStringLiteral("position"), c.position}};
}

// Only kind and categoryId are read back through something other than plain text: kind goes
// through channelKind, and categoryId goes through nullableText because it is written as null when
// empty.
QJsonObject write(const Channel& c) {
    return {{QStringLiteral("id"), c.id},
            {QStringLiteral("serverId"), c.serverId},
            {QStringLiteral("name"), c.name},
            {QStringLiteral("position"), c.position},
            {QStringLiteral("createdAt"), c.createdAt},
            {QStringLiteral("kind"), c.kind},
            {QStringLiteral("categoryId"), nullable(c.categoryId)}};
}

// url is always null in the text, and readAttachment never reads that key. byteSize is written as
// a double, the type QJsonValue keeps numbers in, which holds sizes exactly up to 2^53 bytes.
QJsonObject write(const Attachment& a) {
    return {{QStringLiteral("id"), a.id},
            {QStringLiteral("storagePath"), a.storagePath},
            {QStringLiteral("mimeType"), a.mimeType},
            {QStringLiteral("byteSize"), double(a.byteSize)},
            {QStringLiteral("spoiler"), a.spoiler},
            {QStringLiteral("url"), QJsonValue(QJsonValue::Null)}};
}

// The attachment array is built first, then the object. The author is written in the short
// PublicProfile form rather than as a full Profile. A deleted message is written the same way,
// with deletedAt set instead of null.
QJsonObject write(const Message& m) {
    QJsonArray attachments;
    for (const Attachment& a : m.attachments)
        attachments.append(write(a));
    return {{QStringLiteral("id"), m.id},
            {QStringLiteral("channelId"), m.channelId},
            {QStringLiteral("authorId"), m.authorId},
            {QStringLiteral("content"), m.content},
            {QStringLiteral("createdAt"), m.createdAt},
            {QStringLiteral("editedAt"), nullable(m.editedAt)},
            {QStringLiteral("deletedAt"), nullable(m.deletedAt)},
            {QStringLiteral("author"), write(m.author)},
            {QStringLiteral("attachments"), attachments}};
}

// Notes keep their stored order through writeNote. upvotes, downvotes and myVote travel with the
// item as plain numbers.
QJsonObject write(const FeedbackItem& f) {
    QJsonArray notes;
    for (const FeedbackNote& n : f.notes)
        notes.append(writeNote(n));
    return {{QStringLiteral("id"), f.id},
            {QStringLiteral("userId"), f.userId},
            {QStringLiteral("authorName"), f.authorName},
            {QStringLiteral("category"), f.category},
            {QStringLiteral("title"), f.title},
            {QStringLiteral("message"), f.message},
            {QStringLiteral("createdAt"), f.createdAt},
            {QStringLiteral("status"), f.status},
            {QStringLiteral("upvotes"), f.upvotes},
            {QStringLiteral("downvotes"), f.downvotes},
            {QStringLiteral("myVote"), f.myVote},
            {QStringLiteral("mergedIntoId"), nullable(f.mergedIntoId)},
            {QStringLiteral("notes"), notes}};
}

// Seven of the fourteen keys come from optionals and go through nullable. Replies keep their
// stored order through writeReply.
QJsonObject write(const Report& r) {
    QJsonArray replies;
    for (const ReportReply& reply : r.replies)
        replies.append(writeReply(reply));
    return {{QStringLiteral("id"), r.id},
            {QStringLiteral("reporterId"), r.reporterId},
            {QStringLiteral("reporterName"), r.reporterName},
            {QStringLiteral("targetUserId"), nullable(r.targetUserId)},
            {QStringLiteral("targetUserName"), nullable(r.targetUserName)},
            {QStringLiteral("targetMessageId"), nullable(r.targetMessageId)},
            {QStringLiteral("serverId"), nullable(r.serverId)},
            {QStringLiteral("serverName"), nullable(r.serverName)},
            {QStringLiteral("reason"), r.reason},
            {QStringLiteral("excerpt"), nullable(r.excerpt)},
            {QStringLiteral("status"), r.status},
            {QStringLiteral("adminNote"), nullable(r.adminNote)},
            {QStringLiteral("createdAt"), r.createdAt},
            {QStringLiteral("replies"), replies}};
}

// The Notice's own fields and the receiver's userId are flattened into one object. readNotice
// splits them back into notice and userId.
QJsonObject write(const NoticeEntry& n) {
    return {{QStringLiteral("id"), n.notice.id},
            {QStringLiteral("body"), n.notice.body},
            {QStringLiteral("createdAt"), n.notice.createdAt},
            {QStringLiteral("readAt"), nullable(n.notice.readAt)},
            {QStringLiteral("reportId"), nullable(n.notice.reportId)},
            {QStringLiteral("userId"), n.userId}};
}

QJsonObject write(const BlockEntry& b) {
    return {{QStringLiteral("blockerId"), b.blockerId},
            {QStringLiteral("blockedId"), b.blockedId},
            {QStringLiteral("createdAt"), b.createdAt}};
}

QJsonObject write(const BanEntry& b) {
    return {{QStringLiteral("serverId"), b.serverId},
            {QStringLiteral("userId"), b.userId},
            {QStringLiteral("bannedBy"), b.bannedBy},
            {QStringLiteral("reason"), b.reason},
            {QStringLiteral("createdAt"), b.createdAt}};
}

QJsonObject write(const ServerRole& r) {
    return {{QStringLiteral("id"), r.id},
            {QStringLiteral("serverId"), r.serverId},
            {QStringLiteral("name"), r.name},
            {QStringLiteral("color"), r.color},
            {QStringLiteral("position"), r.position},
            {QStringLiteral("canManageVoice"), r.canManageVoice},
            {QStringLiteral("canManageChannels"), r.canManageChannels},
            {QStringLiteral("allowMention"), r.allowMention}};
}

QJsonObject write(const RoleAssignment& a) {
    return {{QStringLiteral("userId"), a.userId}, {QStringLiteral("roleId"), a.roleId}};
}

// channelId, categoryId and roleId are each written as null when their optional is empty, so one
// rule can carry any combination of the three.
QJsonObject write(const AccessRule& r) {
    return {{QStringLiteral("id"), r.id},
            {QStringLiteral("channelId"), nullable(r.channelId)},
            {QStringLiteral("categoryId"), nullable(r.categoryId)},
            {QStringLiteral("roleId"), nullable(r.roleId)},
            {QStringLiteral("canView"), r.canView},
            {QStringLiteral("canSend"), r.canSend}};
}

QJsonObject write(const VoiceMuteEntry& m) {
    return {{QStringLiteral("serverId"), m.serverId}, {QStringLiteral("userId"), m.userId}};
}

// maxUses goes through nullableInt. It is the only integer field in this file that can be written
// as null.
QJsonObject write(const Invite& i) {
    return {{QStringLiteral("id"), i.id},
            {QStringLiteral("serverId"), i.serverId},
            {QStringLiteral("code"), i.code},
            {QStringLiteral("expiresAt"), nullable(i.expiresAt)},
            {QStringLiteral("maxUses"), nullableInt(i.maxUses)},
            {QStringLiteral("useCount"), i.useCount},
            {QStringLiteral("createdAt"), i.createdAt},
            {QStringLiteral("revokedAt"), nullable(i.revokedAt)}};
}

QJsonObject write(const FeedbackVote& v) {
    return {{QStringLiteral("feedbackId"), v.feedbackId},
            {QStringLiteral("userId"), v.userId},
            {QStringLiteral("value"), v.value}};
}

// Like NoticeEntry, the Mention's fields and the mentioned account's userId share one flat object.
QJsonObject write(const MentionEntry& m) {
    return {{QStringLiteral("id"), m.mention.id},
            {QStringLiteral("messageId"), m.mention.messageId},
            {QStringLiteral("serverId"), m.mention.serverId},
            {QStringLiteral("channelId"), m.mention.channelId},
            {QStringLiteral("createdAt"), m.mention.createdAt},
            {QStringLiteral("userId"), m.userId}};
}

// Takes a QJsonValue rather than an object. QJsonValue::toObject gives an empty object for a
// missing or non-object value, so a record without a profile still yields a Profile, with each
// field read from an undefined value.
Profile readProfile(const QJsonValue& value) {
    const QJsonObject o = value.toObject();
    Profile p;
    p.id = text(o.value(QLatin1String("id")));
    p.displayName = text(o.value(QLatin1String("displayName")));
    p.avatarUrl = nullableText(o.value(QLatin1String("avatarUrl")));
    p.ageConfirmedAt = nullableText(o.value(QLatin1String("ageConfirmedAt")));
    p.isPlatformAdmin = explicitYes(o.value(QLatin1String("isPlatformAdmin")));
    p.bannedAt = nullableText(o.value(QLatin1String("bannedAt")));
    p.banReason = nullableText(o.value(QLatin1String("banReason")));
    p.createdAt = text(o.value(QLatin1String("createdAt")));
    return p;
}

// The id is read with idAskedFor as text's second argument, and displayName with "Member".
// readMessage passes the message's authorId as idAskedFor.
PublicProfile readCard(const QJsonValue& value, const QString& idAskedFor) {
    const QJsonObject o = value.toObject();
    PublicProfile c;
    c.id = text(o.value(QLatin1String("id")), idAskedFor);
    c.displayName = text(o.value(QLatin1String("displayName")), QStringLiteral("Member"));
    c.avatarUrl = nullableText(o.value(QLatin1String("avatarUrl")));
    return c;
}

// If the profile comes back with an empty id, the account id is copied into it. For example,
// account "u1" with a stored profile lacking an id ends up with profile.id "u1". A profile that
// has its own non-empty id keeps it, even if it differs from the account id.
PreviewAccount readAccount(const QJsonObject& o) {
    PreviewAccount a;
    a.id = text(o.value(QLatin1String("id")));
    a.email = text(o.value(QLatin1String("email")));
    a.salt = text(o.value(QLatin1String("salt")));
    a.passwordHash = nullableText(o.value(QLatin1String("passwordHash")));
    a.profile = readProfile(o.value(QLatin1String("profile")));
    if (a.profile.id.isEmpty())
        a.profile.id = a.id;
    return a;
}

Server readServer(const QJsonObject& o) {
    Server s;
    s.id = text(o.value(QLatin1String("id")));
    s.name = text(o.value(QLatin1String("name")));
    s.ownerId = text(o.value(QLatin1String("ownerId")));
    s.inviteCode = text(o.value(QLatin1String("inviteCode")));
    s.createdAt = text(o.value(QLatin1String("createdAt")));
    return s;
}

// Follows the same rule as readAccount: an empty profile id is filled from the membership's
// userId, which is read before the profile.
MembershipEntry readMembership(const QJsonObject& o) {
    MembershipEntry m;
    m.serverId = text(o.value(QLatin1String("serverId")));
    m.userId = text(o.value(QLatin1String("userId")));
    // role goes through memberRole instead of text, while write(MembershipEntry) writes the string
    // exactly as held.
    m.role = memberRole(o.value(QLatin1String("role")));
    m.joinedAt = text(o.value(QLatin1String("joinedAt")));
    m.profile = readProfile(o.value(QLatin1String("profile")));
    if (m.profile.id.isEmpty())
        m.profile.id = m.userId;
    return m;
}

ChannelCategory readCategory(const QJsonObject& o) {
    ChannelCategory c;
    c.id = text(o.value(QLatin1String("id")));
    c.serverId = text(o.value(QLatin1String("serverId")));
    c.name = text(o.value(QLatin1String("name")));
    c.position = integer(o.value(QLatin1String("position")));
    return c;
}

Channel readChannel(const QJsonObject& o) {
    Channel c;
    c.id = text(o.value(QLatin1String("id")));
    c.serverId = text(o.value(QLatin1String("serverId")));
    c.name = text(o.value(QLatin1String("name")));
    c.position = integer(o.value(QLatin1String("position")));
    c.createdAt = text(o.value(QLatin1String("createdAt")));
    c.kind = channelKind(o.value(QLatin1String("kind")));
    c.categoryId = nullableText(o.value(QLatin1String("categoryId")));
    return c;
}

// authorId has to be read before the author, because readCard receives it as idAskedFor.
// Attachments are handed to readList together with readAttachment as the per-element reader.
Message readMessage(const QJsonObject& o) {
    Message m;
    m.id = text(o.value(QLatin1String("id")));
    m.channelId = text(o.value(QLatin1String("channelId")));
    m.authorId = text(o.value(QLatin1String("authorId")));
    m.content = text(o.value(QLatin1String("content")));
    m.createdAt = text(o.value(QLatin1String("createdAt")));
    m.editedAt = nullableText(o.value(QLatin1String("editedAt")));
    m.deletedAt = nullableText(o.value(QLatin1String("deletedAt")));
    m.author = readCard(o.value(QLatin1String("author")), m.authorId);
    m.attachments = readList(o.value(QLatin1String("attachments")), readAttachment);
    return m;
}

// category, status and myVote go through feedbackCategory, feedbackStatus and voteValue rather
// than text or integer. The vote counts are taken as stored; this reader does not recount them
// from the document's votes.
FeedbackItem readFeedback(const QJsonObject& o) {
    FeedbackItem f;
    f.id = text(o.value(QLatin1String("id")));
    f.userId = text(o.value(QLatin1String("userId")));
    f.authorName = text(o.value(QLatin1String("authorName")), QStringLiteral("Member"));
    f.category = feedbackCategory(o.value(QLatin1String("category")));
    f.title = text(o.value(QLatin1String("title")));
    f.message = text(o.value(QLatin1String("message")));
    f.createdAt = text(o.value(QLatin1String("createdAt")));
    f.status = feedbackStatus(o.value(QLatin1String("status")));
    f.upvotes = integer(o.value(QLatin1String("upvotes")));
    f.downvotes = integer(o.value(QLatin1String("downvotes")));
    f.myVote = voteValue(o.value(QLatin1String("myVote")));
    f.mergedIntoId = nullableText(o.value(QLatin1String("mergedIntoId")));
    f.notes = readList(o.value(QLatin1String("notes")), readNote);
    return f;
}

// status goes through previewReportStatus and reporterName gets "Member" as text's second
// argument. Each key that write(Report) sends through nullable is read back with nullableText.
Report readReport(const QJsonObject& o) {
    Report r;
    r.id = text(o.value(QLatin1String("id")));
    r.reporterId = text(o.value(QLatin1String("reporterId")));
    r.reporterName = text(o.value(QLatin1String("reporterName")), QStringLiteral("Member"));
    r.targetUserId = nullableText(o.value(QLatin1String("targetUserId")));
    r.targetUserName = nullableText(o.value(QLatin1String("targetUserName")));
    r.targetMessageId = nullableText(o.value(QLatin1String("targetMessageId")));
    r.serverId = nullableText(o.value(QLatin1String("serverId")));
    r.serverName = nullableText(o.value(QLatin1String("serverName")));
    r.reason = text(o.value(QLatin1String("reason")));
    r.excerpt = nullableText(o.value(QLatin1String("excerpt")));
    r.status = previewReportStatus(o.value(QLatin1String("status")));
    r.adminNote = nullableText(o.value(QLatin1String("adminNote")));
    r.createdAt = text(o.value(QLatin1String("createdAt")));
    r.replies = readList(o.value(QLatin1String("replies")), readReply);
    return r;
}

NoticeEntry readNotice(const QJsonObject& o) {
    NoticeEntry n;
    n.notice.id = text(o.value(QLatin1String("id")));
    n.notice.body = text(o.value(QLatin1String("body")));
    n.notice.createdAt = text(o.value(QLatin1String("createdAt")));
    n.notice.readAt = nullableText(o.value(QLatin1String("readAt")));
    n.notice.reportId = nullableText(o.value(QLatin1String("reportId")));
    n.userId = text(o.value(QLatin1String("userId")));
    return n;
}

// Brace-initialises BlockEntry, so the three values must stay in the struct's declaration order:
// blockerId, blockedId, createdAt. All three are QString, so a reordering would still compile and
// quietly swap the fields.
BlockEntry readBlock(const QJsonObject& o) {
    return {text(o.value(QLatin1String("blockerId"))), text(o.value(QLatin1String("blockedId"))),
            text(o.value(QLatin1String("createdAt")))};
}

// Follows the same positional rule for BanEntry: serverId, userId, bannedBy, reason, createdAt.
// These are five QStrings whose order only the struct declaration fixes.
BanEntry readBan(const QJsonObject& o) {
    return {text(o.value(QLatin1String("serverId"))), text(o.value(QLatin1String("userId"))),
            text(o.value(QLatin1String("bannedBy"))), text(o.value(QLatin1String("reason"))),
            text(o.value(QLatin1String("createdAt")))};
}

ServerRole readRole(const QJsonObject& o) {
    ServerRole r;
    r.id = text(o.value(QLatin1String("id")));
    r.serverId = text(o.value(QLatin1String("serverId")));
    r.name = text(o.value(QLatin1String("name")));
    r.color = text(o.value(QLatin1String("color")));
    r.position = integer(o.value(QLatin1String("position")));
    r.canManageVoice = explicitYes(o.value(QLatin1String("canManageVoice")));
    r.canManageChannels = explicitYes(o.value(QLatin1String("canManageChannels")));
    // allowMention is read with unlessExplicitNo, unlike the two manage flags above it, which use
    // explicitYes.
    r.allowMention = unlessExplicitNo(o.value(QLatin1String("allowMention")));
    return r;
}

// Positional, like readBlock: userId comes first and roleId second, matching RoleAssignment's
// declaration.
RoleAssignment readAssignment(const QJsonObject& o) {
    return {text(o.value(QLatin1String("userId"))), text(o.value(QLatin1String("roleId")))};
}

// canView and canSend both use unlessExplicitNo. Each of the three ids is an optional filled
// through nullableText, mirroring the nulls that write(AccessRule) emits.
AccessRule readAccessRule(const QJsonObject& o) {
    AccessRule r;
    r.id = text(o.value(QLatin1String("id")));
    r.channelId = nullableText(o.value(QLatin1String("channelId")));
    r.categoryId = nullableText(o.value(QLatin1String("categoryId")));
    r.roleId = nullableText(o.value(QLatin1String("roleId")));
    r.canView = unlessExplicitNo(o.value(QLatin1String("canView")));
    r.canSend = unlessExplicitNo(o.value(QLatin1String("canSend")));
    return r;
}

// Positional: serverId then userId, in VoiceMuteEntry's declaration order.
VoiceMuteEntry readMute(const QJsonObject& o) {
    return {text(o.value(QLatin1String("serverId"))), text(o.value(QLatin1String("userId")))};
}

Invite readInvite(const QJsonObject& o) {
    Invite i;
    i.id = text(o.value(QLatin1String("id")));
    i.serverId = text(o.value(QLatin1String("serverId")));
    i.code = text(o.value(QLatin1String("code")));
    i.expiresAt = nullableText(o.value(QLatin1String("expiresAt")));
    // maxUses is the one field in this file read with nullableInteger, matching nullableInt in
    // write(Invite). useCount is read with plain integer.
    i.maxUses = nullableInteger(o.value(QLatin1String("maxUses")));
    i.useCount = integer(o.value(QLatin1String("useCount")));
    i.createdAt = text(o.value(QLatin1String("createdAt")));
    i.revokedAt = nullableText(o.value(QLatin1String("revokedAt")));
    return i;
}

// value goes through voteValue, the same helper readFeedback uses for myVote. The braces follow
// FeedbackVote's order: feedbackId, userId, value.
FeedbackVote readVote(const QJsonObject& o) {
    return {text(o.value(QLatin1String("feedbackId"))), text(o.value(QLatin1String("userId"))),
            voteValue(o.value(QLatin1String("value")))};
}

// Rebuilds the Mention from the flat object that write(MentionEntry) produces, keeping userId
// outside it as the mentioned account.
MentionEntry readMention(const QJsonObject& o) {
    MentionEntry m;
    m.mention.id = text(o.value(QLatin1String("id")));
    m.mention.messageId = text(o.value(QLatin1String("messageId")));
    m.mention.serverId = text(o.value(QLatin1String("serverId")));
    m.mention.channelId = text(o.value(QLatin1String("channelId")));
    m.mention.createdAt = text(o.value(QLatin1String("createdAt")));
    m.userId = text(o.value(QLatin1String("userId")));
    return m;
}

} // namespace tavrel::preview::json
