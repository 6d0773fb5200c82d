/*
 * Turns the backend's members into display rows, one per member in the given order. rowFor takes
 * each row's name colour and label from the member's highest-positioned role. update rebuilds
 * every row at once, and data hands a row's fields to views by role number.
 */
#include "MemberListModel.h"

namespace tavrel {

// Keeps the role with the greatest position. Because the test is strict, a tie keeps the earlier
// role: positions 2, 5, 5 give the first role at 5. A member with no roles gets nullopt.
std::optional<ServerRole> MemberListModel::highestRole(const Member& member) {
    std::optional<ServerRole> highest;
    for (const ServerRole& role : member.roles) {
        if (!highest || role.position > highest->position)
            highest = role;
    }
    return highest;
}

MemberRow MemberListModel::rowFor(const Member& member, bool blocked, bool self) {
    const std::optional<ServerRole> highest = highestRole(member);
    MemberRow row;
    row.userId = member.userId;
    row.name = member.profile.displayName;
    row.avatarUrl = member.profile.avatarUrl.value_or(QString());
    // A member with no role gets an empty colour.
    row.nameColor = highest ? highest->color : QString();
    row.owner = member.role == QLatin1String("owner");
    row.blocked = blocked;
    row.self = self;
    // The label order is owner, then the highest role's name, then "Member". A blocked owner reads
    // "Owner · Blocked".
    row.detail = row.owner ? QStringLiteral("Owner") : highest ? highest->name : QStringLiteral("Member");
    if (blocked)
        row.detail += QStringLiteral(" · Blocked");
    return row;
}

QVariant MemberListModel::data(const QModelIndex& index, int role) const {
    const MemberRow* row = rowAt(index);
    if (!row)
        return {};
    switch (role) {
    case UserIdRole:
        return row->userId;
    case Qt::DisplayRole:
    case NameRole:
        return row->name;
    case AvatarUrlRole:
        return row->avatarUrl;
    case NameColorRole:
        return row->nameColor;
    case OwnerRole:
        return row->owner;
    case BlockedRole:
        return row->blocked;
    case SelfRole:
        return row->self;
    case DetailRole:
        return row->detail;
    }
    return {};
}

QHash<int, QByteArray> MemberListModel::roleNames() const {
    // QML reads these names; SelfRole is exposed as "isSelf".
    return {{UserIdRole, "userId"},       {NameRole, "name"},    {AvatarUrlRole, "avatarUrl"},
            {NameColorRole, "nameColor"}, {OwnerRole, "owner"},  {BlockedRole, "blocked"},
            {SelfRole, "isSelf"},         {DetailRole, "detail"}};
}

void MemberListModel::update(const QList<Member>& members, const QSet<QString>& blockedIds,
                             const QString& selfId) {
    QList<MemberRow> next;
    next.reserve(members.size());
    for (const Member& member : members)
        next.append(rowFor(member, blockedIds.contains(member.userId), member.userId == selfId));
    replaceRows(std::move(next));
}

} // namespace tavrel
