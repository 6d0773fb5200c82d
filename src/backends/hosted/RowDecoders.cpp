/*
 * Turns the JSON rows the hosted service answers into the program's records. A few small readers
 * carry the rules: one checks that a row is an object, one insists on a non-empty string, others
 * yield nothing for a missing or wrongly typed value, and one unwraps a related record that may
 * arrive as an object or as an array. Every record decoder passes its value through object() first
 * and then reads columns in a fixed order, so the first required column found missing is the one
 * named in the thrown BackendError. A missing embedded record falls back to a placeholder name
 * such as "Member" rather than failing.
 */
#include "RowDecoders.h"

#include "BackendError.h"
#include "StoredFields.h"

#include <QJsonArray>

namespace tavrel::hosted::decode {

namespace {

// A missing, null or non-string column gives the fallback, but an empty string is kept as it is:
// "content": "" stays "" and does not become the fallback.
QString textOr(const QJsonObject& row, const QString& column, const QString& fallback) {
    return optionalText(row, column).value_or(fallback);
}

// JSON numbers arrive as doubles and int() truncates toward zero, so 2.9 reads as 2; a numeric
// string such as "3" is not a number here and gives the fallback.
int integerOr(const QJsonObject& row, const QString& column, int fallback) {
    const auto value = number(row, column);
    return value ? int(*value) : fallback;
}

// A name from an embedded record, such as the reporter's `display_name`.
std::optional<QString> embeddedText(const QJsonObject& row, const QString& embedded, const QString& column) {
    // A missing embedded record gives nothing, but an embedded array whose first element is not an
    // object throws from embeddedOne() instead.
    const auto one = embeddedOne(row.value(embedded));
    return one ? optionalText(*one, column) : std::nullopt;
}

// A value that is not an array, such as null or a missing key, gives an empty list; decodeOne may
// throw, and one bad element then fails the whole list.
template <typename T, typename Decode> QList<T> listOf(const QJsonValue& value, Decode decodeOne) {
    QList<T> items;
    if (!value.isArray())
        return items;
    for (const QJsonValue& element : value.toArray())
        items.append(decodeOne(element));
    return items;
}

} // namespace

QJsonObject object(const QJsonValue& value) {
    if (!value.isObject())
        throw BackendError(QStringLiteral("Unexpected response from the database."));
    return value.toObject();
}

QString requiredText(const QJsonObject& row, const QString& column, const QString& what) {
    return requiredValue(row.value(column), what);
}

// Only a string of at least one character passes: the number 5, null and "" all fail with the same
// message naming `what`.
QString requiredValue(const QJsonValue& value, const QString& what) {
    if (!value.isString() || value.toString().isEmpty())
        throw BackendError(QStringLiteral("The database left out %1.").arg(what));
    return value.toString();
}

// JSON null reads as nothing, while an empty string reads as an empty value, not as nothing.
std::optional<QString> optionalText(const QJsonObject& row, const QString& column) {
    const QJsonValue value = row.value(column);
    if (!value.isString())
        return std::nullopt;
    return value.toString();
}

// Only the first element of an array is used and an empty array means no record; a first element
// that is not an object throws through object().
std::optional<QJsonObject> embeddedOne(const QJsonValue& value) {
    if (value.isArray()) {
        const QJsonArray list = value.toArray();
        if (list.isEmpty())
            return std::nullopt;
        return object(list.first());
    }
    if (value.isObject())
        return value.toObject();
    return std::nullopt;
}

// Only a JSON number counts; a string such as "12" or a boolean gives nothing.
std::optional<double> number(const QJsonObject& row, const QString& column) {
    const QJsonValue value = row.value(column);
    if (!value.isDouble())
        return std::nullopt;
    return value.toDouble();
}

Profile profile(const QJsonValue& value) {
    const QJsonObject row = object(value);
    Profile p;
    p.id = requiredText(row, "id", "a profile");
    p.displayName = requiredText(row, "display_name", "a display name");
    p.avatarUrl = optionalText(row, "avatar_url");
    p.ageConfirmedAt = optionalText(row, "age_confirmed_at");
    p.isPlatformAdmin = stored::explicitYes(row.value("is_platform_admin"));
    p.bannedAt = optionalText(row, "banned_at");
    p.banReason = optionalText(row, "ban_reason");
    p.createdAt = textOr(row, "created_at", {});
    return p;
}

// Each field falls back on its own: {"display_name": "Ana"} with fallbackId "u1" gives id "u1",
// name "Ana" and no avatar.
PublicProfile card(const QJsonValue& embedded, const QString& fallbackId) {
    const auto one = embeddedOne(embedded);
    if (!one)
        return PublicProfile{fallbackId, QStringLiteral("Member"), std::nullopt};
    return PublicProfile{textOr(*one, "id", fallbackId),
                         textOr(*one, "display_name", QStringLiteral("Member")),
                         optionalText(*one, "avatar_url")};
}

Server server(const QJsonValue& value) {
    const QJsonObject row = object(value);
    Server s;
    s.id = requiredText(row, "id", "a server");
    s.name = requiredText(row, "name", "a server name");
    s.ownerId = requiredText(row, "owner_id", "a server owner");
    s.inviteCode = textOr(row, "invite_code", {});
    s.createdAt = textOr(row, "created_at", {});
    return s;
}

Channel channel(const QJsonValue& value) {
    const QJsonObject row = object(value);
    Channel c;
    c.id = requiredText(row, "id", "a channel");
    c.serverId = requiredText(row, "server_id", "a server");
    c.name = requiredText(row, "name", "a channel name");
    c.position = integerOr(row, "position", 0);
    c.createdAt = textOr(row, "created_at", {});
    c.kind = stored::channelKind(row.value("kind"));
    c.categoryId = optionalText(row, "category_id");
    return c;
}

ChannelCategory category(const QJsonValue& value, const QString& serverId) {
    const QJsonObject row = object(value);
    ChannelCategory c;
    c.id = requiredText(row, "id", "a category");
    c.serverId = serverId;
    c.name = requiredText(row, "name", "a category name");
    c.position = integerOr(row, "position", 0);
    return c;
}

QList<Attachment> attachments(const QJsonValue& list) {
    return listOf<Attachment>(list, [](const QJsonValue& value) {
        const QJsonObject row = object(value);
        Attachment a;
        a.id = requiredText(row, "id", "a file");
        a.storagePath = requiredText(row, "storage_path", "a file path");
        a.mimeType = requiredText(row, "mime_type", "a file type");
        const auto size = number(row, "byte_size");
        a.byteSize = size ? qint64(*size) : 0;
        a.spoiler = stored::explicitYes(row.value("spoiler"));
        return a;
    });
}

Message message(const QJsonValue& value) {
    const QJsonObject row = object(value);
    Message m;
    // The author first: a row without both its id and its author reports the author.
    m.authorId = requiredText(row, "author_id", "an author");
    m.id = requiredText(row, "id", "a message");
    m.channelId = requiredText(row, "channel_id", "a channel");
    m.content = textOr(row, "content", {});
    // Unlike most records, a message without created_at fails instead of getting an empty
    // timestamp.
    m.createdAt = requiredText(row, "created_at", "a timestamp");
    m.editedAt = optionalText(row, "edited_at");
    m.deletedAt = optionalText(row, "deleted_at");
    // With no embedded author, the card still carries the author id read above, under the name
    // "Member".
    m.author = card(row.value("author"), m.authorId);
    m.attachments = attachments(row.value("attachments"));
    return m;
}

// The required columns are read before the profile is looked at, so a row without user_id throws
// even when its profile is also missing; an embedded profile without a display name throws too.
std::optional<Member> member(const QJsonValue& value) {
    const QJsonObject row = object(value);
    Member m;
    m.serverId = requiredText(row, "server_id", "a server");
    m.userId = requiredText(row, "user_id", "a member");
    m.role = stored::memberRole(row.value("role"));
    m.joinedAt = textOr(row, "joined_at", {});
    const auto embedded = embeddedOne(row.value("profile"));
    if (!embedded)
        return std::nullopt;
    m.profile = profile(*embedded);
    return m;
}

ServerBan ban(const QJsonValue& value, const QString& serverId) {
    const QJsonObject row = object(value);
    ServerBan b;
    b.serverId = serverId;
    b.userId = requiredText(row, "user_id", "a person");
    b.reason = textOr(row, "reason", {});
    b.createdAt = textOr(row, "created_at", {});
    // Checked here rather than left to card(), so a missing profile shows "Former member" instead
    // of card()'s "Member".
    if (embeddedOne(row.value("profile")))
        b.profile = card(row.value("profile"), b.userId);
    else
        b.profile = PublicProfile{b.userId, QStringLiteral("Former member"), std::nullopt};
    return b;
}

ServerRole role(const QJsonValue& value) {
    const QJsonObject row = object(value);
    ServerRole r;
    r.id = requiredText(row, "id", "a role");
    r.serverId = requiredText(row, "server_id", "a server");
    r.name = requiredText(row, "name", "a role name");
    r.color = requiredText(row, "color", "a color");
    r.position = integerOr(row, "position", 0);
    r.canManageVoice = stored::explicitYes(row.value("can_manage_voice"));
    r.canManageChannels = stored::explicitYes(row.value("can_manage_channels"));
    r.allowMention = stored::unlessExplicitNo(row.value("allow_mention"));
    return r;
}

// Channel, category and role are each optional, and nothing here requires any one of them to be
// present.
AccessRule accessRule(const QJsonValue& value) {
    const QJsonObject row = object(value);
    AccessRule r;
    r.id = requiredText(row, "id", "an access rule");
    r.channelId = optionalText(row, "channel_id");
    r.categoryId = optionalText(row, "category_id");
    r.roleId = optionalText(row, "role_id");
    r.canView = stored::unlessExplicitNo(row.value("can_view"));
    r.canSend = stored::unlessExplicitNo(row.value("can_send"));
    return r;
}

Invite invite(const QJsonValue& value) {
    const QJsonObject row = object(value);
    Invite i;
    i.id = requiredText(row, "id", "an invite");
    i.serverId = requiredText(row, "server_id", "a server");
    i.code = requiredText(row, "code", "an invite code");
    i.expiresAt = optionalText(row, "expires_at");
    const auto maxUses = number(row, "max_uses");
    // A missing or non-numeric max_uses stays nothing; 10.0 gives 10.
    i.maxUses = maxUses ? std::optional<int>(int(*maxUses)) : std::nullopt;
    i.useCount = integerOr(row, "use_count", 0);
    i.createdAt = textOr(row, "created_at", {});
    return i;
}

Report report(const QJsonValue& value) {
    const QJsonObject row = object(value);
    Report r;
    r.id = requiredText(row, "id", "a report");
    r.reporterId = requiredText(row, "reporter_id", "a reporter");
    // The names come from embedded records; only the reporter's name has a placeholder, the target
    // and server names stay empty when not embedded.
    r.reporterName = embeddedText(row, "reporter", "display_name").value_or(QStringLiteral("Member"));
    r.targetUserId = optionalText(row, "target_user_id");
    r.targetUserName = embeddedText(row, "target", "display_name");
    r.targetMessageId = optionalText(row, "target_message_id");
    r.serverId = optionalText(row, "server_id");
    r.serverName = embeddedText(row, "server", "name");
    r.reason = textOr(row, "reason", {});
    r.excerpt = optionalText(row, "excerpt");
    r.status = stored::hostedReportStatus(row.value("status"));
    r.adminNote = optionalText(row, "admin_note");
    r.createdAt = textOr(row, "created_at", {});
    // A reply that is not an object, or lacks its id, makes the whole report fail.
    r.replies = listOf<ReportReply>(row.value("replies"), [](const QJsonValue& element) {
        const QJsonObject reply = object(element);
        ReportReply rr;
        rr.id = requiredText(reply, "id", "a reply");
        rr.body = textOr(reply, "body", {});
        rr.createdAt = textOr(reply, "created_at", {});
        rr.authorName = embeddedText(reply, "author", "display_name").value_or(QStringLiteral("Moderator"));
        return rr;
    });
    return r;
}

Notice notice(const QJsonValue& value) {
    const QJsonObject row = object(value);
    Notice n;
    n.id = requiredText(row, "id", "a notice");
    n.body = textOr(row, "body", {});
    n.createdAt = textOr(row, "created_at", {});
    n.readAt = optionalText(row, "read_at");
    n.reportId = optionalText(row, "report_id");
    return n;
}

Mention mention(const QJsonValue& value) {
    const QJsonObject row = object(value);
    Mention m;
    m.id = requiredText(row, "id", "a mention");
    m.messageId = requiredText(row, "message_id", "a message");
    m.serverId = requiredText(row, "server_id", "a server");
    m.channelId = requiredText(row, "channel_id", "a channel");
    m.createdAt = textOr(row, "created_at", {});
    return m;
}

FeedbackItem feedback(const QJsonValue& value) {
    const QJsonObject row = object(value);
    FeedbackItem f;
    f.id = requiredText(row, "id", "feedback");
    f.userId = requiredText(row, "user_id", "a person");
    f.authorName = embeddedText(row, "author", "display_name").value_or(QStringLiteral("Member"));
    f.category = stored::feedbackCategory(row.value("category"));
    f.title = textOr(row, "title", {});
    f.message = textOr(row, "message", {});
    f.createdAt = textOr(row, "created_at", {});
    f.status = stored::feedbackStatus(row.value("status"));
    f.mergedIntoId = optionalText(row, "merged_into");
    return f;
}

FeedbackNote feedbackNote(const QJsonValue& value) {
    const QJsonObject row = object(value);
    FeedbackNote n;
    n.id = requiredText(row, "id", "a note");
    n.body = textOr(row, "body", {});
    n.isPublic = stored::explicitYes(row.value("is_public"));
    n.createdAt = textOr(row, "created_at", {});
    // With no embedded author, the note is shown as the moderator's.
    n.authorName = embeddedText(row, "author", "display_name").value_or(QStringLiteral("Moderator"));
    return n;
}

} // namespace tavrel::hosted::decode
