#pragma once

// How each record of the preview document is written as JSON and read back. Reading applies the
// stored-field defaults, so a record that lacks a field or holds the wrong kind reads as its default.

#include "PreviewDocument.h"
#include "Records.h"

#include <QJsonArray>
#include <QJsonObject>
#include <QJsonValue>

namespace tavrel::preview::json {

QJsonValue nullable(const std::optional<QString>& value);

QJsonObject write(const Profile& profile);
QJsonObject write(const PublicProfile& card);
QJsonObject write(const PreviewAccount& account);
QJsonObject write(const Server& server);
QJsonObject write(const MembershipEntry& membership);
QJsonObject write(const ChannelCategory& category);
QJsonObject write(const Channel& channel);
QJsonObject write(const Message& message);
QJsonObject write(const Attachment& attachment);
QJsonObject write(const FeedbackItem& item);
QJsonObject write(const Report& report);
QJsonObject write(const NoticeEntry& notice);
QJsonObject write(const BlockEntry& block);
QJsonObject write(const BanEntry& ban);
QJsonObject write(const ServerRole& role);
QJsonObject write(const RoleAssignment& assignment);
QJsonObject write(const AccessRule& rule);
QJsonObject write(const VoiceMuteEntry& mute);
QJsonObject write(const Invite& invite);
QJsonObject write(const FeedbackVote& vote);
QJsonObject write(const MentionEntry& mention);

Profile readProfile(const QJsonValue& value);
PublicProfile readCard(const QJsonValue& value, const QString& idAskedFor);
PreviewAccount readAccount(const QJsonObject& o);
Server readServer(const QJsonObject& o);
MembershipEntry readMembership(const QJsonObject& o);
ChannelCategory readCategory(const QJsonObject& o);
Channel readChannel(const QJsonObject& o);
Message readMessage(const QJsonObject& o);
FeedbackItem readFeedback(const QJsonObject& o);
Report readReport(const QJsonObject& o);
NoticeEntry readNotice(const QJsonObject& o);
BlockEntry readBlock(const QJsonObject& o);
BanEntry readBan(const QJsonObject& o);
ServerRole readRole(const QJsonObject& o);
RoleAssignment readAssignment(const QJsonObject& o);
AccessRule readAccessRule(const QJsonObject& o);
VoiceMuteEntry readMute(const QJsonObject& o);
Invite readInvite(const QJsonObject& o);
FeedbackVote readVote(const QJsonObject& o);
MentionEntry readMention(const QJsonObject& o);

template <typename T> QJsonArray writeList(const QList<T>& items) {
    QJsonArray array;
    for (const T& item : items)
        array.append(write(item));
    return array;
}

// Entries that are not records are dropped; a value that is not a list reads as an empty list.
template <typename Read> auto readList(const QJsonValue& value, Read read) {
    QList<decltype(read(QJsonObject()))> items;
    if (!value.isArray())
        return items;
    const QJsonArray array = value.toArray();
    items.reserve(array.size());
    for (const QJsonValue& entry : array) {
        if (entry.isObject())
            items.append(read(entry.toObject()));
    }
    return items;
}

} // namespace tavrel::preview::json
