/*
 * Declares the plain value types that pass between screens and a backend. The records from Profile
 * to VoiceCommand, and VoiceCallPeer, each default a memberwise ==, so two reads can be compared
 * field by field. Events such as MessageChange and VoiceHandlers, and the input structs of
 * operations, have no ==. Times are kept as text, and optional fields hold values a record may
 * lack. Records nest: a Message carries its author's PublicProfile and its attachments, and a
 * Member carries its Profile and roles.
 */
#pragma once

// The records that cross the Backend contract. Plain values: screens never change them in place.

#include <QByteArray>
#include <QJsonObject>
#include <QList>
#include <QString>

#include <functional>
#include <optional>

namespace tavrel {

struct Profile {
    QString id;
    QString displayName;
    std::optional<QString> avatarUrl;
    std::optional<QString> ageConfirmedAt;
    // Defaults to false, so a profile built without this field reads as not an admin.
    bool isPlatformAdmin = false;
    std::optional<QString> bannedAt;
    std::optional<QString> banReason;
    QString createdAt;

    bool operator==(const Profile&) const = default;
};

// The part of a profile other people see: it has no ban, admin or age fields.
struct PublicProfile {
    QString id;
    QString displayName;
    std::optional<QString> avatarUrl;

    bool operator==(const PublicProfile&) const = default;
};

struct Server {
    QString id;
    QString name;
    QString ownerId;
    // One invite code kept on the server record itself, separate from the Invite records.
    QString inviteCode;
    QString createdAt;

    bool operator==(const Server&) const = default;
};

struct Channel {
    QString id;
    QString serverId;
    QString name;
    int position = 0;
    QString createdAt;
    QString kind = QStringLiteral("text"); // "text", "media" or "voice"
    // Empty when the channel sits outside any category.
    std::optional<QString> categoryId;

    bool operator==(const Channel&) const = default;
};

struct ChannelCategory {
    QString id;
    QString serverId;
    QString name;
    int position = 0;

    bool operator==(const ChannelCategory&) const = default;
};

struct Attachment {
    QString id;
    QString storagePath;
    QString mimeType;
    // The size in bytes as a 64-bit count, so files over 2 GiB still fit.
    qint64 byteSize = 0;
    bool spoiler = false;
    // url is optional, while storagePath is not.
    std::optional<QString> url;

    bool operator==(const Attachment&) const = default;
};

struct Message {
    QString id;
    QString channelId;
    QString authorId;
    QString content;
    QString createdAt;
    std::optional<QString> editedAt;
    std::optional<QString> deletedAt;
    // The author's public profile travels inside each message, so == compares it too.
    PublicProfile author;
    QList<Attachment> attachments;

    bool operator==(const Message&) const = default;
};

struct ServerRole {
    QString id;
    QString serverId;
    QString name;
    QString color;
    int position = 0;
    bool canManageVoice = false;
    bool canManageChannels = false;
    // Mentions are allowed by default; mentionsMember still lets the server owner mention a role
    // where this is false.
    bool allowMention = true;

    bool operator==(const ServerRole&) const = default;
};

struct Member {
    QString serverId;
    QString userId;
    QString role = QStringLiteral("member"); // "owner" or "member"
    QString joinedAt;
    Profile profile;
    // The roles the member holds; mentionsMember takes such a list to match "@role".
    QList<ServerRole> roles;

    bool operator==(const Member&) const = default;
};

struct Invite {
    QString id;
    QString serverId;
    QString code;
    // expiresAt, maxUses and revokedAt are each optional, so an invite may have any of them unset.
    std::optional<QString> expiresAt;
    std::optional<int> maxUses;
    int useCount = 0;
    QString createdAt;
    std::optional<QString> revokedAt;

    bool operator==(const Invite&) const = default;
};

struct ServerBan {
    QString serverId;
    QString userId;
    QString reason;
    QString createdAt;
    PublicProfile profile;

    bool operator==(const ServerBan&) const = default;
};

struct ReportReply {
    QString id;
    QString body;
    QString createdAt;
    // Replies and notes fall back to a generic author name when none is given.
    QString authorName = QStringLiteral("Moderator");

    bool operator==(const ReportReply&) const = default;
};

struct Report {
    QString id;
    QString reporterId;
    QString reporterName = QStringLiteral("Member");
    // The target fields are all optional, since a report may name a user, a message, a server, or
    // some of these.
    std::optional<QString> targetUserId;
    std::optional<QString> targetUserName;
    std::optional<QString> targetMessageId;
    std::optional<QString> serverId;
    std::optional<QString> serverName;
    QString reason;
    std::optional<QString> excerpt;
    QString status = QStringLiteral("open"); // "open", "reviewing" or "resolved"
    std::optional<QString> adminNote;
    QString createdAt;
    QList<ReportReply> replies;

    bool operator==(const Report&) const = default;
};

struct Notice {
    QString id;
    QString body;
    QString createdAt;
    std::optional<QString> readAt;
    std::optional<QString> reportId;

    bool operator==(const Notice&) const = default;
};

struct FeedbackNote {
    QString id;
    QString body;
    bool isPublic = false;
    QString createdAt;
    QString authorName = QStringLiteral("Moderator");

    bool operator==(const FeedbackNote&) const = default;
};

struct FeedbackItem {
    QString id;
    QString userId;
    QString authorName = QStringLiteral("Member");
    QString category = QStringLiteral("other"); // "bug", "idea", "safety" or "other"
    QString title;
    QString message;
    QString createdAt;
    QString status = QStringLiteral("open"); // "open", "planned", "in_progress", "done" or "declined"
    int upvotes = 0;
    int downvotes = 0;
    int myVote = 0; // 1, -1 or 0
    // Empty unless the item was merged into another; FeedbackUpdate can set or clear it.
    std::optional<QString> mergedIntoId;
    QList<FeedbackNote> notes;

    bool operator==(const FeedbackItem&) const = default;
};

struct Mention {
    QString id;
    QString messageId;
    QString serverId;
    QString channelId;
    QString createdAt;

    bool operator==(const Mention&) const = default;
};

struct AccessRuleInput {
    std::optional<QString> channelId;
    std::optional<QString> categoryId;
    std::optional<QString> roleId; // nothing = everyone
    bool canView = true;
    bool canSend = true;

    bool operator==(const AccessRuleInput&) const = default;
};

// A saved AccessRuleInput: the same fields plus an id.
struct AccessRule {
    QString id;
    std::optional<QString> channelId;
    std::optional<QString> categoryId;
    std::optional<QString> roleId;
    bool canView = true;
    bool canSend = true;

    bool operator==(const AccessRule&) const = default;
};

// One person in a voice channel as the roster lists them, with flags for speaking, server mute,
// deafening and sharing.
struct VoicePeer {
    QString userId;
    QString name;
    std::optional<QString> avatarUrl;
    QString channelId;
    bool speaking = false;
    bool serverMuted = false;
    bool deafened = false;
    bool sharing = false;

    bool operator==(const VoicePeer&) const = default;
};

struct VoiceCommand {
    QString action; // "move" or "disconnect"
    std::optional<QString> toChannelId;

    bool operator==(const VoiceCommand&) const = default;
};

// The payload two voice participants exchange; backends carry it without looking inside.
using VoiceSignal = QJsonObject;

// Who is joining a voice call; unlike VoiceCallPeer, it has no ==.
struct VoiceSelf {
    QString id;
    QString name;
};

struct VoiceCallPeer {
    QString id;
    QString name = QStringLiteral("Member");

    bool operator==(const VoiceCallPeer&) const = default;
};

// Callbacks for a voice call: one for the current peer list, and one for each signal together with
// the sender's id.
struct VoiceHandlers {
    std::function<void(const QList<VoiceCallPeer>&)> onPeers;
    std::function<void(const QString& fromId, const VoiceSignal&)> onSignal;
};

struct MessageChange {
    enum class Type { Upsert, Remove };
    Type type = Type::Upsert;
    std::optional<Message> message; // set for Upsert
    QString id;                     // the removed message's id, for Remove

    // Copies the id before moving the message in, so an Upsert carries its id both in id and in
    // message.
    static MessageChange upsert(Message m) {
        MessageChange c;
        c.type = Type::Upsert;
        c.id = m.id;
        c.message = std::move(m);
        return c;
    }
    // A Remove carries only the id; message stays empty.
    static MessageChange remove(QString messageId) {
        MessageChange c;
        c.type = Type::Remove;
        c.id = std::move(messageId);
        return c;
    }
};

struct MessagePage {
    QList<Message> messages; // oldest first, at most 40
    bool hasMore = false;
};

// Inputs of operations.

struct SignUpRequest {
    QString email;
    QString password;
    QString displayName;
    // Both consents start false, so a request built without them carries neither.
    bool ageConfirmed = false;
    bool rulesAccepted = false;
};

struct ProfileUpdate {
    std::optional<QString> displayName;
    // Both avatar fields are optional, so an update may change only the name.
    std::optional<bool> clearAvatar;
    std::optional<QByteArray> avatarBlob; // JPEG bytes from prepareAvatarImage; wins over clearAvatar
};

struct OutgoingFile {
    QByteArray blob;
    // Falls back to a generic binary type when the caller names none.
    QString mimeType = QStringLiteral("application/octet-stream");
    QString name; // not stored
    bool spoiler = false;
};

struct ReportRequest {
    QString reason;
    std::optional<QString> targetUserId;
    std::optional<QString> targetMessageId;
    std::optional<QString> serverId;
};

struct FeedbackUpdate {
    std::optional<QString> title;
    std::optional<QString> message;
    std::optional<QString> status;
    std::optional<std::optional<QString>> mergedIntoId; // given-as-nothing clears the merge
};

struct RoleDraft {
    QString name;
    QString color;
    bool canManageVoice = false;
    std::optional<bool> canManageChannels; // yes only when given as yes
    std::optional<bool> allowMention;      // no only when given as no
};

struct RoleUpdate {
    std::optional<bool> canManageVoice;
    std::optional<bool> canManageChannels;
    // Each flag is optional, so an update may touch only some of them.
    std::optional<bool> allowMention;
};

struct ChannelOptions {
    // The same default kind as Channel: text.
    QString kind = QStringLiteral("text");
    std::optional<QString> categoryId;
};

} // namespace tavrel
