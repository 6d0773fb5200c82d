#pragma once

// The roles of one server: the new-role form with its colours and rights, the list of roles with
// their switches, who holds each role, and the access editor. What was typed and the chosen target
// stay from one opening to the next; the roles and rules are read again at each opening.

#include "AccessEditor.h"
#include "DialogModel.h"
#include "Records.h"

#include <QCoroTask>
#include <QStringList>
#include <QVariantList>

class QAbstractItemModel;

namespace tavrel {

class RecordListModel;

class RolesDialogModel : public tavrel::DialogModel {
    Q_OBJECT
    QML_ELEMENT
    Q_PROPERTY(QString serverId READ serverId WRITE setServerId NOTIFY serverIdChanged)
    Q_PROPERTY(QString title READ title CONSTANT)
    Q_PROPERTY(QString description READ description CONSTANT)

    Q_PROPERTY(QString newRoleName READ newRoleName WRITE setNewRoleName NOTIFY formChanged)
    Q_PROPERTY(QStringList colors READ colors CONSTANT)
    Q_PROPERTY(QString chosenColor READ chosenColor WRITE setChosenColor NOTIFY formChanged)
    Q_PROPERTY(bool canManageVoice READ canManageVoice WRITE setCanManageVoice NOTIFY formChanged)
    Q_PROPERTY(bool canManageChannels READ canManageChannels WRITE setCanManageChannels NOTIFY formChanged)
    Q_PROPERTY(bool allowMention READ allowMention WRITE setAllowMention NOTIFY formChanged)
    Q_PROPERTY(bool creatingRole READ creatingRole NOTIFY creatingRoleChanged)

    Q_PROPERTY(QAbstractItemModel* roles READ roles CONSTANT)
    Q_PROPERTY(bool hasRoles READ hasRoles NOTIFY rolesChanged)
    Q_PROPERTY(QString noRolesText READ noRolesText CONSTANT)
    Q_PROPERTY(QAbstractItemModel* members READ members CONSTANT)

    Q_PROPERTY(QVariantList targets READ targets NOTIFY targetsChanged)
    Q_PROPERTY(QString targetKey READ targetKey WRITE setTargetKey NOTIFY targetChanged)
    Q_PROPERTY(int targetIndex READ targetIndex NOTIFY targetChanged)
    Q_PROPERTY(bool hasTarget READ hasTarget NOTIFY targetChanged)
    Q_PROPERTY(QAbstractItemModel* accessRows READ accessRows CONSTANT)
    Q_PROPERTY(bool savingAccess READ savingAccess NOTIFY savingAccessChanged)

public:
    static QStringList roleColors();
    static QString noRolesText() {
        return QStringLiteral(
            "No roles yet. Until you add channel rules, every member can see every channel.");
    }
    static QString noTargetLabel() { return QStringLiteral("Choose a channel or category"); }
    // " · voice" and " · channels" after a role's name, for the rights it has.
    static QString roleFlags(const ServerRole& role);

    explicit RolesDialogModel(QObject* parent = nullptr);
    ~RolesDialogModel() override;

    QString serverId() const { return m_serverId; }
    void setServerId(const QString& id);
    QString title() const { return QStringLiteral("Roles"); }
    QString description() const {
        return QStringLiteral(
            "Names use the color of a person's highest role. You can give someone more than one role.");
    }

    QString newRoleName() const { return m_newRoleName; }
    void setNewRoleName(const QString& name);
    QStringList colors() const { return roleColors(); }
    QString chosenColor() const { return m_chosenColor; }
    void setChosenColor(const QString& color);
    bool canManageVoice() const { return m_canManageVoice; }
    void setCanManageVoice(bool on);
    bool canManageChannels() const { return m_canManageChannels; }
    void setCanManageChannels(bool on);
    bool allowMention() const { return m_allowMention; }
    void setAllowMention(bool on);
    bool creatingRole() const { return m_creatingRole; }

    QAbstractItemModel* roles() const;
    RecordListModel& roleList() const { return *m_roleRows; }
    const QList<ServerRole>& roleRecords() const { return m_roles; }
    bool hasRoles() const { return !m_roles.isEmpty(); }
    QAbstractItemModel* members() const;
    RecordListModel& memberList() const { return *m_memberRows; }

    QVariantList targets() const;
    QString targetKey() const { return m_targetKey; }
    void setTargetKey(const QString& key);
    int targetIndex() const;
    bool hasTarget() const { return AccessTarget::fromKey(m_targetKey).has_value(); }
    QAbstractItemModel* accessRows() const;
    RecordListModel& accessList() const { return *m_accessRows; }
    const AccessEditor& editor() const { return m_editor; }
    bool savingAccess() const { return m_savingAccess; }

    // Reads the roles, the rules, the channels and the members again.
    void load() override;
    Q_INVOKABLE bool createRole();
    // The two switches of a role's line; the line changes once the backend has taken the change.
    Q_INVOKABLE void setRoleMentionable(const QString& roleId, bool on);
    Q_INVOKABLE void setRoleManagesChannels(const QString& roleId, bool on);
    Q_INVOKABLE QString deleteRoleQuestion(const QString& roleId) const;
    // Deletes the role; the view asks deleteRoleQuestion first.
    Q_INVOKABLE void deleteRole(const QString& roleId);
    // Gives the member the role, or takes it away when they have it.
    Q_INVOKABLE void toggleMemberRole(const QString& userId, const QString& roleId);

    // The access editor's rows are "everyone" or a role id.
    Q_INVOKABLE void setView(const QString& rowId, bool on);
    Q_INVOKABLE void setSend(const QString& rowId, bool on);
    Q_INVOKABLE void clearTarget();
    Q_INVOKABLE void saveAccess();

signals:
    void serverIdChanged();
    void formChanged();
    void creatingRoleChanged();
    void rolesChanged();
    void targetsChanged();
    void targetChanged();
    void savingAccessChanged();

private:
    QCoro::Task<void> fetch(QString serverId, int generation);
    QCoro::Task<void> fetchMembers(QString serverId, int generation);
    QCoro::Task<void> makeRole(QString name);
    QCoro::Task<void> changeRole(QString roleId, RoleUpdate update);
    QCoro::Task<void> removeRole(QString roleId);
    QCoro::Task<void> changeHolder(QString userId, QString roleId, bool give);
    QCoro::Task<void> storeAccess(QList<AccessRuleInput> rules);

    std::optional<ServerRole> role(const QString& roleId) const;
    static AccessEditor::Row rowOf(const QString& rowId);
    QStringList roleIds() const;
    void setRoles(QList<ServerRole> roles);
    void showRoles();
    void showMembers();
    void showAccess();
    void setCreatingRole(bool on);
    void setSavingAccess(bool on);

    QString m_serverId;
    QString m_newRoleName;
    QString m_chosenColor;
    bool m_canManageVoice = false;
    bool m_canManageChannels = false;
    bool m_allowMention = true;
    bool m_creatingRole = false;
    bool m_savingAccess = false;

    QList<ServerRole> m_roles;
    QList<Member> m_memberRecords;
    QList<Channel> m_channels;
    QList<ChannelCategory> m_categories;
    AccessEditor m_editor;
    QString m_targetKey;

    RecordListModel* m_roleRows;
    RecordListModel* m_memberRows;
    RecordListModel* m_accessRows;
    int m_generation = 0;
};

} // namespace tavrel
