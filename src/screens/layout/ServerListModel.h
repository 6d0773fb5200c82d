#pragma once

// The server rail's tiles: one per server of the person, in the order the backend lists them, with
// the open one and the ones holding unread mentions marked.

#include "KeyedListModel.h"
#include "Records.h"

#include <QSet>
#include <QString>
#include <QtQml/qqmlregistration.h>

namespace tavrel {

struct ServerTileRow {
    QString id;
    QString name;
    QString initials;
    QString color;
    bool open = false;
    bool mentioned = false;

    QString key() const { return id; }
    bool operator==(const ServerTileRow&) const = default;
};

class ServerListModel : public KeyedListModel<ServerTileRow> {
    Q_OBJECT
    QML_ELEMENT
    QML_UNCREATABLE("Made by the community context.")
public:
    enum Role { IdRole = Qt::UserRole + 1, NameRole, InitialsRole, ColorRole, OpenRole, MentionedRole };

    using KeyedListModel::KeyedListModel;

    QVariant data(const QModelIndex& index, int role) const override;
    QHash<int, QByteArray> roleNames() const override;

    void update(const QList<Server>& servers, const QString& openId, const QSet<QString>& mentionedIds);
};

} // namespace tavrel
