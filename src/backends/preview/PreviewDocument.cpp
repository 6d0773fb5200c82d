/*
 * Holds the preview backend's whole state as one document and converts it to and from JSON text.
 * Messages are kept apart from the other lists as StoredMessagePtr entries, together with a
 * MessageIndex that is built on demand and lists the positions of non-deleted messages per channel
 * in display order. appendMessage extends an existing index, while replaceMessage discards it when
 * a message's listing changes. Written text always opens with the messages array and ends with
 * every other field, so a text written earlier can be extended by writing only the messages after
 * a known count, and it can be matched against the document with jsonTextSizeIn. Top-level fields
 * that are not recognised on reading are kept in otherFields and written back.
 */
#include "PreviewDocument.h"

#include "PreviewJson.h"
#include "StoredFields.h"
#include "Time.h"

#include <QJsonDocument>

#include <algorithm>
#include <cstring>

namespace tavrel::preview {

namespace {

// The top-level keys read into members. Any other key goes to otherFields, so these must match the
// names used by fromJsonText and writeJsonTail.
const QStringList& knownFields() {
    static const QStringList fields{
        QStringLiteral("users"),      QStringLiteral("sessionUserId"), QStringLiteral("servers"),
        QStringLiteral("members"),    QStringLiteral("categories"),    QStringLiteral("channels"),
        QStringLiteral("messages"),   QStringLiteral("feedback"),      QStringLiteral("reports"),
        QStringLiteral("notices"),    QStringLiteral("blocks"),        QStringLiteral("bans"),
        QStringLiteral("roles"),      QStringLiteral("memberRoles"),   QStringLiteral("access"),
        QStringLiteral("voiceMutes"), QStringLiteral("invites"),       QStringLiteral("votes"),
        QStringLiteral("mentions")};
    return fields;
}

// Sorts oldest first; equal times put the later-stored message first (see MessageIndex).
bool listedBefore(const QList<StoredMessagePtr>& messages, int a, int b) {
    // createdAt values are compared as text, so the order follows the character order of the
    // timestamp strings.
    const int byTime = messages.at(a)->createdAt().compare(messages.at(b)->createdAt());
    if (byTime != 0)
        return byTime < 0;
    // On equal times the higher position sorts first: positions 3 and 7 with the same createdAt
    // list as 7, then 3.
    return a > b;
}

// The text starts with the messages; every other field follows them (see writeJsonTail).
constexpr QByteArrayView kJsonHead = "{\"messages\":[";

// The comma always comes first, which works because every field written follows the closed
// messages array.
void appendField(QByteArray& out, const char* name, const QByteArray& value) {
    out += ',';
    out += '"';
    out += name;
    out += "\":";
    out += value;
}

// Qt escapes the text inside a one-element array, and the brackets are then cut off: a"b becomes
// ["a\"b"], and that becomes "a\"b".
QByteArray jsonString(const QString& text) {
    const QByteArray wrapped = QJsonDocument(QJsonArray{text}).toJson(QJsonDocument::Compact);
    return wrapped.sliced(1, wrapped.size() - 2);
}

template <typename T> QByteArray compact(const QList<T>& items) {
    return QJsonDocument(json::writeList(items)).toJson(QJsonDocument::Compact);
}

} // namespace

// Deleted messages are never indexed. Each channel's positions are then sorted with listedBefore,
// so any index read from the document lists messages oldest first.
std::shared_ptr<const MessageIndex> MessageIndex::build(const QList<StoredMessagePtr>& messages) {
    auto index = std::make_shared<MessageIndex>();
    for (int i = 0; i < messages.size(); ++i) {
        if (!messages.at(i)->deleted())
            index->m_byChannel[messages.at(i)->channelId()].append(i);
    }
    for (auto& positions : index->m_byChannel)
        std::sort(positions.begin(), positions.end(),
                  [&](int a, int b) { return listedBefore(messages, a, b); });
    return index;
}

// An unknown channel gets a static empty list, so the returned reference stays valid after this
// call.
const QList<int>& MessageIndex::channel(const QString& channelId) const {
    static const QList<int> none;
    auto it = m_byChannel.constFind(channelId);
    return it == m_byChannel.constEnd() ? none : *it;
}

// Works on a copy, so an index already returned through a shared_ptr is not changed. A deleted
// message returns that copy unchanged.
std::shared_ptr<const MessageIndex> MessageIndex::withAppended(const QList<StoredMessagePtr>& messages,
                                                               int position) const {
    auto index = std::make_shared<MessageIndex>(*this);
    const StoredMessagePtr& message = messages.at(position);
    if (message->deleted())
        return index;
    QList<int>& positions = index->m_byChannel[message->channelId()];
    // A new message is almost always the newest, so search from the end.
    auto at = std::upper_bound(positions.begin(), positions.end(), position,
                               [&](int a, int b) { return listedBefore(messages, a, b); });
    // upper_bound with the same ordering as build keeps the list sorted. With equal times the new,
    // higher position sorts before older ones, just as a full rebuild would order it.
    positions.insert(at, position);
    return index;
}

// With no index yet, nothing is updated and messageIndex builds the index later from the full
// list.
void PreviewDocument::appendMessage(StoredMessagePtr message) {
    m_messages.append(std::move(message));
    if (m_index)
        m_index = m_index->withAppended(m_messages, int(m_messages.size() - 1));
}

void PreviewDocument::replaceMessage(int position, StoredMessagePtr message) {
    // The index depends only on deleted, channelId and createdAt. If any of these changes, the
    // index is dropped and rebuilt on the next messageIndex call; otherwise the position it
    // records is still right.
    const bool sameListing = m_messages.at(position)->deleted() == message->deleted() &&
                             m_messages.at(position)->channelId() == message->channelId() &&
                             m_messages.at(position)->createdAt() == message->createdAt();
    m_messages[position] = std::move(message);
    if (!sameListing)
        m_index.reset();
}

// Searching from the end makes a duplicated id resolve to the latest stored message.
int PreviewDocument::findMessage(const QString& messageId) const {
    // Recent messages are the ones people act on, so look from the end.
    for (int i = int(m_messages.size()) - 1; i >= 0; --i) {
        if (m_messages.at(i)->id() == messageId)
            return i;
    }
    return -1;
}

// The index is built here on first use, after construction or after replaceMessage reset it.
const MessageIndex& PreviewDocument::messageIndex() const {
    if (!m_index)
        m_index = MessageIndex::build(m_messages);
    return *m_index;
}

std::optional<PreviewDocument> PreviewDocument::fromJsonText(const QString& text) {
    return fromJsonText(text.toUtf8());
}

std::optional<PreviewDocument> PreviewDocument::fromJsonText(QByteArray utf8) {
    QJsonParseError error;
    const QJsonDocument parsed = QJsonDocument::fromJson(utf8, &error);
    utf8 = QByteArray(); // a large text need not stay in memory while the records are built
    if (error.error != QJsonParseError::NoError || !parsed.isObject())
        return std::nullopt;
    const QJsonObject o = parsed.object();
    // Only users and servers must be arrays; the other lists are passed to readList whatever type
    // they hold or if they are absent.
    if (!o.value(QLatin1String("users")).isArray() || !o.value(QLatin1String("servers")).isArray())
        return std::nullopt;

    using namespace json;
    PreviewDocument doc;
    doc.users = readList(o.value(QLatin1String("users")), readAccount);
    doc.sessionUserId = stored::nullableText(o.value(QLatin1String("sessionUserId")));
    doc.servers = readList(o.value(QLatin1String("servers")), readServer);
    doc.members = readList(o.value(QLatin1String("members")), readMembership);
    doc.categories = readList(o.value(QLatin1String("categories")), readCategory);
    doc.channels = readList(o.value(QLatin1String("channels")), readChannel);
    doc.feedback = readList(o.value(QLatin1String("feedback")), readFeedback);
    doc.reports = readList(o.value(QLatin1String("reports")), readReport);
    doc.notices = readList(o.value(QLatin1String("notices")), readNotice);
    doc.blocks = readList(o.value(QLatin1String("blocks")), readBlock);
    doc.bans = readList(o.value(QLatin1String("bans")), readBan);
    doc.roles = readList(o.value(QLatin1String("roles")), readRole);
    doc.memberRoles = readList(o.value(QLatin1String("memberRoles")), readAssignment);
    doc.access = readList(o.value(QLatin1String("access")), readAccessRule);
    doc.voiceMutes = readList(o.value(QLatin1String("voiceMutes")), readMute);
    doc.invites = readList(o.value(QLatin1String("invites")), readInvite);
    doc.votes = readList(o.value(QLatin1String("votes")), readVote);
    doc.mentions = readList(o.value(QLatin1String("mentions")), readMention);

    // A missing or non-array messages value leaves the document with no messages, and entries that
    // are not objects are skipped. One pool is shared by every message read in this call.
    const QJsonValue messages = o.value(QLatin1String("messages"));
    if (messages.isArray()) {
        const QJsonArray array = messages.toArray();
        doc.m_messages.reserve(array.size());
        QSet<QString> pool;
        for (const QJsonValue& entry : array) {
            if (entry.isObject())
                doc.m_messages.append(StoredMessage::fromJson(entry.toObject(), &pool));
        }
    }

    // Unknown keys are kept with their values so that writeJsonTail writes them back.
    for (auto it = o.constBegin(); it != o.constEnd(); ++it) {
        if (!knownFields().contains(it.key()))
            doc.otherFields.insert(it.key(), it.value());
    }
    return doc;
}

// A full text: the head followed by every message from position 0.
void PreviewDocument::writeJsonText(QByteArray& out) const {
    out.resize(0);
    out.append(kJsonHead);
    appendJsonTextAfter(0, out);
}

// Writes no head. The output continues an earlier full text cut at
// jsonTextOffsetAfter(messageCount): for a text holding 5 messages, writeJsonTextAfter(5) starts
// with a comma and the sixth message, or with ']' when there are no more messages.
void PreviewDocument::writeJsonTextAfter(int messageCount, QByteArray& out) const {
    out.resize(0);
    appendJsonTextAfter(messageCount, out);
}

void PreviewDocument::appendJsonTextAfter(int messageCount, QByteArray& out) const {
    // A comma goes before every message except position 0, matching the commas that
    // jsonTextOffsetAfter counts.
    for (qsizetype i = messageCount; i < m_messages.size(); ++i) {
        if (i > 0)
            out += ',';
        out += m_messages.at(i)->json();
    }
    writeJsonTail(out);
}

qsizetype PreviewDocument::jsonTextOffsetAfter(int messageCount) const {
    // For 3 messages the offset is the 13-byte head plus 2 commas plus the three JSON sizes,
    // ending just after the third message.
    qsizetype offset = kJsonHead.size() + std::max(messageCount - 1, 0); // the commas between them
    for (int i = 0; i < messageCount; ++i)
        offset += m_messages.at(i)->json().size();
    return offset;
}

// Returns the length of the exact text writeJsonText would produce when text begins with it,
// followed only by spaces; any other difference gives -1.
qsizetype PreviewDocument::jsonTextSizeIn(QByteArrayView text) const {
    qsizetype at = 0;
    const auto expect = [&](QByteArrayView part) {
        if (text.size() - at < part.size() ||
            std::memcmp(text.data() + at, part.data(), size_t(part.size())) != 0)
            return false;
        at += part.size();
        return true;
    };
    if (!expect(kJsonHead))
        return -1;
    for (qsizetype i = 0; i < m_messages.size(); ++i) {
        if ((i > 0 && !expect(",")) || !expect(m_messages.at(i)->json()))
            return -1;
    }
    QByteArray tail;
    writeJsonTail(tail);
    if (!expect(tail))
        return -1;
    // The size excludes the trailing spaces, which are allowed so a text padded with spaces still
    // matches.
    const qsizetype size = at;
    for (; at < text.size(); ++at) {
        if (text.at(at) != ' ')
            return -1;
    }
    return size;
}

// Closes the messages array, writes the known fields in a fixed order and then the preserved
// fields in otherFields' iteration order, and ends the object. jsonTextSizeIn rebuilds this same
// tail to compare against.
void PreviewDocument::writeJsonTail(QByteArray& out) const {
    out += ']';
    appendField(out, "users", compact(users));
    appendField(out, "sessionUserId", sessionUserId ? jsonString(*sessionUserId) : QByteArray("null"));
    appendField(out, "servers", compact(servers));
    appendField(out, "members", compact(members));
    appendField(out, "categories", compact(categories));
    appendField(out, "channels", compact(channels));
    appendField(out, "feedback", compact(feedback));
    appendField(out, "reports", compact(reports));
    appendField(out, "notices", compact(notices));
    appendField(out, "blocks", compact(blocks));
    appendField(out, "bans", compact(bans));
    appendField(out, "roles", compact(roles));
    appendField(out, "memberRoles", compact(memberRoles));
    appendField(out, "access", compact(access));
    appendField(out, "voiceMutes", compact(voiceMutes));
    appendField(out, "invites", compact(invites));
    appendField(out, "votes", compact(votes));
    appendField(out, "mentions", compact(mentions));
    for (auto it = otherFields.constBegin(); it != otherFields.constEnd(); ++it) {
        // One field written as its own object, then unwrapped, so the key is escaped correctly.
        const QByteArray field =
            QJsonDocument(QJsonObject{{it.key(), it.value()}}).toJson(QJsonDocument::Compact);
        out += ',';
        out += QByteArrayView(field).sliced(1, field.size() - 2);
    }
    out += '}';
}

QByteArray PreviewDocument::toJsonText() const {
    QByteArray out;
    writeJsonText(out);
    return out;
}

// Builds a sample document whose times are relative to now: three accounts, one server owned by
// the first account, three memberships, three channels, seven messages and one invite.
PreviewDocument PreviewDocument::seed(const QDateTime& now) {
    // Minutes are converted to seconds before going back from now, so 5000 gives a time 300000
    // seconds earlier.
    const auto minutesAgo = [&](int minutes) { return isoTimestamp(now.addSecs(-qint64(minutes) * 60)); };
    PreviewDocument doc;

    struct Demo {
        QString id;
        QString name;
        QString email;
        int createdMinutesAgo;
    };
    const QList<Demo> demos{
        {seedIds::demo1, QStringLiteral("Rowan Hale"), QStringLiteral("rowan@demo.tavrelchat.invalid"), 5000},
        {seedIds::demo2, QStringLiteral("Ivy Marsh"), QStringLiteral("ivy@demo.tavrelchat.invalid"), 4900},
        {seedIds::demo3, QStringLiteral("Tobin Reed"), QStringLiteral("tobin@demo.tavrelchat.invalid"),
         4800}};
    for (const Demo& demo : demos) {
        PreviewAccount account;
        account.id = demo.id;
        account.email = demo.email;
        account.salt = QStringLiteral("DEMOSALT");
        account.profile.id = demo.id;
        account.profile.displayName = demo.name;
        account.profile.ageConfirmedAt = minutesAgo(demo.createdMinutesAgo);
        account.profile.createdAt = minutesAgo(demo.createdMinutesAgo);
        doc.users.append(account);
    }

    doc.servers.append(Server{seedIds::server, QStringLiteral("The Grove"), seedIds::demo1,
                              seedIds::inviteCode, minutesAgo(5000)});

    // Each pair holds an index into demos and the number of minutes ago that member joined; index
    // 0 becomes the owner.
    const QList<QPair<int, int>> joins{{0, 5000}, {1, 4000}, {2, 3900}};
    for (const auto& [demo, joinedMinutesAgo] : joins) {
        MembershipEntry m;
        m.serverId = seedIds::server;
        m.userId = demos.at(demo).id;
        m.role = demo == 0 ? QStringLiteral("owner") : QStringLiteral("member");
        m.joinedAt = minutesAgo(joinedMinutesAgo);
        // Reads the profile by the same index as demos, which holds only because users were
        // appended in demos order.
        m.profile = doc.users.at(demo).profile;
        doc.members.append(m);
    }

    const auto channel = [&](const QString& id, const QString& name, int position, int createdMinutesAgo) {
        Channel c;
        c.id = id;
        c.serverId = seedIds::server;
        c.name = name;
        c.position = position;
        c.createdAt = minutesAgo(createdMinutesAgo);
        return c;
    };
    doc.channels = {channel(seedIds::welcome, QStringLiteral("welcome"), 0, 5000),
                    channel(seedIds::general, QStringLiteral("general"), 1, 4900),
                    channel(seedIds::seedlings, QStringLiteral("seedlings"), 2, 4800)};

    struct SeedMessage {
        const char* id;
        QString channelId;
        int author;
        int sentMinutesAgo;
        const char* content;
    };
    const QList<SeedMessage> messages{
        {"m1", seedIds::welcome, 0, 2400,
         "This is The Grove, a sample server so you can click around TavrelChat. It lives only on this "
         "computer "
         "until a Supabase project is connected."},
        {"m2", seedIds::welcome, 1, 2300,
         "Say hello in #general when you are ready. The owner of a server can add channels. You can make "
         "your "
         "own server from the plus button."},
        {"m3", seedIds::general, 2, 1400, "Are we still meeting by the east beds on Saturday?"},
        {"m4", seedIds::general, 1, 1380, "I'll bring the extra pots."},
        {"m5", seedIds::general, 0, 1360,
         "I'll open the gate at nine. If it rains, we use the shed and I'll write the change here."},
        {"m6", seedIds::general, 2, 180, "Sounds good. I'll check this channel Friday night."},
        {"m7", seedIds::seedlings, 1, 90, "The fig cutting finally has a leaf."}};
    for (const SeedMessage& s : messages) {
        // author indexes doc.users, so 0 is the owner and 1 and 2 are the other accounts.
        const Profile& author = doc.users.at(s.author).profile;
        Message m;
        m.id = QString::fromLatin1(s.id);
        m.channelId = s.channelId;
        m.authorId = author.id;
        m.content = QString::fromUtf8(s.content);
        m.createdAt = minutesAgo(s.sentMinutesAgo);
        m.author = PublicProfile{author.id, author.displayName, author.avatarUrl};
        // Messages are appended directly to the list without an index update; a new document has
        // no index yet, so messageIndex builds one when it is first used.
        doc.m_messages.append(StoredMessage::fromMessage(m));
    }

    Invite invite;
    invite.id = seedIds::invite;
    invite.serverId = seedIds::server;
    invite.code = seedIds::inviteCode;
    invite.createdAt = minutesAgo(5000);
    doc.invites.append(invite);
    return doc;
}

} // namespace tavrel::preview
