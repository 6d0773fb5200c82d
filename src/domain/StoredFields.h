#pragma once

// How a stored field that is absent or of the wrong kind reads. Both backends read their stored
// records through these, so "only an explicit yes counts" means the same everywhere.

#include <QJsonValue>
#include <QString>

#include <optional>

namespace tavrel::stored {

QString text(const QJsonValue& v, const QString& fallback = {});
std::optional<QString> nullableText(const QJsonValue& v);
int integer(const QJsonValue& v, int fallback = 0);
std::optional<int> nullableInteger(const QJsonValue& v);
qint64 integer64(const QJsonValue& v, qint64 fallback = 0);

bool explicitYes(const QJsonValue& v);  // true only for a stored true
bool unlessExplicitNo(const QJsonValue& v); // false only for a stored false

QString channelKind(const QJsonValue& v);      // "text", "media" or "voice"; anything else "text"
QString memberRole(const QJsonValue& v);       // "owner", else "member"
QString previewReportStatus(const QJsonValue& v); // "reviewing"/"resolved", else "open"
QString hostedReportStatus(const QJsonValue& v);  // also "actioned"/"dismissed" read as "resolved"
QString feedbackCategory(const QJsonValue& v); // one of the four, else "other"
QString feedbackStatus(const QJsonValue& v);   // one of the five, else "open"
int voteValue(const QJsonValue& v);            // 1 or -1, else 0

bool isChannelKind(const QString& kind);
bool isFeedbackCategory(const QString& category);
bool isFeedbackStatus(const QString& status);
bool isReportStatus(const QString& status);

} // namespace tavrel::stored
