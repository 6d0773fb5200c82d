/*
 * Turns stored JSON values into typed fields without ever failing: a value that is absent or of
 * the wrong kind reads as a fallback, and unknown enumeration texts read as a default member. The
 * numeric readers accept only JSON numbers that are finite and lie in the target range, and they
 * truncate toward zero. The enumeration readers rely on the is… predicates at the end of the file,
 * which the backends can also use to check values before writing them.
 */
#include "StoredFields.h"

#include <QStringList>

#include <cmath>

namespace tavrel::stored {

// Only a JSON string counts, and a stored empty string stays empty. A number or boolean gives the
// fallback.
QString text(const QJsonValue& v, const QString& fallback) {
    return v.isString() ? v.toString() : fallback;
}

std::optional<QString> nullableText(const QJsonValue& v) {
    if (v.isString())
        return v.toString();
    return std::nullopt;
}

// The bounds are inclusive (-2^31 to 2^31-1). Fractions truncate toward zero, so 2.9 reads as 2
// and -2.9 as -2, while 3e9 or a numeric string such as "5" gives the fallback.
int integer(const QJsonValue& v, int fallback) {
    if (!v.isDouble())
        return fallback;
    const double d = v.toDouble();
    if (!std::isfinite(d) || d < -2147483648.0 || d > 2147483647.0)
        return fallback;
    return static_cast<int>(d);
}

// The same test as integer(), with no value in place of a fallback.
std::optional<int> nullableInteger(const QJsonValue& v) {
    if (!v.isDouble())
        return std::nullopt;
    const double d = v.toDouble();
    if (!std::isfinite(d) || d < -2147483648.0 || d > 2147483647.0)
        return std::nullopt;
    return static_cast<int>(d);
}

// The limit is 2^53, the range in which a double holds every integer exactly. Larger magnitudes
// give the fallback.
qint64 integer64(const QJsonValue& v, qint64 fallback) {
    if (!v.isDouble())
        return fallback;
    const double d = v.toDouble();
    if (!std::isfinite(d) || std::fabs(d) > 9007199254740992.0)
        return fallback;
    return static_cast<qint64>(d);
}

bool explicitYes(const QJsonValue& v) {
    return v.isBool() && v.toBool();
}

// Only a stored false gives false. Absence, null and the string "false" all read as true.
bool unlessExplicitNo(const QJsonValue& v) {
    return !(v.isBool() && !v.toBool());
}

bool isChannelKind(const QString& kind) {
    return kind == QLatin1String("text") || kind == QLatin1String("media") || kind == QLatin1String("voice");
}

bool isFeedbackCategory(const QString& category) {
    static const QStringList all{QStringLiteral("bug"), QStringLiteral("idea"), QStringLiteral("safety"),
                                 QStringLiteral("other")};
    return all.contains(category);
}

bool isFeedbackStatus(const QString& status) {
    static const QStringList all{QStringLiteral("open"), QStringLiteral("planned"), QStringLiteral("in_progress"),
                                 QStringLiteral("done"), QStringLiteral("declined")};
    return all.contains(status);
}

bool isReportStatus(const QString& status) {
    return status == QLatin1String("open") || status == QLatin1String("reviewing") ||
           status == QLatin1String("resolved");
}

// QJsonValue::toString() gives an empty string for non-strings, and that empty string falls
// through to "text".
QString channelKind(const QJsonValue& v) {
    const QString kind = v.toString();
    return isChannelKind(kind) ? kind : QStringLiteral("text");
}

QString memberRole(const QJsonValue& v) {
    return v.toString() == QLatin1String("owner") ? QStringLiteral("owner") : QStringLiteral("member");
}

QString previewReportStatus(const QJsonValue& v) {
    const QString status = v.toString();
    if (status == QLatin1String("reviewing") || status == QLatin1String("resolved"))
        return status;
    return QStringLiteral("open");
}

// "actioned" and "dismissed" both become "resolved". Every other value goes through
// previewReportStatus, so an unknown value ends as "open".
QString hostedReportStatus(const QJsonValue& v) {
    const QString status = v.toString();
    if (status == QLatin1String("actioned") || status == QLatin1String("dismissed"))
        return QStringLiteral("resolved");
    return previewReportStatus(v);
}

QString feedbackCategory(const QJsonValue& v) {
    const QString category = v.toString();
    return isFeedbackCategory(category) ? category : QStringLiteral("other");
}

QString feedbackStatus(const QJsonValue& v) {
    const QString status = v.toString();
    return isFeedbackStatus(status) ? status : QStringLiteral("open");
}

// Goes through integer(), so 1.5 truncates to 1 and counts as an upvote. Any value other than 1 or
// -1, such as 2 or a string, reads as 0.
int voteValue(const QJsonValue& v) {
    const int value = integer(v, 0);
    return value == 1 || value == -1 ? value : 0;
}

} // namespace tavrel::stored
