/*
 * Resolves screen addresses against an ordered route table and keeps the history stack that push,
 * replace and back move. Each address is normalized, cut to its path, split into segments and
 * compared with each pattern's segments. A ':name' part captures a decoded segment. The stack
 * stores only matched addresses, so m_match always describes its last entry.
 */
#include "Router.h"

#include <QUrl>

namespace tavrel {

namespace {

// Literal segments match case-insensitively; a ':' segment captures any non-empty one.
struct RoutePattern {
    const char* pattern;
    const char* name;
    bool gated;
};

// Matched in this order. Paths of the gated group are relative to "/".
constexpr RoutePattern kRoutes[] = {
    {"/login", "login", false},       {"/signup", "signup", false},
    {"/rules", "rules", false},       {"/", "index", true},
    {"/s/:serverId", "server", true}, {"/s/:serverId/c/:channelId", "channel", true},
    {"/feedback", "feedback", true},  {"/notices", "notices", true},
    {"/admin", "admin", true},
};

// "/s/abc/" yields "s" and "abc"; "/" yields no segments, which is also what the "/" pattern has.
QStringList segmentsOf(const QString& path) {
    QStringList segments = path.split(QLatin1Char('/'));
    // A leading slash, and one trailing slash, do not make segments of their own.
    if (!segments.isEmpty() && segments.first().isEmpty())
        segments.removeFirst();
    if (!segments.isEmpty() && segments.last().isEmpty())
        segments.removeLast();
    return segments;
}

QString decodeComponent(QString text) {
    return QUrl::fromPercentEncoding(text.toUtf8());
}

// Segment counts must agree, so "/s/x/c" fits nothing; "/s/:serverId" on "/s/a%20b" gives serverId
// "a b".
std::optional<QVariantMap> matchPattern(const QString& pattern, const QStringList& segments) {
    const QStringList parts = segmentsOf(pattern);
    if (parts.size() != segments.size())
        return std::nullopt;
    QVariantMap params;
    for (qsizetype i = 0; i < parts.size(); ++i) {
        const QString& part = parts.at(i);
        const QString& segment = segments.at(i);
        if (part.startsWith(QLatin1Char(':'))) {
            if (segment.isEmpty())
                return std::nullopt;
            params.insert(part.mid(1), decodeComponent(segment));
        } else if (part.compare(segment, Qt::CaseInsensitive) != 0) {
            return std::nullopt;
        }
    }
    return params;
}

} // namespace

// Seeding "/" makes m_match and address() valid before go replaces that entry. A start of "/", or
// an unknown one, leaves the entry unchanged and emits no changed signal.
Router::Router(const QString& startAddress, QObject* parent) : QObject(parent) {
    m_stack.append(QStringLiteral("/"));
    m_match = *match(QStringLiteral("/"));
    go(startAddress, true);
}

// Cuts at whichever of "?" and "#" comes first: "s/x?y=1" becomes "/s/x".
QString Router::pathOf(const QString& address) {
    QString path = address;
    for (qsizetype i = 0; i < path.size(); ++i) {
        if (path.at(i) == QLatin1Char('?') || path.at(i) == QLatin1Char('#')) {
            path.truncate(i);
            break;
        }
    }
    if (!path.startsWith(QLatin1Char('/')))
        path.prepend(QLatin1Char('/'));
    return path;
}

// "?join=a+b&join=c&x#top" gives join "a b" and x as an empty text; the fragment is cut off before
// splitting on "&".
QVariantMap Router::queryOf(const QString& address) {
    QVariantMap query;
    const qsizetype start = address.indexOf(QLatin1Char('?'));
    if (start < 0)
        return query;
    QString text = address.mid(start + 1);
    const qsizetype fragment = text.indexOf(QLatin1Char('#'));
    if (fragment >= 0)
        text.truncate(fragment);
    for (const QString& pair : text.split(QLatin1Char('&'), Qt::SkipEmptyParts)) {
        const qsizetype equals = pair.indexOf(QLatin1Char('='));
        QString key = equals < 0 ? pair : pair.left(equals);
        QString value = equals < 0 ? QString() : pair.mid(equals + 1);
        // Plus becomes a space before decoding, so "%2B" still reads "+".
        key = decodeComponent(key.replace(QLatin1Char('+'), QLatin1Char(' ')));
        value = decodeComponent(value.replace(QLatin1Char('+'), QLatin1Char(' ')));
        if (!query.contains(key))
            query.insert(key, value);
    }
    return query;
}

std::optional<RouteMatch> Router::match(const QString& path) {
    const QStringList segments = segmentsOf(pathOf(path));
    for (const RoutePattern& route : kRoutes) {
        if (auto params = matchPattern(QLatin1String(route.pattern), segments))
            return RouteMatch{QLatin1String(route.name), *params, route.gated};
    }
    return std::nullopt;
}

void Router::push(const QString& address) {
    go(address, false);
}

void Router::replace(const QString& address) {
    go(address, true);
}

// The last entry is never removed, so address() always has one to read.
bool Router::back() {
    if (m_stack.size() < 2)
        return false;
    m_stack.removeLast();
    m_match = *match(path());
    emit changed();
    return true;
}

// Whitespace-only input means "/", and " s/x " becomes "/s/x"; any query is kept.
QString Router::normalized(const QString& address) {
    const QString trimmed = address.trimmed();
    if (trimmed.isEmpty())
        return QStringLiteral("/");
    return trimmed.startsWith(QLatin1Char('/')) ? trimmed : QLatin1Char('/') + trimmed;
}

void Router::go(const QString& address, bool replaceCurrent) {
    QString target = normalized(address);
    std::optional<RouteMatch> found = match(target);
    if (!found) {
        // Any other address redirects to "/" by replacing the step that asked for it, which comes to
        // the same as moving to "/" the way that step was asked for.
        target = QStringLiteral("/");
        found = match(target);
    }
    // Replacing with the same address and route does nothing and emits no signal; push always adds
    // a step.
    if (replaceCurrent && target == m_stack.last() && *found == m_match)
        return;
    if (replaceCurrent)
        m_stack.last() = target;
    else
        m_stack.append(target);
    m_match = *found;
    emit changed();
}

} // namespace tavrel
