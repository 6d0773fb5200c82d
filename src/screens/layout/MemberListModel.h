#pragma once

// The member list of the open server, in the order the backend lists the members. A name takes the
// colour of its highest role (the greatest position; the earlier role on a tie); the line beneath
// says "Owner", the highest role's name or "Member", and " · Blocked" for someone the person blocked.

#include "KeyedListModel.h"
#include "Records.h"

#include <QSet>
#include <QString>
#include <QtQml/qqmlregistration.h>

#include <optional>

namespace tavrel {

struct MemberRow {
    QString userId;
    QString name;
    QString avatarUrl;
    QString nameColor; // empty: the normal text colour
    bool owner = false;
    bool blocked = false;
    bool self = false;
    QString detail;

    QString key() const { return userId; }
    bool operator==(const MemberRow&) const = default;
};

class MemberListModel : public KeyedListModel<MemberRow> {
    Q_OBJECT
    QML_ELEMENT
    QML_UNCREATABLE("Made by the community context.")
public:
    enum Role {
        UserIdRole = Qt::UserRole + 1,
        NameRole,
        AvatarUrlRole,
        NameColorRole,
        OwnerRole,
        BlockedRole,
        SelfRole,
        DetailRole
    };

    static std::optional<ServerRole> highestRole(const Member& member);
    static MemberRow rowFor(const Member& member, bool blocked, bool self);

    using KeyedListModel::KeyedListModel;

    QVariant data(const QModelIndex& index, int role) const override;
    QHash<int, QByteArray> roleNames() const override;

    void update(const QList<Member>& members, const QSet<QString>& blockedIds, const QString& selfId);
};

} // namespace tavrel
