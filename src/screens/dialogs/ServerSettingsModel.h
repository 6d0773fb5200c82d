#pragma once

// The settings of one server. Its owner renames it, shares and renews its invite code, makes and
// revokes extra invites, lifts bans and deletes the server; anyone else sees only its name. Starts
// from fresh values at each opening.

#include "DialogModel.h"
#include "Records.h"

#include <QCoroTask>
#include <QLocale>
#include <QVariantList>

#include <optional>

namespace tavrel {

class RecordListModel;

class ServerSettingsModel : public tavrel::DialogModel {
    Q_OBJECT
    QML_ELEMENT
    Q_MOC_INCLUDE("RecordListModel.h")
    Q_PROPERTY(QString serverId READ serverId WRITE setServerId NOTIFY serverIdChanged)
    Q_PROPERTY(bool loaded READ loaded NOTIFY serverChanged)
    Q_PROPERTY(QString title READ title NOTIFY serverChanged)
    Q_PROPERTY(QString description READ description NOTIFY serverChanged)
    Q_PROPERTY(bool isOwner READ isOwner NOTIFY serverChanged)
    Q_PROPERTY(QString serverName READ serverName WRITE setServerName NOTIFY serverNameChanged)
    Q_PROPERTY(QString inviteCode READ inviteCode NOTIFY serverChanged)
    Q_PROPERTY(QString copyLabel READ copyLabel NOTIFY copiedChanged)
    Q_PROPERTY(QVariantList expiryChoices READ expiryChoices CONSTANT)
    Q_PROPERTY(QString expiryId READ expiryId WRITE setExpiryId NOTIFY expiryIdChanged)
    Q_PROPERTY(int expiryIndex READ expiryIndex NOTIFY expiryIdChanged)
    Q_PROPERTY(QString maxUsesText READ maxUsesText WRITE setMaxUsesText NOTIFY maxUsesTextChanged)
    Q_PROPERTY(tavrel::RecordListModel* invites READ invites CONSTANT)
    Q_PROPERTY(tavrel::RecordListModel* bans READ bans CONSTANT)
    Q_PROPERTY(QString deleteQuestion READ deleteQuestion NOTIFY serverChanged)

public:
    static constexpr int copiedMs = 1500;
    static QString defaultExpiryId() { return QStringLiteral("1d"); }
    static QString noInvitesText() {
        return QStringLiteral("No extra invites yet. The server code above does not expire.");
    }
    static QString noBansText() { return QStringLiteral("Nobody is banned."); }
    // The maximum number of uses typed into the field: none when blank or not a finite number.
    static std::optional<int> maxUsesFrom(const QString& text);
    // "Expires <local time>" or "Does not expire", then the uses.
    static QString inviteDetail(const Invite& invite, const QLocale& locale = QLocale());
    // The ban's reason and when it was made.
    static QString banDetail(const ServerBan& ban, const QLocale& locale = QLocale());

    explicit ServerSettingsModel(QObject* parent = nullptr);
    ~ServerSettingsModel() override;

    QString serverId() const { return m_serverId; }
    void setServerId(const QString& id);
    bool loaded() const { return m_server.has_value(); }
    QString title() const { return m_server ? m_server->name : QString(); }
    QString description() const;
    bool isOwner() const;
    QString serverName() const { return m_serverName; }
    void setServerName(const QString& name);
    QString inviteCode() const { return m_server ? m_server->inviteCode : QString(); }
    QString copyLabel() const { return m_copied ? QStringLiteral("Copied") : QStringLiteral("Copy code"); }
    QVariantList expiryChoices() const;
    QString expiryId() const { return m_expiryId; }
    void setExpiryId(const QString& id);
    int expiryIndex() const;
    QString maxUsesText() const { return m_maxUsesText; }
    void setMaxUsesText(const QString& text);
    RecordListModel* invites() const;
    RecordListModel* bans() const;
    RecordListModel& inviteList() const { return *m_invites; }
    RecordListModel& banList() const { return *m_bans; }
    QString deleteQuestion() const;

    // Starts afresh for an opening: reads the server and, for its owner, its invites and bans.
    void load() override;
    Q_INVOKABLE void saveName();
    Q_INVOKABLE void copyCode();
    Q_INVOKABLE void newCode();
    Q_INVOKABLE void createInvite();
    Q_INVOKABLE void revokeInvite(const QString& inviteId);
    Q_INVOKABLE void unban(const QString& userId);
    // Deletes the server; the view asks deleteQuestion first.
    Q_INVOKABLE void deleteServer();

signals:
    void serverIdChanged();
    void serverChanged();
    void serverNameChanged();
    void copiedChanged();
    void expiryIdChanged();
    void maxUsesTextChanged();

private:
    QCoro::Task<void> fetch(QString serverId, int generation);
    QCoro::Task<void> fetchOwnerLists(QString serverId, int generation);
    QCoro::Task<void> rename(QString name);
    QCoro::Task<void> regenerate();
    QCoro::Task<void> makeInvite(QString expiryId, std::optional<int> maxUses);
    QCoro::Task<void> revoke(QString inviteId);
    QCoro::Task<void> liftBan(QString userId);
    QCoro::Task<void> removeServer();
    void setServer(std::optional<Server> server);
    void showInvites(const QList<Invite>& invites);
    void setCopied(bool copied);

    QString m_serverId;
    std::optional<Server> m_server;
    QString m_serverName;
    bool m_copied = false;
    int m_copyGeneration = 0;
    QString m_expiryId = defaultExpiryId();
    QString m_maxUsesText;
    RecordListModel* m_invites;
    RecordListModel* m_bans;
    int m_generation = 0;
    bool m_creatingInvite = false;
};

} // namespace tavrel
