/*
 * Finds the address the window first opens by searching the program arguments for an --open flag,
 * then for a "tavrelchat:" link. addressFromAppLink turns such a link into a path with its query.
 */
#include "StartAddress.h"

#include <QUrl>

namespace tavrel {

namespace {

const QString kOpenFlag = QStringLiteral("--open");

std::optional<QString> findStartAddress(const QStringList& arguments) {
    // Index 0 is the program itself. Any --open flag beats a link, whatever their positions, and a
    // trailing "--open" with nothing after it is skipped.
    for (qsizetype i = 1; i < arguments.size(); ++i) {
        const QString& argument = arguments.at(i);
        if (argument == kOpenFlag && i + 1 < arguments.size())
            return arguments.at(i + 1);
        if (argument.startsWith(kOpenFlag + QLatin1Char('=')))
            return argument.mid(kOpenFlag.size() + 1);
    }
    for (qsizetype i = 1; i < arguments.size(); ++i) {
        if (auto address = addressFromAppLink(arguments.at(i)))
            return address;
    }
    return std::nullopt;
}

} // namespace

std::optional<QString> addressFromAppLink(const QString& link) {
    const QUrl url(link.trimmed(), QUrl::StrictMode);
    if (!url.isValid() || url.scheme().compare(QLatin1String("tavrelchat"), Qt::CaseInsensitive) != 0)
        return std::nullopt;
    // "tavrelchat://login" carries the screen as the host; "tavrelchat:/login" as the path.
    QString path = url.host(QUrl::FullyEncoded);
    const QString rest = url.path(QUrl::FullyEncoded);
    if (!path.isEmpty())
        path.prepend(QLatin1Char('/'));
    if (!rest.isEmpty() && !rest.startsWith(QLatin1Char('/')))
        path += QLatin1Char('/');
    path += rest;
    if (path.isEmpty())
        path = QStringLiteral("/");
    if (url.hasQuery())
        path += QLatin1Char('?') + url.query(QUrl::FullyEncoded);
    return path;
}

QString startAddressFrom(const QStringList& arguments) {
    return findStartAddress(arguments).value_or(QStringLiteral("/"));
}

bool hasStartAddress(const QStringList& arguments) {
    return findStartAddress(arguments).has_value();
}

} // namespace tavrel
