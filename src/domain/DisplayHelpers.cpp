/*
 * Turns stored records into the text and colours that screens show. formatTimestamp parses a
 * timestamp and moves it to local time. It then picks Today, Yesterday or a calendar date, each
 * followed by a time of day shaped by the locale. initials and avatarColor work on display names:
 * they split on Unicode spaces and keep surrogate pairs whole. The choice lists are fixed tables
 * that the lookup functions scan by id.
 */
#include "DisplayHelpers.h"

#include "Rules.h"
#include "Time.h"

#include <QStringList>

namespace tavrel {

namespace {

// Characters as people see them: a surrogate pair stays whole.
QStringList codePoints(const QString& text, qsizetype limit) {
    QStringList out;
    // Stops after limit characters, so a pair of UTF-16 units counts as one character, and a lone
    // surrogate counts as one on its own.
    for (qsizetype i = 0; i < text.size() && out.size() < limit; ++i) {
        if (text.at(i).isHighSurrogate() && i + 1 < text.size() && text.at(i + 1).isLowSurrogate()) {
            out.append(text.mid(i, 2));
            ++i;
        } else {
            out.append(text.mid(i, 1));
        }
    }
    return out;
}

// Runs of spaces make no empty parts: "  ann  lee " splits into "ann" and "lee".
QStringList splitOnSpace(const QString& text) {
    QStringList parts;
    QString current;
    for (QChar c : text) {
        if (isUnicodeSpace(c)) {
            if (!current.isEmpty())
                parts.append(current);
            current.clear();
        } else {
            current.append(c);
        }
    }
    if (!current.isEmpty())
        parts.append(current);
    return parts;
}

// The time of day in the locale's own pattern, with the hour as a plain number and no seconds.
QString timeOfDay(const QDateTime& local, const QLocale& locale) {
    // A short pattern such as "HH:mm:ss" becomes "H:mm", so 09:05 shows as 9:05.
    QString format = locale.timeFormat(QLocale::ShortFormat);
    format.replace(QLatin1String("HH"), QLatin1String("H"));
    format.replace(QLatin1String("hh"), QLatin1String("h"));
    format.replace(QLatin1String(":ss"), QString());
    format.replace(QLatin1String(".ss"), QString());
    // Only a lone minute letter is doubled, so "h:m" becomes "h:mm"; a pattern that already holds
    // mm keeps it.
    if (!format.contains(QLatin1String("mm")))
        format.replace(QLatin1Char('m'), QLatin1String("mm"));
    return locale.toString(local, format);
}

// The date with the short month name, the day and the full year, in the locale's order of day and month.
QString calendarDate(const QDateTime& local, const QLocale& locale) {
    const QString shortFormat = locale.dateFormat(QLocale::ShortFormat);
    // Only the first d, M and y of the short pattern are looked at, to learn their order.
    const qsizetype dayAt = shortFormat.indexOf(QLatin1Char('d'));
    const qsizetype monthAt = shortFormat.indexOf(QLatin1Char('M'));
    const qsizetype yearAt = shortFormat.indexOf(QLatin1Char('y'));
    QString format;
    // For "M/d/yy" the month comes first (0 before 2), which gives "MMM d, yyyy"; a day-first
    // pattern falls to the last case.
    if (yearAt >= 0 && yearAt < dayAt && yearAt < monthAt)
        format = QStringLiteral("yyyy MMM d");
    else if (monthAt >= 0 && monthAt < dayAt)
        format = QStringLiteral("MMM d, yyyy");
    else
        format = QStringLiteral("d MMM yyyy");
    return locale.toString(local.date(), format);
}

} // namespace

QString formatTimestamp(const QString& timestamp, const QLocale& locale, const QDateTime& now) {
    const auto parsed = parseTimestamp(timestamp);
    // A timestamp that parseTimestamp cannot read yields an empty string, not a placeholder.
    if (!parsed)
        return {};
    const QDateTime local = parsed->toLocalTime();
    // Today is judged in local time, so the Yesterday case depends on the computer's zone, not on
    // the stored one.
    const QDate today = now.toLocalTime().date();
    const QString time = timeOfDay(local, locale);
    if (local.date() == today)
        return QStringLiteral("Today at ") + time;
    if (local.date() == today.addDays(-1))
        return QStringLiteral("Yesterday at ") + time;
    return calendarDate(local, locale) + QStringLiteral(" at ") + time;
}

QString initials(const QString& name) {
    const QStringList parts = splitOnSpace(name);
    // A name made only of spaces gives "?". One word gives its first two characters, so "plato"
    // becomes "PL". More words give the first letter of each of the first two, so "ada king
    // lovelace" becomes "AK".
    if (parts.isEmpty())
        return QStringLiteral("?");
    if (parts.size() == 1)
        return codePoints(parts.first(), 2).join(QString()).toUpper();
    return (codePoints(parts.at(0), 1).join(QString()) + codePoints(parts.at(1), 1).join(QString()))
        .toUpper();
}

// There are six colours. avatarColor indexes this list by hash modulo its size, so reordering it
// changes every person's colour.
QStringList avatarPalette() {
    return {QStringLiteral("#1F4A3E"), QStringLiteral("#3E5C2E"), QStringLiteral("#6E4A1E"),
            QStringLiteral("#24515A"), QStringLiteral("#4A3B2A"), QStringLiteral("#2C4A32")};
}

QString avatarColor(const QString& name) {
    // A hash with multiplier 31 that wraps at 2^32, so a name always maps to the same colour: for
    // "A", h is 65, and 65 % 6 = 5 picks "#2C4A32".
    quint32 h = 0;
    for (qsizetype i = 0; i < name.size(); ++i) {
        h = h * 31u + name.at(i).unicode();
        // A character beyond the basic plane counts once, by its high surrogate.
        if (name.at(i).isHighSurrogate() && i + 1 < name.size() && name.at(i + 1).isLowSurrogate())
            ++i;
    }
    const QStringList palette = avatarPalette();
    return palette.at(static_cast<qsizetype>(h % static_cast<quint32>(palette.size())));
}

QList<FeedbackCategoryChoice> feedbackCategories() {
    return {{QStringLiteral("bug"), QStringLiteral("Something is broken")},
            {QStringLiteral("idea"), QStringLiteral("An idea")},
            {QStringLiteral("safety"), QStringLiteral("A safety concern")},
            {QStringLiteral("other"), QStringLiteral("Something else")}};
}

// An unknown id gets the same label as "other".
QString feedbackCategoryLabel(const QString& categoryId) {
    for (const auto& choice : feedbackCategories()) {
        if (choice.id == categoryId)
            return choice.label;
    }
    return QStringLiteral("Something else");
}

QList<InviteExpiryChoice> inviteExpiryChoices() {
    return {{QStringLiteral("30m"), QStringLiteral("30 minutes"), 30},
            {QStringLiteral("1h"), QStringLiteral("1 hour"), 60},
            {QStringLiteral("6h"), QStringLiteral("6 hours"), 360},
            {QStringLiteral("12h"), QStringLiteral("12 hours"), 720},
            {QStringLiteral("1d"), QStringLiteral("1 day"), 1440},
            {QStringLiteral("7d"), QStringLiteral("7 days"), 10080},
            {QStringLiteral("never"), QStringLiteral("Never"), std::nullopt}};
}

// An unknown id returns nothing, the same answer as "never".
std::optional<int> inviteExpiryMinutes(const QString& expiryId) {
    for (const auto& choice : inviteExpiryChoices()) {
        if (choice.id == expiryId)
            return choice.minutes;
    }
    return std::nullopt;
}

} // namespace tavrel
