/*
 * Writes timestamps as UTC ISO text, reads both the ISO form and the form with a space in place of
 * 'T', and provides one process-wide default clock.
 */
#include "Time.h"

namespace tavrel {

QString isoTimestamp(const QDateTime& time) {
    return time.toUTC().toString(QStringLiteral("yyyy-MM-ddTHH:mm:ss.zzz")) + QLatin1Char('Z');
}

// Surrounding white space is ignored, and an empty or unparsable text gives no value. A plain ISO
// text is tried first, and the space form is tried only when that fails.
std::optional<QDateTime> parseTimestamp(const QString& text) {
    const QString trimmed = text.trimmed();
    if (trimmed.isEmpty())
        return std::nullopt;
    QDateTime parsed = QDateTime::fromString(trimmed, Qt::ISODateWithMs);
    if (!parsed.isValid()) {
        // The database's text form puts a space between date and time.
        QString withT = trimmed;
        // Index 10 is the position right after "yyyy-MM-dd". Only a space there is replaced, so
        // other malformed texts still fail.
        if (withT.size() > 10 && withT.at(10) == QLatin1Char(' '))
            withT[10] = QLatin1Char('T');
        parsed = QDateTime::fromString(withT, Qt::ISODateWithMs);
    }
    if (!parsed.isValid())
        return std::nullopt;
    return parsed;
}

// A function-local static, so every caller shares one Clock that is built on first use.
Clock& systemClock() {
    static Clock clock;
    return clock;
}

} // namespace tavrel
