#pragma once

// The preview document: every record the preview backend keeps, as typed values. Messages are held
// as immutable StoredMessage entries that carry their own JSON text, so saving a large document joins
// ready-made pieces instead of serialising every message again.

#include "Records.h"
#include "StoredMessage.h"

#include <QHash>
#include <QJsonObject>
#include <QList>
#include <QString>

#include <memory>
#include <optional>

namespace tavrel::preview {

struct PreviewAccount {
    QString id;
    QString email;
    QString salt;
    std::optional<QString> passwordHash; // nothing: the account can never sign in
    Profile profile;
};

// A membership as the document keeps it; `roles` is always empty in the document.
struct MembershipEntry {
    QString serverId;
    QString userId;
    QString role = QStringLiteral("member");
    QString joinedAt;
    Profile profile;
};

struct NoticeEntry {
    Notice notice;
    QString userId; // the receiver
};

struct BlockEntry {
    QString blockerId;
    QString blockedId;
    QString createdAt;
};

struct BanEntry {
    QString serverId;
    QString userId;
    QString bannedBy;
    QString reason;
    QString createdAt;
};

struct RoleAssignment {
    QString userId;
    QString roleId;
};

struct VoiceMuteEntry {
    QString serverId;
    QString userId;
};

struct FeedbackVote {
    QString feedbackId;
    QString userId;
    int value = 0;
};

struct MentionEntry {
    Mention mention;
    QString userId; // the mentioned account
};

// Positions (in PreviewDocument::messages()) of each channel's listed messages, oldest first:
// ordered by createdAt as text, and among equal times the later-stored message first, which is the
// reverse of a stable newest-first sort.
class MessageIndex {
public:
    static std::shared_ptr<const MessageIndex> build(const QList<StoredMessagePtr>& messages);
    const QList<int>& channel(const QString& channelId) const;
    std::shared_ptr<const MessageIndex> withAppended(const QList<StoredMessagePtr>& messages,
                                                     int position) const;

private:
    QHash<QString, QList<int>> m_byChannel;
};

class PreviewDocument {
public:
    QList<PreviewAccount> users;
    std::optional<QString> sessionUserId;
    QList<Server> servers;
    QList<MembershipEntry> members;
    QList<ChannelCategory> categories;
    QList<Channel> channels;
    QList<FeedbackItem> feedback; // newest first
    QList<Report> reports;        // newest first
    QList<NoticeEntry> notices;   // newest first
    QList<BlockEntry> blocks;
    QList<BanEntry> bans;
    QList<ServerRole> roles;
    QList<RoleAssignment> memberRoles;
    QList<AccessRule> access;
    QList<VoiceMuteEntry> voiceMutes;
    QList<Invite> invites;
    QList<FeedbackVote> votes;
    QList<MentionEntry> mentions;
    // Top-level fields this version does not know, written back as they were.
    QJsonObject otherFields;

    // Messages, including deleted ones, in stored order.
    const QList<StoredMessagePtr>& messages() const { return m_messages; }
    void appendMessage(StoredMessagePtr message);
    void replaceMessage(int position, StoredMessagePtr message);
    template <typename Predicate> void removeMessagesIf(Predicate&& remove) {
        m_messages.removeIf([&](const StoredMessagePtr& m) { return remove(*m); });
        m_index.reset();
    }
    int findMessage(const QString& messageId) const; // -1 when absent
    const MessageIndex& messageIndex() const;

    // Reading: nothing when the text is not a usable document (then a fresh seed stands in).
    static std::optional<PreviewDocument> fromJsonText(const QString& text);
    static std::optional<PreviewDocument> fromJsonText(QByteArray utf8);
    // The text is: the opening `{"messages":[`, the messages' JSON joined by commas, then the other
    // fields and the closing brace. Messages come first, so that a new message, or a change to the
    // other (small) fields, changes only the end of the text.
    QByteArray toJsonText() const;
    void writeJsonText(QByteArray& out) const; // replaces out's content, reusing its capacity
    // The part of the text that follows the first `messageCount` messages, to its end (replacing
    // out's content), and the offset in the text where that part starts.
    void writeJsonTextAfter(int messageCount, QByteArray& out) const;
    qsizetype jsonTextOffsetAfter(int messageCount) const;
    // The size of this document's text when `text` is exactly that text followed by nothing but
    // spaces; -1 otherwise.
    qsizetype jsonTextSizeIn(QByteArrayView text) const;

    // A fresh document: the sample server with its demo accounts, channels, messages and invite,
    // every time counted back from `now`.
    static PreviewDocument seed(const QDateTime& now);

private:
    void appendJsonTextAfter(int messageCount, QByteArray& out) const;
    void writeJsonTail(QByteArray& out) const; // appends what follows the last message

    QList<StoredMessagePtr> m_messages;
    mutable std::shared_ptr<const MessageIndex> m_index;
};

// The fixed identifiers of the seed.
namespace seedIds {
inline const QString demo1 = QStringLiteral("00000000-0000-4000-8000-0000000000a1");
inline const QString demo2 = QStringLiteral("00000000-0000-4000-8000-0000000000a2");
inline const QString demo3 = QStringLiteral("00000000-0000-4000-8000-0000000000a3");
inline const QString server = QStringLiteral("00000000-0000-4000-8000-0000000000b1");
inline const QString welcome = QStringLiteral("00000000-0000-4000-8000-0000000000c1");
inline const QString general = QStringLiteral("00000000-0000-4000-8000-0000000000c2");
inline const QString seedlings = QStringLiteral("00000000-0000-4000-8000-0000000000c3");
inline const QString invite = QStringLiteral("grove-invite");
inline const QString inviteCode = QStringLiteral("GROVE123");
} // namespace seedIds

} // namespace tavrel::preview
