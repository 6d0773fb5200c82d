// Servers, invites, members, bans, roles and access of the hosted backend.

#include "HostedBackend.h"

#include "DatabaseErrors.h"
#include "DisplayHelpers.h"
#include "RowDecoders.h"
#include "Rules.h"
#include "Time.h"

#include <QDateTime>
#include <QJsonArray>

#include <algorithm>
#include <array>

namespace tavrel::hosted {

namespace {

// Columns read from each server row; listServers nests them under "server" in its embedded select.
const QString kServerSelect = QStringLiteral("id, name, owner_id, invite_code, created_at");

// An empty optional still puts its key in the object, as an explicit JSON null rather than leaving
// the key out.
QJsonValue optionalValue(const std::optional<QString>& value) {
    return value ? QJsonValue(*value) : QJsonValue(QJsonValue::Null);
}

// Used by createInvite so that no expiry and no use cap both go to the RPC as explicit nulls.
QJsonValue optionalNumber(const std::optional<int>& value) {
    return value ? QJsonValue(*value) : QJsonValue(QJsonValue::Null);
}

} // namespace

// Reads the caller's membership rows, each embedding its server, and returns those servers. A row
// whose embedded server decodes to nothing is skipped, so the list can be shorter than the
// membership count.
QCoro::Task<QList<Server>> HostedBackend::listServers() {
    const QString userId = co_await currentUserId();
    RestQuery query = RestQuery::from("server_members")
                          .select(QStringLiteral("joined_at, server:servers(%1)").arg(kServerSelect))
                          .eq("user_id", userId);
    const ServiceResult result = co_await run(std::move(query));
    // The error is checked before the data is read, so a failed read never reaches the decoding
    // loop.
    raiseDatabaseError(result.error);
    QList<Server> servers;
    for (const QJsonValue& value : result.data.toArray()) {
        const QJsonObject row = decode::object(value);
        const auto server = decode::embeddedOne(row.value("server"));
        if (server)
            servers.append(decode::server(*server));
    }
    // createdAt is compared as text through m_collator, not as a parsed time. stable_sort keeps
    // the query's order for servers with equal timestamps.
    std::stable_sort(servers.begin(), servers.end(), [this](const Server& a, const Server& b) {
        return m_collator.compare(a.createdAt, b.createdAt) < 0;
    });
    co_return servers;
}

// Makes the server in two round trips. The create_server RPC yields only the new id, and a second
// read fetches the whole row for decoding. The name is normalized before the profile check or any
// request.
QCoro::Task<Server> HostedBackend::createServer(QString name) {
    const QString normalized = normalizeServerName(name);
    co_await requireActiveProfile();
    RestQuery madeQuery = RestQuery::rpc("create_server", QJsonObject{{"server_name", normalized}});
    const ServiceResult made = co_await run(std::move(madeQuery));
    raiseDatabaseError(made.error);
    // The RPC result must hold a value; the label names what was expected if it does not.
    const QString serverId = decode::requiredValue(made.data, QStringLiteral("a new server"));
    // single() asks for exactly one row, which decode::server then reads as an object.
    RestQuery rowQuery = RestQuery::from("servers").select("*").eq("id", serverId).single();
    const ServiceResult row = co_await run(std::move(rowQuery));
    raiseDatabaseError(row.error);
    co_return decode::server(row.data);
}

// The profile is checked before the code is normalized, the reverse of createServer's order. The
// join_server RPC returns the joined server's id, and its full row is read the same way as in
// createServer.
QCoro::Task<Server> HostedBackend::joinServer(QString code) {
    co_await requireActiveProfile();
    const QString normalized = normalizeInviteCode(code);
    RestQuery joinedQuery = RestQuery::rpc("join_server", QJsonObject{{"invite", normalized}});
    const ServiceResult joined = co_await run(std::move(joinedQuery));
    raiseDatabaseError(joined.error);
    const QString serverId = decode::requiredValue(joined.data, QStringLiteral("a server"));
    RestQuery rowQuery = RestQuery::from("servers").select("*").eq("id", serverId).single();
    const ServiceResult row = co_await run(std::move(rowQuery));
    raiseDatabaseError(row.error);
    co_return decode::server(row.data);
}

// Only the RPC's error is checked; nothing comes back to the caller.
QCoro::Task<void> HostedBackend::leaveServer(QString serverId) {
    RestQuery resultQuery = RestQuery::rpc("leave_server", QJsonObject{{"sid", serverId}});
    const ServiceResult result = co_await run(std::move(resultQuery));
    raiseDatabaseError(result.error);
}

QCoro::Task<void> HostedBackend::deleteServer(QString serverId) {
    RestQuery resultQuery = RestQuery::rpc("delete_server", QJsonObject{{"sid", serverId}});
    const ServiceResult result = co_await run(std::move(resultQuery));
    raiseDatabaseError(result.error);
}

// One request does both steps: the update is chained with select and single, so the changed row
// comes back in the same round trip.
QCoro::Task<Server> HostedBackend::renameServer(QString serverId, QString name) {
    const QString normalized = normalizeServerName(name);
    co_await requireActiveProfile();
    RestQuery query = RestQuery::from("servers")
                          .update(QJsonObject{{"name", normalized}})
                          .eq("id", serverId)
                          .select("*")
                          .single();
    const ServiceResult result = co_await run(std::move(query));
    raiseDatabaseError(result.error);
    co_return decode::server(result.data);
}

// The new code is taken straight from the RPC result, and an empty result fails through
// requiredValue.
QCoro::Task<QString> HostedBackend::regenerateInvite(QString serverId) {
    RestQuery resultQuery = RestQuery::rpc("regenerate_invite", QJsonObject{{"sid", serverId}});
    const ServiceResult result = co_await run(std::move(resultQuery));
    raiseDatabaseError(result.error);
    co_return decode::requiredValue(result.data, QStringLiteral("an invite code"));
}

// The server narrows the read to unrevoked invites, newest first. Expiry and use limits are then
// applied here. removeIf keeps the newest-first order of the remaining invites.
QCoro::Task<QList<Invite>> HostedBackend::listInvites(QString serverId) {
    RestQuery query = RestQuery::from("server_invites")
                          .select("*")
                          .eq("server_id", serverId)
                          .isNull("revoked_at")
                          .order("created_at", Order::Descending);
    const ServiceResult result = co_await run(std::move(query));
    raiseWithSchemaHint(result.error);
    QList<Invite> invites;
    for (const QJsonValue& row : result.data.toArray())
        invites.append(decode::invite(row));
    // Taken once, so every invite is judged against the same instant.
    const QDateTime now = QDateTime::currentDateTimeUtc();
    invites.removeIf([&now](const Invite& invite) {
        if (invite.expiresAt) {
            const auto expires = parseTimestamp(*invite.expiresAt);
            // An expiry equal to now already counts as expired. An expiry that fails to parse
            // never removes the invite; only the use cap can.
            if (expires && *expires <= now)
                return true;
        }
        // Without maxUses there is no cap. With maxUses 5 and useCount 5 the invite is dropped,
        // and with maxUses 0 it is always dropped because any count is at least 0.
        return invite.maxUses && invite.useCount >= *invite.maxUses;
    });
    co_return invites;
}

QCoro::Task<Invite> HostedBackend::createInvite(QString serverId, QString expiryId,
                                                std::optional<int> maxUses) {
    // inviteExpiryMinutes turns the expiry id into minutes. An id that yields no value, like an
    // absent maxUses, is sent as null.
    const QJsonObject parameters{{"sid", serverId},
                                 {"minutes", optionalNumber(inviteExpiryMinutes(expiryId))},
                                 {"uses", optionalNumber(maxUses)}};
    RestQuery madeQuery = RestQuery::rpc("create_invite", parameters);
    const ServiceResult made = co_await run(std::move(madeQuery));
    raiseWithSchemaHint(made.error);
    // The RPC returns the code, not the row, so the invite is read back by its code.
    const QString code = decode::requiredValue(made.data, QStringLiteral("an invite code"));
    RestQuery rowQuery = RestQuery::from("server_invites").select("*").eq("code", code).single();
    const ServiceResult row = co_await run(std::move(rowQuery));
    raiseDatabaseError(row.error);
    co_return decode::invite(row.data);
}

// Only the error is checked; the revoked invite is not read back.
QCoro::Task<void> HostedBackend::revokeInvite(QString inviteId) {
    RestQuery resultQuery = RestQuery::rpc("revoke_invite", QJsonObject{{"invite_id", inviteId}});
    const ServiceResult result = co_await run(std::move(resultQuery));
    raiseWithSchemaHint(result.error);
}

// Two reads: the members with their profiles, then every role assignment of the server. A row that
// decode::member rejects is left out.
QCoro::Task<QList<Member>> HostedBackend::listMembers(QString serverId) {
    RestQuery membersQuery =
        RestQuery::from("server_members")
            .select("server_id, user_id, role, joined_at, profile:profiles!server_members_user_id_fkey(*)")
            .eq("server_id", serverId);
    const ServiceResult result = co_await run(std::move(membersQuery));
    raiseDatabaseError(result.error);
    QList<Member> members;
    for (const QJsonValue& row : result.data.toArray()) {
        if (auto member = decode::member(row))
            members.append(*member);
    }

    // Every role holder of the server in one read; members simply show no roles when it fails.
    RestQuery rolesQuery =
        RestQuery::from("member_roles")
            .select("user_id, role:server_roles(id, server_id, name, color, position, can_manage_voice, "
                    "can_manage_channels, allow_mention)")
            .eq("server_id", serverId);
    const ServiceResult holders = co_await run(std::move(rolesQuery));
    // Maps a user id to the roles that user holds. Rows missing either the embedded role or
    // user_id are skipped.
    QHash<QString, QList<ServerRole>> rolesByUser;
    if (holders.ok()) {
        for (const QJsonValue& value : holders.data.toArray()) {
            const QJsonObject row = decode::object(value);
            const auto role = decode::embeddedOne(row.value("role"));
            const auto userId = decode::optionalText(row, "user_id");
            if (!role || !userId)
                continue;
            rolesByUser[*userId].append(decode::role(*role));
        }
    }
    // value() yields an empty list for a member with no assignments, so every member's roles field
    // is overwritten. The highest position comes first.
    for (Member& member : members) {
        QList<ServerRole> roles = rolesByUser.value(member.userId);
        std::stable_sort(roles.begin(), roles.end(),
                         [](const ServerRole& a, const ServerRole& b) { return a.position > b.position; });
        member.roles = roles;
    }
    // Owners come first whatever their names, then display names in collator order. For example,
    // an owner named "Zed" sorts before a member named "Amy". stable_sort keeps ties in read
    // order.
    std::stable_sort(members.begin(), members.end(), [this](const Member& a, const Member& b) {
        const bool aOwner = a.role == QLatin1String("owner");
        const bool bOwner = b.role == QLatin1String("owner");
        if (aOwner != bOwner)
            return aOwner;
        return m_collator.compare(a.profile.displayName, b.profile.displayName) < 0;
    });
    co_return members;
}

QCoro::Task<QList<ServerBan>> HostedBackend::listBans(QString serverId) {
    RestQuery query = RestQuery::from("server_bans")
                          .select("server_id, user_id, reason, created_at, "
                                  "profile:profiles!server_bans_user_id_fkey(id, display_name, avatar_url)")
                          .eq("server_id", serverId);
    const ServiceResult result = co_await run(std::move(query));
    raiseDatabaseError(result.error);
    QList<ServerBan> bans;
    // The requested serverId is handed to the decoder together with each row.
    for (const QJsonValue& row : result.data.toArray())
        bans.append(decode::ban(row, serverId));
    co_return bans;
}

QCoro::Task<void> HostedBackend::banMember(QString serverId, QString userId, QString note) {
    // The note is checked against kBanNoteLabel before any request is made.
    const QString checked = checkLabelledNote(note, kBanNoteLabel);
    RestQuery query =
        RestQuery::rpc("ban_member", QJsonObject{{"sid", serverId}, {"target", userId}, {"note", checked}});
    const ServiceResult result = co_await run(std::move(query));
    raiseDatabaseError(result.error);
}

QCoro::Task<void> HostedBackend::unbanMember(QString serverId, QString userId) {
    RestQuery resultQuery =
        RestQuery::rpc("unban_member", QJsonObject{{"sid", serverId}, {"target", userId}});
    const ServiceResult result = co_await run(std::move(resultQuery));
    raiseDatabaseError(result.error);
}

// Highest position first, the same order listMembers gives each member's roles.
QCoro::Task<QList<ServerRole>> HostedBackend::listRoles(QString serverId) {
    RestQuery query = RestQuery::from("server_roles")
                          .select("*")
                          .eq("server_id", serverId)
                          .order("position", Order::Descending);
    const ServiceResult result = co_await run(std::move(query));
    raiseWithSchemaHint(result.error);
    QList<ServerRole> roles;
    for (const QJsonValue& row : result.data.toArray())
        roles.append(decode::role(row));
    co_return roles;
}

// A new role takes the position one above the current highest. Existing positions 1 and 3 give 4,
// and a server with no roles gives 1.
QCoro::Task<ServerRole> HostedBackend::createRole(QString serverId, RoleDraft draft) {
    const QString trimmed = normalizeRoleName(draft.name);
    RestQuery positionsQuery = RestQuery::from("server_roles").select("position").eq("server_id", serverId);
    const ServiceResult positions = co_await run(std::move(positionsQuery));
    raiseWithSchemaHint(positions.error);
    // Starting at 0 means a missing or non-positive position never lowers the result below 1.
    double highest = 0;
    for (const QJsonValue& value : positions.data.toArray())
        highest = std::max(highest, decode::number(value.toObject(), "position").value_or(0));
    // Unset optional flags default to no channel management and to allowing mentions.
    const QJsonObject row{{"server_id", serverId},
                          {"name", trimmed},
                          {"color", draft.color},
                          {"can_manage_voice", draft.canManageVoice},
                          {"can_manage_channels", draft.canManageChannels.value_or(false)},
                          {"allow_mention", draft.allowMention.value_or(true)},
                          {"position", int(highest) + 1}};
    RestQuery madeQuery = RestQuery::from("server_roles").insert(row).select("*").single();
    const ServiceResult made = co_await run(std::move(madeQuery));
    raiseWithSchemaHint(made.error);
    co_return decode::role(made.data);
}

// Only the flags set in the update are sent. With none set, the update carries an empty object.
QCoro::Task<void> HostedBackend::updateRole(QString roleId, RoleUpdate update) {
    QJsonObject changes;
    if (update.canManageVoice)
        changes.insert("can_manage_voice", *update.canManageVoice);
    if (update.canManageChannels)
        changes.insert("can_manage_channels", *update.canManageChannels);
    if (update.allowMention)
        changes.insert("allow_mention", *update.allowMention);
    RestQuery resultQuery = RestQuery::from("server_roles").update(changes).eq("id", roleId);
    const ServiceResult result = co_await run(std::move(resultQuery));
    raiseWithSchemaHint(result.error);
}

QCoro::Task<void> HostedBackend::deleteRole(QString roleId) {
    RestQuery resultQuery = RestQuery::from("server_roles").remove().eq("id", roleId);
    const ServiceResult result = co_await run(std::move(resultQuery));
    raiseWithSchemaHint(result.error);
}

// Assigning inserts a row holding all three ids. Unassigning matches only user_id and role_id.
QCoro::Task<void> HostedBackend::setMemberRole(QString serverId, QString userId, QString roleId,
                                               bool assigned) {
    RestQuery query =
        assigned ? RestQuery::from("member_roles")
                       .insert(QJsonObject{{"server_id", serverId}, {"user_id", userId}, {"role_id", roleId}})
                 : RestQuery::from("member_roles").remove().eq("user_id", userId).eq("role_id", roleId);
    const ServiceResult result = co_await run(std::move(query));
    raiseWithSchemaHint(result.error);
}

// Returns the id of every row in the table that belongs to the server. schemaHint picks which
// error check runs, and each row must carry an id, failing with the `what` label otherwise.
QCoro::Task<QStringList> HostedBackend::idsOf(QString table, QString serverId, QString what,
                                              bool schemaHint) {
    RestQuery resultQuery = RestQuery::from(table).select("id").eq("server_id", serverId);
    const ServiceResult result = co_await run(std::move(resultQuery));
    if (schemaHint)
        raiseWithSchemaHint(result.error);
    else
        raiseDatabaseError(result.error);
    QStringList ids;
    for (const QJsonValue& row : result.data.toArray())
        ids << decode::requiredText(decode::object(row), "id", what);
    co_return ids;
}

QCoro::Task<QList<AccessRule>> HostedBackend::listAccess(QString serverId) {
    // Channel ids are read with the schema-hint check and category ids without it.
    const QStringList channelIds = co_await idsOf("channels", serverId, QStringLiteral("a channel"), true);
    const QStringList categoryIds =
        co_await idsOf("channel_categories", serverId, QStringLiteral("a category"), false);
    // Pairs each column of channel_access with its ids so that one loop handles both kinds of
    // rule.
    const std::array<std::pair<QString, QStringList>, 2> lists{
        std::pair{QStringLiteral("channel_id"), channelIds},
        std::pair{QStringLiteral("category_id"), categoryIds}};
    QList<AccessRule> rules;
    for (const auto& list : lists) {
        // An empty id list is skipped, so no query with an empty in filter is sent.
        if (list.second.isEmpty())
            continue;
        // The builder makes the query for whichever list of ids runForIds hands it. It reads list
        // by reference, which is safe only because the call is awaited inside the same iteration.
        const ServiceResult result = co_await runForIds(list.second, [&](const QStringList& some) {
            return RestQuery::from("channel_access").select("*").in(list.first, some);
        });
        raiseWithSchemaHint(result.error);
        for (const QJsonValue& row : result.data.toArray())
            rules.append(decode::accessRule(row));
    }
    co_return rules;
}

// Replaces the server's access rules. First every channel_access row tied to the server's channels
// or categories is removed, then the given rules are inserted in one request.
QCoro::Task<void> HostedBackend::saveAccess(QString serverId, QList<AccessRuleInput> rules) {
    const QStringList channelIds = co_await idsOf("channels", serverId, QStringLiteral("a channel"), false);
    const QStringList categoryIds =
        co_await idsOf("channel_categories", serverId, QStringLiteral("a category"), false);
    const std::array<std::pair<QString, QStringList>, 2> lists{
        std::pair{QStringLiteral("channel_id"), channelIds},
        std::pair{QStringLiteral("category_id"), categoryIds}};
    for (const auto& list : lists) {
        if (list.second.isEmpty())
            continue;
        const ServiceResult removed = co_await runForIds(list.second, [&](const QStringList& some) {
            return RestQuery::from("channel_access").remove().in(list.first, some);
        });
        raiseWithSchemaHint(removed.error);
    }
    // An empty list therefore clears every rule and sends no insert.
    if (rules.isEmpty())
        co_return;
    QJsonArray rows;
    // Unset ids go as explicit nulls, so every row has the same keys.
    for (const AccessRuleInput& rule : rules)
        rows.append(QJsonObject{{"channel_id", optionalValue(rule.channelId)},
                                {"category_id", optionalValue(rule.categoryId)},
                                {"role_id", optionalValue(rule.roleId)},
                                {"can_view", rule.canView},
                                {"can_send", rule.canSend}});
    RestQuery insertedQuery = RestQuery::from("channel_access").insert(rows);
    const ServiceResult inserted = co_await run(std::move(insertedQuery));
    raiseWithSchemaHint(inserted.error);
}

} // namespace tavrel::hosted
