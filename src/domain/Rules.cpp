/*
 * Checks and normalises text that people type, and the file lists attached to messages, before
 * anything is stored. Every rule either returns the normalised value or throws BackendError
 * through refuse() with a sentence meant for the user. Most text rules first pass the input
 * through trimText or collapseText, which builds on trimText. Length limits are checked after that
 * step, so they measure the stored form. Lengths are QString sizes in UTF-16 code units, and both
 * bounds are inclusive.
 */
#include "Rules.h"

#include "BackendError.h"

namespace tavrel {

namespace {

// Every refusal in this file goes through here. Because it is [[noreturn]], code after a failed
// check never runs and can rely on the check having passed.
[[noreturn]] void refuse(const QString& message) {
    throw BackendError(message);
}

// Only ASCII a-z and 0-9 pass. Accented letters and other scripts fail, so channelSlug turns them
// into separators.
bool isAsciiLowerAlnum(QChar c) {
    const char16_t u = c.unicode();
    return (u >= u'a' && u <= u'z') || (u >= u'0' && u <= u'9');
}

bool isAsciiUpperAlnum(QChar c) {
    const char16_t u = c.unicode();
    return (u >= u'A' && u <= u'Z') || (u >= u'0' && u <= u'9');
}

// Returns the value unchanged when its size lies within [min, max]. For example, a display name
// typed as "  a  " collapses to "a", whose size 1 is below 2, so it is refused.
QString lengthChecked(const QString& value, qsizetype min, qsizetype max, const QString& message) {
    if (value.size() < min || value.size() > max)
        refuse(message);
    return value;
}

} // namespace

bool isUnicodeSpace(QChar c) {
    // QChar::isSpace covers the Unicode White_Space property: the separators (no-break space and the
    // other Zs characters, line and paragraph separators) and the control characters 9-13 and 0x85.
    return c.isSpace();
}

// Two indexes move inward past white space from each end. Text made only of white space leaves
// start == end, and the result is empty.
QString trimText(const QString& text) {
    qsizetype start = 0;
    qsizetype end = text.size();
    while (start < end && isUnicodeSpace(text.at(start)))
        ++start;
    while (end > start && isUnicodeSpace(text.at(end - 1)))
        --end;
    return text.mid(start, end - start);
}

// For example, "  a \t\n b " trims to "a \t\n b", and the run of three white-space characters
// becomes one plain space, giving "a b". Any white-space character, including no-break space, is
// written as U+0020.
QString collapseText(const QString& text) {
    const QString trimmed = trimText(text);
    QString out;
    out.reserve(trimmed.size());
    bool inSpace = false;
    for (QChar c : trimmed) {
        if (isUnicodeSpace(c)) {
            if (!inSpace)
                out.append(QLatin1Char(' '));
            inSpace = true;
        } else {
            out.append(c);
            inSpace = false;
        }
    }
    return out;
}

QString normalizeDisplayName(const QString& raw) {
    return lengthChecked(collapseText(raw), 2, 32, QStringLiteral("Display names need 2 to 32 characters."));
}

QString normalizeServerName(const QString& raw) {
    return lengthChecked(collapseText(raw), 2, 80, QStringLiteral("Server names need 2 to 80 characters."));
}

// The input is trimmed and lowered, quotes are dropped, and each run of other characters becomes
// one '-'. For example, " Dev's Chat!! " becomes "dev's chat!!", then "devs-chat-" (the "!!" run
// gives one dash), then "devs-chat" once the end dashes are stripped.
QString channelSlug(const QString& raw) {
    const QString lowered = trimText(raw).toLower();
    QString slug;
    slug.reserve(lowered.size());
    bool inSeparator = false;
    for (QChar c : lowered) {
        if (c == QLatin1Char('\'') || c == QLatin1Char('"'))
            continue;
        if (isAsciiLowerAlnum(c)) {
            slug.append(c);
            inSeparator = false;
        } else if (!inSeparator) {
            slug.append(QLatin1Char('-'));
            inSeparator = true;
        }
    }
    // Leading and trailing dashes come from separators at either end, such as "!hello" giving
    // "-hello". They are stripped before the length cut.
    qsizetype start = 0;
    qsizetype end = slug.size();
    while (start < end && slug.at(start) == QLatin1Char('-'))
        ++start;
    while (end > start && slug.at(end - 1) == QLatin1Char('-'))
        --end;
    // The cut to 32 characters happens after stripping. An input with no ASCII letters or digits,
    // such as "!!!" or "日本", ends up empty and is refused.
    slug = slug.mid(start, end - start).left(32);
    if (slug.isEmpty())
        refuse(QStringLiteral("Use letters or numbers in the channel name."));
    return slug;
}

// Keeps only ASCII capital letters and digits after upper-casing, so "ab-12 cd" becomes "AB12CD".
// This rule never refuses and can return an empty string.
QString normalizeInviteCode(const QString& raw) {
    const QString upper = raw.toUpper();
    QString code;
    code.reserve(upper.size());
    for (QChar c : upper) {
        if (isAsciiUpperAlnum(c))
            code.append(c);
    }
    return code;
}

// The input is trimmed and lowered, and any white space left inside it refuses the address.
QString normalizeEmail(const QString& raw) {
    const QString email = trimText(raw).toLower();
    const QString message = QStringLiteral("Enter a real email address.");
    for (QChar c : email) {
        if (isUnicodeSpace(c))
            refuse(message);
    }
    // at < 1 covers both a missing '@' (indexOf returns -1) and an '@' in the first position. A
    // second '@' anywhere after the first is also refused.
    const qsizetype at = email.indexOf(QLatin1Char('@'));
    if (at < 1 || email.indexOf(QLatin1Char('@'), at + 1) != -1)
        refuse(message);
    const QString domain = email.mid(at + 1);
    bool dotInside = false;
    for (qsizetype i = 1; i + 1 < domain.size(); ++i) {
        if (domain.at(i) == QLatin1Char('.')) {
            dotInside = true;
            break;
        }
    }
    if (!dotInside)
        refuse(message);
    return email;
}

// The password is not trimmed, so spaces count towards the 8 to 72 code units and are returned as
// typed.
QString checkPassword(const QString& raw) {
    if (raw.size() < 8)
        refuse(QStringLiteral("Use a password of at least 8 characters."));
    if (raw.size() > 72)
        refuse(QStringLiteral("That password is too long."));
    return raw;
}

QString checkMessageText(const QString& raw) {
    const QString text = trimText(raw);
    if (text.isEmpty())
        refuse(QStringLiteral("Write a message before sending."));
    if (text.size() > 2000)
        refuse(QStringLiteral("Messages can be up to 2,000 characters."));
    return text;
}

// An empty text is accepted only when files come with it. The 2,000 limit still applies to the
// trimmed text.
QString checkMessageWithFiles(const QString& raw, bool hasFiles) {
    const QString text = trimText(raw);
    if (text.isEmpty() && !hasFiles)
        refuse(QStringLiteral("Write a message or add a photo."));
    if (text.size() > 2000)
        refuse(QStringLiteral("Messages can be up to 2,000 characters."));
    return text;
}

// The label starts the refusal sentence. For example, kReportLabel gives "A report needs at least
// 10 characters." The bounds are 10 to 1,000 after trimming.
QString checkLabelledNote(const QString& raw, const QString& label) {
    const QString text = trimText(raw);
    if (text.size() < 10)
        refuse(label + QStringLiteral(" needs at least 10 characters."));
    if (text.size() > 1000)
        refuse(label + QStringLiteral(" can be up to 1,000 characters."));
    return text;
}

QString checkFeedbackText(const QString& raw) {
    const QString text = trimText(raw);
    if (text.size() < 10)
        refuse(QStringLiteral("Write at least 10 characters so the note is useful."));
    if (text.size() > 2000)
        refuse(QStringLiteral("Feedback can be up to 2,000 characters."));
    return text;
}

QString normalizeCategoryName(const QString& raw) {
    return lengthChecked(collapseText(raw), 1, 40, QStringLiteral("Category names need 1 to 40 characters."));
}

// Only trimmed, not collapsed, so runs of white space inside a role name are kept as typed.
QString normalizeRoleName(const QString& raw) {
    return lengthChecked(trimText(raw), 1, 32, QStringLiteral("Role names need 1 to 32 characters."));
}

// The minimum is 0, so an empty or all-white-space title is accepted as an empty string.
QString normalizeFeedbackTitle(const QString& raw) {
    return lengthChecked(trimText(raw), 0, 80, QStringLiteral("Titles can be up to 80 characters."));
}

QString normalizeFeedbackNote(const QString& raw) {
    return lengthChecked(trimText(raw), 1, 2000, QStringLiteral("Notes need 1 to 2000 characters."));
}

QString normalizeReportReply(const QString& raw) {
    return lengthChecked(trimText(raw), 1, 2000, QStringLiteral("The reply needs 1 to 2,000 characters."));
}

void checkSignUpConsent(bool ageConfirmed, bool rulesAccepted) {
    if (!ageConfirmed || !rulesAccepted)
        refuse(QStringLiteral("Confirm that you are 13 or older and accept the community rules."));
}

// An empty kind matches neither "voice" nor "media", so it gets the text-channel rules. A voice
// channel is refused even when the list is empty. An empty list passes in every other channel.
void checkMessageFiles(const QString& channelKind, const QList<OutgoingFile>& files) {
    if (channelKind == QLatin1String("voice"))
        refuse(QStringLiteral("Voice channels use the voice button, not text."));
    const bool mediaChannel = channelKind == QLatin1String("media");
    for (const OutgoingFile& file : files) {
        const bool image = file.mimeType.startsWith(QLatin1String("image/"));
        const bool video = file.mimeType.startsWith(QLatin1String("video/"));
        // kMaxFileBytes is 50 × 1024 × 1024 bytes, and a file of exactly that size passes.
        if (file.blob.size() > kMaxFileBytes)
            refuse(QStringLiteral("Each file can be up to 50 MB."));
        // This check comes before the image-or-video check, so a video in a text channel gets this
        // sentence rather than the next one.
        if (!mediaChannel && !image)
            refuse(QStringLiteral("Text channels can only take photos."));
        if (!image && !video)
            refuse(QStringLiteral("Choose a photo or a video."));
    }
}

} // namespace tavrel
