// The rows the decoding tests feed the decoders, and what each must give. Kept apart from the test
// class: moc cannot read a file whose raw strings hold double quotes.

#include "DecodingCases.h"

#include "BackendError.h"
#include "RowDecoders.h"

#include <QJsonArray>
#include <QJsonDocument>

using namespace tavrel;
using namespace tavrel::hosted;

namespace {

// QJsonDocument::fromJson needs an array or object at the top, so the text is wrapped in brackets
// and the first element is taken, which lets rows pass a bare null, string or number. Text that
// does not parse gives an empty array, and at(0) then gives an undefined value.
QJsonValue parse(const QString& json) {
    return QJsonDocument::fromJson(QStringLiteral("[%1]").arg(json).toUtf8()).array().at(0);
}

// Quotes a present value and shows an absent one as "-", so an empty string, shown as "", stays
// distinct from no value.
QString opt(const std::optional<QString>& value) {
    return value ? QLatin1Char('"') + *value + QLatin1Char('"') : QStringLiteral("-");
}

QString yes(bool value) {
    return value ? QStringLiteral("yes") : QStringLiteral("no");
}

// Three fields, id, name and avatar. It appears inside message and ban lines, so those gain three
// pipe-separated parts, such as "u|Fox|-".
QString describe(const PublicProfile& c) {
    return QStringLiteral("%1|%2|%3").arg(c.id, c.displayName, opt(c.avatarUrl));
}

QString describe(const Profile& p) {
    // created_at is printed as it stands, so a null or missing time leaves the line ending in "|".
    return QStringLiteral("%1|%2|%3|%4|admin %5|%6|%7|%8")
        .arg(p.id, p.displayName, opt(p.avatarUrl), opt(p.ageConfirmedAt), yes(p.isPlatformAdmin),
             opt(p.bannedAt), opt(p.banReason), p.createdAt);
}

QString describe(const Server& s) {
    return QStringLiteral("%1|%2|%3|%4|%5").arg(s.id, s.name, s.ownerId, s.inviteCode, s.createdAt);
}

QString describe(const Channel& c) {
    // The multi-argument arg() takes strings only, so the int position goes in its own call. Each
    // call fills the lowest placeholders left, so position lands in %4 and the last three strings
    // in %5 to %7.
    return QStringLiteral("%1|%2|%3|%4|%5|%6|%7")
        .arg(c.id, c.serverId, c.name)
        .arg(c.position)
        .arg(c.createdAt, c.kind, opt(c.categoryId));
}

QString describe(const Attachment& a) {
    // Colons, not pipes, so attachments can sit inside a message line, joined with commas, without
    // mixing with its fields; for example "a:p:image/png:12:yes".
    return QStringLiteral("%1:%2:%3:%4:%5")
        .arg(a.id, a.storagePath, a.mimeType)
        .arg(a.byteSize)
        .arg(yes(a.spoiler));
}

QString describe(const Message& m) {
    QStringList files;
    for (const Attachment& a : m.attachments)
        files << describe(a);
    // The author is described in three pipe parts, so a message line has ten pipe-separated fields
    // before the bracketed attachment list.
    return QStringLiteral("%1|%2|%3|%4|%5|%6|%7|%8|[%9]")
        .arg(m.id, m.channelId, m.authorId, m.content, m.createdAt, opt(m.editedAt), opt(m.deletedAt),
             describe(m.author), files.join(QLatin1Char(',')));
}

QString describe(const ServerRole& r) {
    return QStringLiteral("%1|%2|%3|%4|%5|voice %6|channels %7|mention %8")
        .arg(r.id, r.serverId, r.name, r.color)
        .arg(r.position)
        .arg(yes(r.canManageVoice), yes(r.canManageChannels), yes(r.allowMention));
}

QString describe(const AccessRule& r) {
    return QStringLiteral("%1|%2|%3|%4|view %5|send %6")
        .arg(r.id, opt(r.channelId), opt(r.categoryId), opt(r.roleId), yes(r.canView), yes(r.canSend));
}

QString describe(const Invite& i) {
    // maxUses is an optional number, so an unlimited invite shows "-" just as a missing string
    // would.
    return QStringLiteral("%1|%2|%3|%4|%5|%6|%7")
        .arg(i.id, i.serverId, i.code, opt(i.expiresAt),
             i.maxUses ? QString::number(*i.maxUses) : QStringLiteral("-"))
        .arg(i.useCount)
        .arg(i.createdAt);
}

QString describe(const Report& r) {
    QStringList replies;
    for (const ReportReply& reply : r.replies)
        replies << QStringLiteral("%1:%2:%3:%4").arg(reply.id, reply.body, reply.createdAt, reply.authorName);
    // The first arg() call fills %1 to %9 and the second fills the %10 to %14 that remain. Reply
    // parts are joined with colons inside a reply and commas between replies.
    return QStringLiteral("%1|%2|%3|%4|%5|%6|%7|%8|%9|%10|%11|%12|%13|[%14]")
        .arg(r.id, r.reporterId, r.reporterName, opt(r.targetUserId), opt(r.targetUserName),
             opt(r.targetMessageId), opt(r.serverId), opt(r.serverName), r.reason)
        .arg(opt(r.excerpt), r.status, opt(r.adminNote), r.createdAt, replies.join(QLatin1Char(',')));
}

QString describe(const FeedbackItem& f) {
    return QStringLiteral("%1|%2|%3|%4|%5|%6|%7|%8|%9")
        .arg(f.id, f.userId, f.authorName, f.category, f.title, f.message, f.createdAt, f.status,
             opt(f.mergedIntoId));
}

QString describe(const FeedbackNote& n) {
    return QStringLiteral("%1|%2|public %3|%4|%5")
        .arg(n.id, n.body, yes(n.isPublic), n.createdAt, n.authorName);
}

using Decoder = std::function<QString(const QJsonValue&)>;

// The decoded record, described, or the sentence the decoder refused with.
QString outcome(const Decoder& decoder, const QString& json) {
    // Only a BackendError turns into a refusal line; any other exception leaves this function.
    try {
        return decoder(parse(json));
    } catch (const BackendError& error) {
        return QStringLiteral("refused: ") + error.message();
    }
}

// Maps each decoder name the rows use to a call that decodes and describes. card gets the fallback
// id "fallback", and category and ban get "asked" as the server asked about, so those words in
// expected lines show the argument was used.
QMap<QString, Decoder> decoders() {
    return {
        {"profile", [](const QJsonValue& v) { return describe(decode::profile(v)); }},
        {"card", [](const QJsonValue& v) { return describe(decode::card(v, "fallback")); }},
        {"server", [](const QJsonValue& v) { return describe(decode::server(v)); }},
        {"channel", [](const QJsonValue& v) { return describe(decode::channel(v)); }},
        {"category",
         [](const QJsonValue& v) {
             const ChannelCategory c = decode::category(v, "asked");
             return QStringLiteral("%1|%2|%3|%4").arg(c.id, c.serverId, c.name).arg(c.position);
         }},
        {"attachments",
         [](const QJsonValue& v) {
             QStringList files;
             for (const Attachment& a : decode::attachments(v))
                 files << describe(a);
             return files.join(QLatin1Char(','));
         }},
        {"message", [](const QJsonValue& v) { return describe(decode::message(v)); }},
        {"member",
         [](const QJsonValue& v) {
             // member gives an optional, and an empty one is written as "dropped".
             const auto m = decode::member(v);
             return m ? QStringLiteral("%1|%2|%3|%4|%5")
                            .arg(m->serverId, m->userId, m->role, m->joinedAt, m->profile.displayName)
                      : QStringLiteral("dropped");
         }},
        {"ban",
         [](const QJsonValue& v) {
             const ServerBan b = decode::ban(v, "asked");
             return QStringLiteral("%1|%2|%3|%4|%5")
                 .arg(b.serverId, b.userId, b.reason, b.createdAt, describe(b.profile));
         }},
        {"role", [](const QJsonValue& v) { return describe(decode::role(v)); }},
        {"access", [](const QJsonValue& v) { return describe(decode::accessRule(v)); }},
        {"invite", [](const QJsonValue& v) { return describe(decode::invite(v)); }},
        {"report", [](const QJsonValue& v) { return describe(decode::report(v)); }},
        {"notice",
         [](const QJsonValue& v) {
             const Notice n = decode::notice(v);
             return QStringLiteral("%1|%2|%3|%4|%5")
                 .arg(n.id, n.body, n.createdAt, opt(n.readAt), opt(n.reportId));
         }},
        {"mention",
         [](const QJsonValue& v) {
             const Mention m = decode::mention(v);
             return QStringLiteral("%1|%2|%3|%4|%5")
                 .arg(m.id, m.messageId, m.serverId, m.channelId, m.createdAt);
         }},
        {"feedback", [](const QJsonValue& v) { return describe(decode::feedback(v)); }},
        {"note", [](const QJsonValue& v) { return describe(decode::feedbackNote(v)); }},
    };
}

// The refusal a row expects when a value has the wrong shape, such as a list where a record was
// wanted.
const QString kUnexpected = QStringLiteral("refused: Unexpected response from the database.");

// Builds the refusal for a missing or unusable field; for example, leftOut("a reporter") gives
// "refused: The database left out a reporter.".
QString leftOut(const QString& what) {
    return QStringLiteral("refused: The database left out %1.").arg(what);
}

} // namespace

namespace tavrel::testing {

// An unknown decoder name returns a line instead of throwing, so a row with a mistyped name fails
// on its comparison with that name in view. The map is rebuilt on each call.
QString decodingOutcome(const QString& decoder, const QString& json) {
    const auto all = decoders();
    if (!all.contains(decoder))
        return QStringLiteral("no decoder ") + decoder;
    return outcome(all.value(decoder), json);
}

QList<DecodingCase> decodingCases() {
    QList<DecodingCase> cases;
    // Each row holds a case name, the decoder to run, the JSON it gets and the exact line
    // outcome() must return.
    auto row = [&cases](const char* name, const char* decoder, const QString& json, const QString& expected) {
        cases.append(DecodingCase{name, QString::fromLatin1(decoder), json, expected});
    };
    row("profile: full", "profile",
        R"({"id":"u1","display_name":"Blue Fox","avatar_url":"https://a/x.jpg","age_confirmed_at":"t0",
            "is_platform_admin":true,"banned_at":"t1","ban_reason":"spam","created_at":"t2"})",
        R"(u1|Blue Fox|"https://a/x.jpg"|"t0"|admin yes|"t1"|"spam"|t2)");
    // The string "true" does not count as admin, and a null created_at reads as empty.
    row("profile: nulls and absences read as defaults", "profile",
        R"({"id":"u1","display_name":"Fox","avatar_url":null,"is_platform_admin":"true","created_at":null})",
        "u1|Fox|-|-|admin no|-|-|");
    row("profile: admin false", "profile", R"({"id":"u1","display_name":"Fox","is_platform_admin":false})",
        "u1|Fox|-|-|admin no|-|-|");
    row("profile: empty display name", "profile", R"({"id":"u1","display_name":""})",
        leftOut("a display name"));
    row("profile: null id", "profile", R"({"id":null,"display_name":"Fox"})", leftOut("a profile"));
    row("profile: a list", "profile", R"([{"id":"u1","display_name":"Fox"}])", kUnexpected);
    row("profile: nothing", "profile", "null", kUnexpected);

    // From a list, the card takes the first element.
    row("card: embedded list takes the first", "card", R"([{"id":"u2","display_name":"Ivy"},{"id":"u3"}])",
        R"(u2|Ivy|-)");
    // A record with no name keeps the fallback id and shows "Member".
    row("card: record without a name", "card", R"({"avatar_url":"a.jpg"})", R"(fallback|Member|"a.jpg")");
    row("card: absent", "card", "null", "fallback|Member|-");
    row("card: empty list", "card", "[]", "fallback|Member|-");
    // A list whose first element is not a record is refused rather than read as empty.
    row("card: a list of texts", "card", R"(["x"])", kUnexpected);

    row("server: full", "server",
        R"({"id":"s","name":"Den","owner_id":"o","invite_code":"AB","created_at":"t"})", "s|Den|o|AB|t");
    // A missing invite code and creation time read as empty.
    row("server: code and time absent", "server", R"({"id":"s","name":"Den","owner_id":"o"})", "s|Den|o||");
    row("server: no owner", "server", R"({"id":"s","name":"Den"})", leftOut("a server owner"));
    // A number where the name should be counts as left out, not as unexpected.
    row("server: number name", "server", R"({"id":"s","name":5,"owner_id":"o"})", leftOut("a server name"));

    row("channel: voice in a category", "channel",
        R"({"id":"c","server_id":"s","name":"talk","position":3,"created_at":"t","kind":"voice","category_id":"k"})",
        R"(c|s|talk|3|t|voice|"k")");
    // A position given as text reads as 0, and an unknown kind reads as "text".
    row("channel: odd kind and text position", "channel",
        R"({"id":"c","server_id":"s","name":"x","position":"3","kind":"forum"})", "c|s|x|0||text|-");
    row("channel: no server", "channel", R"({"id":"c","name":"x"})", leftOut("a server"));

    // The category's own server_id is ignored in favour of the server asked about.
    row("category: server is the one asked about", "category",
        R"({"id":"k","server_id":"other","name":"Talk","position":2})", "k|asked|Talk|2");
    row("category: no name", "category", R"({"id":"k"})", leftOut("a category name"));

    // Anything but a list gives no attachments, not a refusal.
    row("attachments: not a list", "attachments", R"({"id":"a"})", "");
    // A spoiler flag of "yes" reads as no, and a missing byte_size reads as 0.
    row("attachments: two", "attachments",
        R"([{"id":"a","storage_path":"p","mime_type":"image/png","byte_size":12,"spoiler":true},
            {"id":"b","storage_path":"q","mime_type":"video/mp4","spoiler":"yes"}])",
        "a:p:image/png:12:yes,b:q:video/mp4:0:no");
    row("attachments: one without a type", "attachments", R"([{"id":"a","storage_path":"p"}])",
        leftOut("a file type"));
    row("attachments: one not a record", "attachments", R"([null])", kUnexpected);

    row("message: full", "message",
        R"({"id":"m","channel_id":"c","author_id":"u","content":"hi","created_at":"t","edited_at":"e",
            "deleted_at":null,"author":{"id":"u","display_name":"Fox"},
            "attachments":[{"id":"a","storage_path":"p","mime_type":"image/png"}]})",
        R"(m|c|u|hi|t|"e"|-|u|Fox|-|[a:p:image/png:0:no])");
    // A null author falls back to the author_id with the name "Member", and null content reads as
    // empty.
    row("message: author unreadable shows Member", "message",
        R"({"id":"m","channel_id":"c","author_id":"u","content":null,"created_at":"t","author":null})",
        "m|c|u||t|-|-|u|Member|-|[]");
    // With neither a message id nor an author_id, the refusal names the author, not the id.
    row("message: neither id nor author reports the author", "message",
        R"({"channel_id":"c","created_at":"t"})", leftOut("an author"));
    row("message: no time", "message", R"({"id":"m","channel_id":"c","author_id":"u"})",
        leftOut("a timestamp"));

    row("member: with profile", "member",
        R"({"server_id":"s","user_id":"u","role":"owner","joined_at":"t","profile":{"id":"u","display_name":"Fox"}})",
        "s|u|owner|t|Fox");
    // The role "admin" reads as "member", and a profile given as a list still supplies the name.
    row("member: other role reads as member", "member",
        R"({"server_id":"s","user_id":"u","role":"admin","profile":[{"id":"u","display_name":"Fox"}]})",
        "s|u|member||Fox");
    // A null profile drops the member instead of refusing the row.
    row("member: without a profile is dropped", "member", R"({"server_id":"s","user_id":"u","profile":null})",
        "dropped");
    row("member: profile without a name", "member", R"({"server_id":"s","user_id":"u","profile":{"id":"u"}})",
        leftOut("a display name"));

    row("ban: with profile", "ban",
        R"({"user_id":"u","reason":"spam","created_at":"t","profile":{"id":"u","display_name":"Fox"}})",
        "asked|u|spam|t|u|Fox|-");
    // A null profile keeps the user id and shows "Former member".
    row("ban: profile gone", "ban", R"({"user_id":"u","profile":null})", "asked|u|||u|Former member|-");
    row("ban: no person", "ban", R"({"reason":"x"})", leftOut("a person"));

    // Missing manage flags read as no, and a missing allow_mention reads as yes.
    row("role: flags exactly true, mention unless false", "role",
        R"({"id":"r","server_id":"s","name":"Mods","color":"#123456","position":4,"can_manage_voice":true})",
        "r|s|Mods|#123456|4|voice yes|channels no|mention yes");
    row("role: mention off, channels on", "role",
        R"({"id":"r","server_id":"s","name":"Quiet","color":"#000000","allow_mention":false,"can_manage_channels":true})",
        "r|s|Quiet|#000000|0|voice no|channels yes|mention no");
    row("role: no color", "role", R"({"id":"r","server_id":"s","name":"Mods"})", leftOut("a color"));

    // A null or missing can_view and can_send both read as allowed.
    row("access: defaults allow", "access", R"({"id":"x","channel_id":"c","can_view":null})",
        R"(x|"c"|-|-|view yes|send yes)");
    row("access: explicit no", "access",
        R"({"id":"x","category_id":"k","role_id":"r","can_view":false,"can_send":false})",
        R"(x|-|"k"|"r"|view no|send no)");
    row("access: no id", "access", R"({"channel_id":"c"})", leftOut("an access rule"));

    row("invite: limits", "invite",
        R"({"id":"i","server_id":"s","code":"ABC","expires_at":"t","max_uses":5,"use_count":2,"created_at":"c"})",
        R"(i|s|ABC|"t"|5|2|c)");
    // A null max_uses reads as unlimited, and a missing use_count reads as 0.
    row("invite: unlimited", "invite", R"({"id":"i","server_id":"s","code":"ABC","max_uses":null})",
        "i|s|ABC|-|-|0|");
    // An empty code is refused as left out.
    row("invite: no code", "invite", R"({"id":"i","server_id":"s","code":""})", leftOut("an invite code"));

    // "actioned" reads as resolved, the target's name comes from a list, and a reply without an
    // author is signed "Moderator".
    row("report: full", "report",
        R"({"id":"r","reporter_id":"u","target_user_id":"t","target_message_id":"m","server_id":"s","reason":"rude",
            "excerpt":"x","status":"actioned","admin_note":"n","created_at":"c",
            "reporter":{"display_name":"Fox"},"target":[{"display_name":"Ivy"}],"server":{"name":"Den"},
            "replies":[{"id":"p","body":"thanks","created_at":"d","author":{"display_name":"Mod"}},{"id":"q"}]})",
        R"(r|u|Fox|"t"|"Ivy"|"m"|"s"|"Den"|rude|"x"|resolved|"n"|c|[p:thanks:d:Mod,q:::Moderator])");
    // An unknown status reads as open, replies given as a record are ignored, and the reporter's
    // name defaults to "Member".
    row("report: defaults", "report", R"({"id":"r","reporter_id":"u","status":"weird","replies":{"id":"p"}})",
        "r|u|Member|-|-|-|-|-||-|open|-||[]");
    row("report: dismissed reads as resolved", "report",
        R"({"id":"r","reporter_id":"u","status":"dismissed"})", "r|u|Member|-|-|-|-|-||-|resolved|-||[]");
    row("report: reviewing", "report", R"({"id":"r","reporter_id":"u","status":"reviewing"})",
        "r|u|Member|-|-|-|-|-||-|reviewing|-||[]");
    row("report: reply without id", "report", R"({"id":"r","reporter_id":"u","replies":[{"body":"x"}]})",
        leftOut("a reply"));
    row("report: no reporter", "report", R"({"id":"r"})", leftOut("a reporter"));

    row("notice", "notice", R"({"id":"n","body":"hello","created_at":"c","read_at":null,"report_id":"r"})",
        R"(n|hello|c|-|"r")");
    row("notice: no id", "notice", R"({"body":"x"})", leftOut("a notice"));

    row("mention", "mention",
        R"({"id":"x","message_id":"m","server_id":"s","channel_id":"c","created_at":"t"})", "x|m|s|c|t");
    row("mention: no channel", "mention", R"({"id":"x","message_id":"m","server_id":"s"})",
        leftOut("a channel"));

    row("feedback: full", "feedback",
        R"({"id":"f","user_id":"u","category":"bug","title":"T","message":"M","created_at":"c","status":"in_progress",
            "merged_into":"g","author":{"display_name":"Fox"}})",
        R"(f|u|Fox|bug|T|M|c|in_progress|"g")");
    // An unknown category reads as "other", an unknown status as "open", and a null title as
    // empty.
    row("feedback: unknown category and status", "feedback",
        R"({"id":"f","user_id":"u","category":"rant","status":"maybe","title":null})",
        "f|u|Member|other||||open|-");
    row("feedback: no person", "feedback", R"({"id":"f"})", leftOut("a person"));
    row("feedback: no id", "feedback", R"({"user_id":"u"})", leftOut("feedback"));

    row("note", "note",
        R"({"id":"n","body":"b","is_public":true,"created_at":"c","author":{"display_name":"Mod"}})",
        "n|b|public yes|c|Mod");
    // is_public given as the string "true" reads as not public, and a note with no author is
    // signed "Moderator".
    row("note: defaults", "note", R"({"id":"n","is_public":"true"})", "n||public no||Moderator");
    return cases;
}

} // namespace tavrel::testing
