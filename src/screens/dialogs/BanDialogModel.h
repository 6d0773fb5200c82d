#pragma once

// Bans a member from the open server with a note. Starts from fresh values at each opening; its
// button has no working state.

#include "DialogModel.h"

#include <QCoroTask>

namespace tavrel {

class BanDialogModel : public tavrel::DialogModel {
    Q_OBJECT
    QML_ELEMENT
    Q_PROPERTY(QString serverId READ serverId WRITE setServerId NOTIFY targetChanged)
    Q_PROPERTY(QString userId READ userId WRITE setUserId NOTIFY targetChanged)
    Q_PROPERTY(QString displayName READ displayName WRITE setDisplayName NOTIFY targetChanged)
    Q_PROPERTY(QString title READ title NOTIFY targetChanged)
    Q_PROPERTY(QString description READ description CONSTANT)
    Q_PROPERTY(QString note READ note WRITE setNote NOTIFY noteChanged)

public:
    using DialogModel::DialogModel;

    QString serverId() const { return m_serverId; }
    void setServerId(const QString& id);
    QString userId() const { return m_userId; }
    void setUserId(const QString& id);
    // The member's display name; "this person" when there is none.
    QString displayName() const;
    void setDisplayName(const QString& name);
    QString title() const { return QStringLiteral("Ban ") + displayName() + QStringLiteral("?"); }
    QString description() const {
        return QStringLiteral("They will be removed from this server and cannot rejoin with the invite code "
                              "until you unban them.");
    }
    QString note() const { return m_note; }
    void setNote(const QString& note);

    // Starts afresh and reads the server's name for the banner.
    void load() override;
    // Does nothing without an open server and a person, or while the last ban runs.
    Q_INVOKABLE bool submit();

signals:
    void targetChanged();
    void noteChanged();

private:
    QCoro::Task<void> fetchServerName(QString serverId, int generation);
    QCoro::Task<void> ban(QString note);

    QString m_serverId;
    QString m_userId;
    QString m_displayName;
    QString m_note;
    QString m_serverName;
    int m_generation = 0;
    // No working state is shown; this only keeps a double click from banning twice.
    bool m_busy = false;
};

} // namespace tavrel
