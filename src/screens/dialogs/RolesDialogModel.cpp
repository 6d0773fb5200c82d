/*
 * Drives a server's roles dialog. load starts fetch, which reads roles, access rules, channels,
 * categories and members, then fills three row models for QML: one row per role, one per member
 * with a pill for each role, and access rows for Everyone and each role on the chosen channel or
 * category. Role and membership changes go to the backend at once, then update the local lists or
 * refetch members. View and send ticks only edit the local AccessEditor until saveAccess stores
 * its rules. A generation counter, bumped by each load, makes coroutines from an earlier opening
 * drop their results.
 */
#include "RolesDialogModel.h"

#include "Backend.h"
#include "RecordListModel.h"

#include <QPointer>

namespace tavrel {

namespace {
// rowOf maps this row id to an empty AccessEditor::Row and passes every other row id through as a
// role id.
const QString kEveryone = QStringLiteral("everyone");
} // namespace

// The fixed palette a new role may take: setChosenColor refuses any colour outside it, and the
// first entry is the default.
QStringList RolesDialogModel::roleColors() {
    return {QStringLiteral("#B77120"), QStringLiteral("#C4523A"), QStringLiteral("#C47A2C"),
            QStringLiteral("#A3842A"), QStringLiteral("#5E8F3A"), QStringLiteral("#2E8A6A"),
            QStringLiteral("#2A7A86"), QStringLiteral("#2F6FBF"), QStringLiteral("#4A56C8"),
            QStringLiteral("#7A45B8"), QStringLiteral("#B14386"), QStringLiteral("#A14A4A"),
            QStringLiteral("#8A6248"), QStringLiteral("#4E6A78"), QStringLiteral("#9A6B2F"),
            QStringLiteral("#3E6B4F")};
}

// Builds the suffix shown after a role's name. A role that manages both gets " · voice ·
// channels"; a role with neither gets an empty string.
QString RolesDialogModel::roleFlags(const ServerRole& role) {
    QString flags;
    if (role.canManageVoice)
        flags += QStringLiteral(" · voice");
    if (role.canManageChannels)
        flags += QStringLiteral(" · channels");
    return flags;
}

// The three row models are parented to this object, so Qt deletes them with it. Each key list
// matches the keys its show function writes.
RolesDialogModel::RolesDialogModel(QObject* parent)
    : DialogModel(parent), m_chosenColor(roleColors().first()),
      m_roleRows(new RecordListModel({QStringLiteral("key"), QStringLiteral("name"), QStringLiteral("color"),
                                      QStringLiteral("flags"), QStringLiteral("allowMention"),
                                      QStringLiteral("canManageChannels")},
                                     this)),
      m_memberRows(new RecordListModel(
          {QStringLiteral("key"), QStringLiteral("name"), QStringLiteral("pills")}, this)),
      m_accessRows(
          new RecordListModel({QStringLiteral("key"), QStringLiteral("name"), QStringLiteral("color"),
                               QStringLiteral("view"), QStringLiteral("send")},
                              this)) {}

RolesDialogModel::~RolesDialogModel() = default;

void RolesDialogModel::setServerId(const QString& id) {
    if (id == m_serverId)
        return;
    m_serverId = id;
    emit serverIdChanged();
}

void RolesDialogModel::setNewRoleName(const QString& name) {
    if (name == m_newRoleName)
        return;
    m_newRoleName = name;
    emit formChanged();
}

void RolesDialogModel::setChosenColor(const QString& color) {
    if (color == m_chosenColor || !roleColors().contains(color))
        return;
    m_chosenColor = color;
    emit formChanged();
}

void RolesDialogModel::setCanManageVoice(bool on) {
    if (on == m_canManageVoice)
        return;
    m_canManageVoice = on;
    emit formChanged();
}

void RolesDialogModel::setCanManageChannels(bool on) {
    if (on == m_canManageChannels)
        return;
    m_canManageChannels = on;
    emit formChanged();
}

void RolesDialogModel::setAllowMention(bool on) {
    if (on == m_allowMention)
        return;
    m_allowMention = on;
    emit formChanged();
}

void RolesDialogModel::setCreatingRole(bool on) {
    if (on == m_creatingRole)
        return;
    m_creatingRole = on;
    emit creatingRoleChanged();
}

void RolesDialogModel::setSavingAccess(bool on) {
    if (on == m_savingAccess)
        return;
    m_savingAccess = on;
    emit savingAccessChanged();
}

QAbstractItemModel* RolesDialogModel::roles() const {
    return m_roleRows;
}

QAbstractItemModel* RolesDialogModel::members() const {
    return m_memberRows;
}

QAbstractItemModel* RolesDialogModel::accessRows() const {
    return m_accessRows;
}

// A linear search by id over the loaded roles; returns nullopt when no role has that id.
std::optional<ServerRole> RolesDialogModel::role(const QString& roleId) const {
    for (const ServerRole& role : m_roles) {
        if (role.id == roleId)
            return role;
    }
    return std::nullopt;
}

AccessEditor::Row RolesDialogModel::rowOf(const QString& rowId) {
    if (rowId == kEveryone)
        return std::nullopt;
    return rowId;
}

QStringList RolesDialogModel::roleIds() const {
    QStringList ids;
    for (const ServerRole& role : m_roles)
        ids.append(role.id);
    return ids;
}

// The first entry, with an empty key, stands for no target. Categories come before channels, and
// each is keyed by AccessTarget::key so that setTargetKey can parse it back.
QVariantList RolesDialogModel::targets() const {
    QVariantList targets{
        QVariantMap{{QStringLiteral("key"), QString()}, {QStringLiteral("label"), noTargetLabel()}}};
    for (const ChannelCategory& category : m_categories)
        targets.append(QVariantMap{
            {QStringLiteral("key"), AccessTarget{AccessTarget::Kind::Category, category.id}.key()},
            {QStringLiteral("label"), QStringLiteral("Category: ") + category.name}});
    for (const Channel& channel : m_channels)
        targets.append(
            QVariantMap{{QStringLiteral("key"), AccessTarget{AccessTarget::Kind::Channel, channel.id}.key()},
                        {QStringLiteral("label"), QStringLiteral("#") + channel.name}});
    return targets;
}

void RolesDialogModel::setTargetKey(const QString& key) {
    // A key that AccessTarget::fromKey cannot read is stored as empty, which is the no-target
    // entry. The access rows are then rebuilt for the new target.
    const QString next = AccessTarget::fromKey(key) ? key : QString();
    if (next == m_targetKey)
        return;
    m_targetKey = next;
    emit targetChanged();
    showAccess();
}

// Finds the current key's position in targets() for the picker. Falls back to 0, the no-target
// entry, when the key is not listed.
int RolesDialogModel::targetIndex() const {
    const QVariantList all = targets();
    for (int i = 0; i < all.size(); ++i) {
        if (all.at(i).toMap().value(QStringLiteral("key")).toString() == m_targetKey)
            return i;
    }
    return 0;
}

void RolesDialogModel::setRoles(QList<ServerRole> roles) {
    // rolesChanged fires only when hasRoles() flips, for example from no roles to one. All three
    // row models are rebuilt every time, because member pills and access rows list every role.
    const bool had = hasRoles();
    m_roles = std::move(roles);
    if (had != hasRoles())
        emit rolesChanged();
    showRoles();
    showMembers();
    showAccess();
}

void RolesDialogModel::showRoles() {
    QList<QVariantMap> rows;
    for (const ServerRole& role : m_roles)
        rows.append({{QStringLiteral("key"), role.id},
                     {QStringLiteral("name"), role.name},
                     {QStringLiteral("color"), role.color},
                     {QStringLiteral("flags"), roleFlags(role)},
                     {QStringLiteral("allowMention"), role.allowMention},
                     {QStringLiteral("canManageChannels"), role.canManageChannels}});
    m_roleRows->assign(std::move(rows));
}

void RolesDialogModel::showMembers() {
    QList<QVariantMap> rows;
    for (const Member& member : m_memberRecords) {
        QVariantList pills;
        // Each member gets one pill per server role, in role order, and held marks the ones the
        // member has.
        for (const ServerRole& role : m_roles) {
            bool held = false;
            for (const ServerRole& own : member.roles)
                held = held || own.id == role.id;
            pills.append(QVariantMap{{QStringLiteral("roleId"), role.id},
                                     {QStringLiteral("name"), role.name},
                                     {QStringLiteral("color"), role.color},
                                     {QStringLiteral("held"), held}});
        }
        rows.append({{QStringLiteral("key"), member.userId},
                     {QStringLiteral("name"), member.profile.displayName},
                     {QStringLiteral("pills"), pills}});
    }
    m_memberRows->assign(std::move(rows));
}

void RolesDialogModel::showAccess() {
    const auto target = AccessTarget::fromKey(m_targetKey);
    if (!target) {
        m_accessRows->assign({});
        return;
    }
    // Builds one row from the editor's current view and send ticks for this target and row key.
    auto row = [&](const QString& id, const QString& name, const QString& color,
                   const AccessEditor::Row& key) {
        const AccessEditor::Ticks ticks = m_editor.ticks(*target, key);
        return QVariantMap{{QStringLiteral("key"), id},
                           {QStringLiteral("name"), name},
                           {QStringLiteral("color"), color},
                           {QStringLiteral("view"), ticks.view},
                           {QStringLiteral("send"), ticks.send}};
    };
    // Everyone always comes first, with no colour and no role key, followed by one row per role.
    QList<QVariantMap> rows{row(kEveryone, QStringLiteral("Everyone"), QString(), std::nullopt)};
    for (const ServerRole& role : m_roles)
        rows.append(row(role.id, role.name, role.color, role.id));
    m_accessRows->assign(std::move(rows));
}

void RolesDialogModel::load() {
    if (!ready())
        return;
    // Bumping the generation is what makes any fetch or role action still pending from before this
    // opening discard its result.
    const int generation = ++m_generation;
    setErrorText({});
    setFieldHint({});
    setCreatingRole(false);
    setSavingAccess(false);
    // Without a server nothing is fetched, and the lists keep whatever an earlier opening loaded.
    if (!m_serverId.isEmpty())
        fetch(m_serverId, generation);
}

QCoro::Task<void> RolesDialogModel::fetch(QString serverId, int generation) {
    QPointer<RolesDialogModel> self(this);
    Backend& backend = this->backend();
    // Each outcome carries either a value or a failure, so one failed list does not stop the
    // others from being applied.
    auto rolesRequest = attempt(backend.listRoles(serverId));
    auto accessRequest = attempt(backend.listAccess(serverId));
    auto channelsRequest = attempt(backend.listChannels(serverId));
    auto categoriesRequest = attempt(backend.listCategories(serverId));
    auto membersRequest = attempt(backend.listMembers(serverId));
    auto roles = co_await std::move(rolesRequest);
    auto access = co_await std::move(accessRequest);
    auto channels = co_await std::move(channelsRequest);
    auto categories = co_await std::move(categoriesRequest);
    auto members = co_await std::move(membersRequest);
    // Results are dropped if the dialog was reopened or destroyed during the wait.
    if (!self || generation != m_generation)
        co_return;
    // Only a failure to read the roles is shown; the other lists are then empty.
    if (!roles)
        fail(roles.failure);
    m_editor.setRules(access.value.value_or(QList<AccessRule>()));
    m_channels = channels.value.value_or(QList<Channel>());
    m_categories = categories.value.value_or(QList<ChannelCategory>());
    m_memberRecords = members.value.value_or(QList<Member>());
    emit targetsChanged();
    // The chosen target is kept only if it is still among the fresh targets. A key no longer
    // listed is reset to no target, which also rebuilds the access rows.
    bool targetStands = false;
    for (const QVariant& target : targets())
        targetStands = targetStands || target.toMap().value(QStringLiteral("key")).toString() == m_targetKey;
    if (!targetStands)
        setTargetKey({});
    else
        emit targetChanged();
    // Roles are applied last, so the rebuild in setRoles sees the new members, rules and target.
    setRoles(roles.value.value_or(QList<ServerRole>()));
}

QCoro::Task<void> RolesDialogModel::fetchMembers(QString serverId, int generation) {
    QPointer<RolesDialogModel> self(this);
    auto request = backend().listMembers(serverId);
    auto members = co_await attempt(std::move(request));
    // Refreshes only the member rows; a failure here is silent and leaves the old rows in place.
    if (!self || generation != m_generation || !members)
        co_return;
    m_memberRecords = *members.value;
    showMembers();
}

bool RolesDialogModel::createRole() {
    // Refused while another creation runs, without a server, or with an empty name, in which case
    // the field hint is shown.
    if (m_creatingRole || m_serverId.isEmpty() || !requireFilled(m_newRoleName))
        return false;
    if (!begin())
        return false;
    // creatingRole, not the base working state, marks this action, so role creation and access
    // saving each keep their own busy flag.
    setCreatingRole(true);
    makeRole(m_newRoleName);
    return true;
}

QCoro::Task<void> RolesDialogModel::makeRole(QString name) {
    QPointer<RolesDialogModel> self(this);
    const int generation = m_generation;
    // The draft takes the form's colour and boxes as they are at submission, so later edits to the
    // form do not change this request.
    RoleDraft draft{std::move(name), m_chosenColor, m_canManageVoice, m_canManageChannels, m_allowMention};
    auto request = backend().createRole(m_serverId, std::move(draft));
    auto outcome = co_await attempt(std::move(request));
    if (!self)
        co_return;
    setCreatingRole(false);
    if (generation != m_generation || !succeeded(outcome))
        co_return;
    const ServerRole created = *outcome.value;
    QList<ServerRole> roles = m_roles;
    // The new role goes to the front of the list, matching the notice that it sits above older
    // roles.
    roles.prepend(created);
    // The colour and the mention box stay for the next role.
    setNewRoleName({});
    setCanManageVoice(false);
    setCanManageChannels(false);
    setRoles(std::move(roles));
    emit notice(
        QStringLiteral("Role %1 created. It sits above older roles, so its color is the one people see.")
            .arg(created.name));
}

// Only the mention field is set in the update, so only that one setting is sent to change.
void RolesDialogModel::setRoleMentionable(const QString& roleId, bool on) {
    RoleUpdate update;
    update.allowMention = on;
    if (!begin())
        return;
    changeRole(roleId, update);
}

void RolesDialogModel::setRoleManagesChannels(const QString& roleId, bool on) {
    RoleUpdate update;
    update.canManageChannels = on;
    if (!begin())
        return;
    changeRole(roleId, update);
}

QCoro::Task<void> RolesDialogModel::changeRole(QString roleId, RoleUpdate update) {
    QPointer<RolesDialogModel> self(this);
    const int generation = m_generation;
    auto request = backend().updateRole(roleId, update);
    auto outcome = co_await attempt(std::move(request));
    // A refused change leaves the box as it was, without a message.
    if (!self || generation != m_generation || !outcome)
        co_return;
    // On success the local copy is patched with whichever fields the update carried, instead of
    // refetching the roles.
    QList<ServerRole> roles = m_roles;
    for (ServerRole& role : roles) {
        if (role.id != roleId)
            continue;
        if (update.allowMention)
            role.allowMention = *update.allowMention;
        if (update.canManageChannels)
            role.canManageChannels = *update.canManageChannels;
        if (update.canManageVoice)
            role.canManageVoice = *update.canManageVoice;
    }
    setRoles(std::move(roles));
}

QString RolesDialogModel::deleteRoleQuestion(const QString& roleId) const {
    const auto found = role(roleId);
    // For an unknown id the name is left blank, giving "Delete the role ?".
    return QStringLiteral("Delete the role %1?").arg(found ? found->name : QString());
}

void RolesDialogModel::deleteRole(const QString& roleId) {
    // Unknown role ids are ignored without a message.
    if (!role(roleId))
        return;
    if (!begin())
        return;
    removeRole(roleId);
}

QCoro::Task<void> RolesDialogModel::removeRole(QString roleId) {
    QPointer<RolesDialogModel> self(this);
    const int generation = m_generation;
    auto request = backend().deleteRole(roleId);
    auto outcome = co_await attempt(std::move(request));
    if (!self || generation != m_generation || !succeeded(outcome))
        co_return;
    // The deleted role's rules leave the editor and its row leaves the lists. Members are
    // refetched because their role lists may still name it.
    m_editor.dropRole(roleId);
    QList<ServerRole> roles = m_roles;
    roles.removeIf([&](const ServerRole& role) { return role.id == roleId; });
    setRoles(std::move(roles));
    emit refreshMembers();
    // Passing the same generation means this refetch is discarded too if the dialog is reopened
    // first.
    fetchMembers(m_serverId, generation);
}

void RolesDialogModel::toggleMemberRole(const QString& userId, const QString& roleId) {
    // Whether to give or take the role follows from the member's current list, so each click
    // toggles it; an unknown user does nothing.
    for (const Member& member : m_memberRecords) {
        if (member.userId != userId)
            continue;
        bool held = false;
        for (const ServerRole& own : member.roles)
            held = held || own.id == roleId;
        if (!begin())
            return;
        changeHolder(userId, roleId, !held);
        return;
    }
}

QCoro::Task<void> RolesDialogModel::changeHolder(QString userId, QString roleId, bool give) {
    QPointer<RolesDialogModel> self(this);
    const int generation = m_generation;
    auto request = backend().setMemberRole(m_serverId, std::move(userId), std::move(roleId), give);
    auto outcome = co_await attempt(std::move(request));
    if (!self || generation != m_generation || !succeeded(outcome))
        co_return;
    // Member rows are not patched locally; the opener and this dialog both reload members instead.
    emit refreshMembers();
    fetchMembers(m_serverId, generation);
}

void RolesDialogModel::setView(const QString& rowId, bool on) {
    const auto target = AccessTarget::fromKey(m_targetKey);
    if (!target)
        return;
    // Ticks change only the local editor, which is given every role id; nothing reaches the
    // backend until saveAccess.
    m_editor.setView(*target, rowOf(rowId), on, roleIds());
    showAccess();
}

void RolesDialogModel::setSend(const QString& rowId, bool on) {
    const auto target = AccessTarget::fromKey(m_targetKey);
    if (!target)
        return;
    m_editor.setSend(*target, rowOf(rowId), on, roleIds());
    showAccess();
}

void RolesDialogModel::clearTarget() {
    const auto target = AccessTarget::fromKey(m_targetKey);
    if (!target)
        return;
    // Acts on the current target only; with no target picked, nothing happens.
    m_editor.clear(*target);
    showAccess();
}

void RolesDialogModel::saveAccess() {
    if (m_savingAccess || m_serverId.isEmpty())
        return;
    if (!begin())
        return;
    setSavingAccess(true);
    // The editor's whole rule set, taken from inputs, is sent in one request.
    storeAccess(m_editor.inputs());
}

QCoro::Task<void> RolesDialogModel::storeAccess(QList<AccessRuleInput> rules) {
    QPointer<RolesDialogModel> self(this);
    const int generation = m_generation;
    auto request = backend().saveAccess(m_serverId, std::move(rules));
    auto outcome = co_await attempt(std::move(request));
    if (!self)
        co_return;
    setSavingAccess(false);
    if (generation != m_generation || !succeeded(outcome))
        co_return;
    emit notice(QStringLiteral("Channel permissions saved."));
}

} // namespace tavrel
