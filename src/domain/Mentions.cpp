/*
 * Finds whether text mentions a person, ignoring case, by "@" plus their trimmed display name or a
 * role name. The match must end at a character that is not an ASCII word character.
 */
#include "Mentions.h"

#include "Rules.h"

namespace tavrel {

namespace {

bool isAsciiWordChar(QChar c) {
    const char16_t u = c.unicode();
    return (u >= u'a' && u <= u'z') || (u >= u'A' && u <= u'Z') || (u >= u'0' && u <= u'9') || u == u'_';
}

} // namespace

bool mentionsName(const QString& text, const QString& name) {
    const QString trimmedName = trimText(name);
    if (trimmedName.isEmpty())
        return false;
    const QString needle = QLatin1Char('@') + trimmedName.toLower();
    const QString haystack = text.toLower();
    qsizetype from = 0;
    while (true) {
        const qsizetype at = haystack.indexOf(needle, from);
        if (at < 0)
            return false;
        const qsizetype after = at + needle.size();
        // "@ann" in "hi @anna" is followed by 'a' and fails, while "@ann!" matches; after a failed
        // match the search resumes one place on.
        if (after >= haystack.size() || !isAsciiWordChar(haystack.at(after)))
            return true;
        from = at + 1;
    }
}

bool mentionsMember(const QString& text, const QString& displayName, const QList<ServerRole>& roles,
                    bool authorIsOwner) {
    if (mentionsName(text, displayName))
        return true;
    for (const ServerRole& role : roles) {
        // An owner's message may mention any role; other authors may mention only roles that allow
        // it.
        if ((role.allowMention || authorIsOwner) && mentionsName(text, role.name))
            return true;
    }
    return false;
}

} // namespace tavrel
