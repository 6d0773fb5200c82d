/*
 * Declares the report dialog's view model. The opener sets the title and the ids of the reported
 * person, message and server, the user types a reason, and submit sends them. The submit label
 * follows the working state.
 */
#pragma once

// Reports a message or a person to the platform moderator. Starts from fresh values at each opening.

#include "DialogModel.h"

#include <QCoroTask>

namespace tavrel {

// Only declared here: send takes it by value, so the full type is needed only where send is
// defined.
struct ReportRequest;

class ReportDialogModel : public tavrel::DialogModel {
    Q_OBJECT
    QML_ELEMENT
    // Set by the opener: "Report " followed by a name, or "Report".
    Q_PROPERTY(QString title READ title WRITE setTitle NOTIFY targetChanged)
    Q_PROPERTY(QString targetUserId READ targetUserId WRITE setTargetUserId NOTIFY targetChanged)
    Q_PROPERTY(QString targetMessageId READ targetMessageId WRITE setTargetMessageId NOTIFY targetChanged)
    Q_PROPERTY(QString serverId READ serverId WRITE setServerId NOTIFY targetChanged)
    Q_PROPERTY(QString description READ description CONSTANT)
    Q_PROPERTY(QString reason READ reason WRITE setReason NOTIFY reasonChanged)
    Q_PROPERTY(QString submitLabel READ submitLabel NOTIFY workingChanged)

public:
    static constexpr int maxLength = 1000;

    using DialogModel::DialogModel;

    QString title() const { return m_title; }
    void setTitle(const QString& title);
    QString targetUserId() const { return m_targetUserId; }
    void setTargetUserId(const QString& id);
    QString targetMessageId() const { return m_targetMessageId; }
    void setTargetMessageId(const QString& id);
    QString serverId() const { return m_serverId; }
    void setServerId(const QString& id);
    QString description() const {
        return QStringLiteral("Say what happened. Reports are not read instantly.");
    }
    QString reason() const { return m_reason; }
    void setReason(const QString& reason);
    // This reads working(), which is why the property notifies on workingChanged: the label
    // switches to Sending… while the request runs.
    QString submitLabel() const {
        return working() ? QStringLiteral("Sending…") : QStringLiteral("Send report");
    }

    void load() override;
    Q_INVOKABLE bool submit();

signals:
    // A single signal covers all four properties the opener sets, title included.
    void targetChanged();
    void reasonChanged();

private:
    QCoro::Task<void> send(ReportRequest request);

    // Stays plain "Report" until the opener sets a name.
    QString m_title = QStringLiteral("Report");
    QString m_targetUserId;
    QString m_targetMessageId;
    QString m_serverId;
    QString m_reason;
};

} // namespace tavrel
