/*
 * Turns the backend's server list into rail tiles and serves them to QML by role. Each update
 * rebuilds every tile and hands the whole list to replaceRows, with each row keyed by its server
 * id.
 */
#include "ServerListModel.h"

#include "DisplayHelpers.h"

namespace tavrel {

// An index that rowAt does not resolve, or a role not listed here, gives an empty variant.
// Qt::DisplayRole shares the name case, so a plain view shows the server name.
QVariant ServerListModel::data(const QModelIndex& index, int role) const {
    const ServerTileRow* row = rowAt(index);
    if (!row)
        return {};
    switch (role) {
    case IdRole:
        return row->id;
    case Qt::DisplayRole:
    case NameRole:
        return row->name;
    case InitialsRole:
        return row->initials;
    case ColorRole:
        return row->color;
    case OpenRole:
        return row->open;
    case MentionedRole:
        return row->mentioned;
    }
    return {};
}

QHash<int, QByteArray> ServerListModel::roleNames() const {
    return {{IdRole, "serverId"},     {NameRole, "name"}, {InitialsRole, "initials"},
            {ColorRole, "tileColor"}, {OpenRole, "open"}, {MentionedRole, "mentioned"}};
}

void ServerListModel::update(const QList<Server>& servers, const QString& openId,
                             const QSet<QString>& mentionedIds) {
    QList<ServerTileRow> next;
    next.reserve(servers.size());
    for (const Server& server : servers) {
        // A tile is open only when openId is non-empty and matches. An empty openId therefore
        // marks no tile, even a server whose id is empty.
        next.append(ServerTileRow{server.id, server.name, initials(server.name), avatarColor(server.name),
                                  !openId.isEmpty() && server.id == openId,
                                  mentionedIds.contains(server.id)});
    }
    replaceRows(std::move(next));
}

} // namespace tavrel
