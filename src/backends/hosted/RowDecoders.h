#pragma once

// Rows the hosted service answers, turned into records. A row that is not an object fails with
// "Unexpected response from the database."; a required field that is missing or empty fails with
// "The database left out {what}.". Absent or wrongly typed optional fields read as their defaults.

#include "Records.h"

#include <QJsonObject>
#include <QJsonValue>
#include <QString>

#include <optional>

namespace tavrel::hosted::decode {

// The five rules.
QJsonObject object(const QJsonValue& value);
QString requiredText(const QJsonObject& row, const QString& column, const QString& what);
std::optional<QString> optionalText(const QJsonObject& row, const QString& column);
std::optional<QJsonObject> embeddedOne(const QJsonValue& value);
std::optional<double> number(const QJsonObject& row, const QString& column);
// A procedure's answer or a single value: a text of at least one character.
QString requiredValue(const QJsonValue& value, const QString& what);

Profile profile(const QJsonValue& row);
PublicProfile card(const QJsonValue& embedded, const QString& fallbackId);
Server server(const QJsonValue& row);
Channel channel(const QJsonValue& row);
ChannelCategory category(const QJsonValue& row, const QString& serverId);
QList<Attachment> attachments(const QJsonValue& list);
Message message(const QJsonValue& row);
// Nothing when the row has no embedded profile (the member is dropped from the answer).
std::optional<Member> member(const QJsonValue& row);
ServerBan ban(const QJsonValue& row, const QString& serverId);
ServerRole role(const QJsonValue& row);
AccessRule accessRule(const QJsonValue& row);
Invite invite(const QJsonValue& row);
Report report(const QJsonValue& row);
Notice notice(const QJsonValue& row);
Mention mention(const QJsonValue& row);
FeedbackItem feedback(const QJsonValue& row);
FeedbackNote feedbackNote(const QJsonValue& row);

} // namespace tavrel::hosted::decode
