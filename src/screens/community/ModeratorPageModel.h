#pragma once

// The moderator's desk: the report queue (status, private notes, replies, platform bans) and a
// read-only list of every feedback entry. A person who is not the moderator is shown why the page
// is not for them, and nothing is loaded.
//
// Each action has a coroutine (run…) and an invokable of the same name without "run" that starts it
// for the view. No action throws: a failure shows in the page's or the card's error line.

#include "CommunityPageModel.h"
#include "FeedbackCardListModel.h"
#include "ReportListModel.h"

#include <QCoroTask>
#include <QObject>
#include <QString>
#include <QVariantList>
#include <QtQml/qqmlregistration.h>

namespace tavrel {

class Backend;

class ModeratorPageModel : public tavrel::CommunityPageModel {
    Q_OBJECT
    QML_ELEMENT
    Q_PROPERTY(bool moderator READ moderator NOTIFY moderatorChanged)
    Q_PROPERTY(QString heading READ heading NOTIFY moderatorChanged)
    Q_PROPERTY(QString intro READ intro NOTIFY moderatorChanged)
    Q_PROPERTY(QString tab READ tab WRITE setTab NOTIFY tabChanged)
    Q_PROPERTY(QString reportsTabLabel READ reportsTabLabel NOTIFY listsChanged)
    Q_PROPERTY(QString feedbackTabLabel READ feedbackTabLabel NOTIFY listsChanged)
    Q_PROPERTY(bool reportsEmpty READ reportsEmpty NOTIFY listsChanged)
    Q_PROPERTY(bool feedbackEmpty READ feedbackEmpty NOTIFY listsChanged)
    Q_PROPERTY(tavrel::ReportListModel* reports READ reports CONSTANT)
    Q_PROPERTY(tavrel::FeedbackCardListModel* feedback READ feedback CONSTANT)
    Q_PROPERTY(QVariantList statuses READ statuses CONSTANT)
    Q_PROPERTY(bool banOpen READ banOpen NOTIFY banChanged)
    Q_PROPERTY(QString banLabel READ banLabel NOTIFY banChanged)
    Q_PROPERTY(QString banNote READ banNote WRITE setBanNote NOTIFY banChanged)
    Q_PROPERTY(bool banRunning READ banRunning NOTIFY banChanged)

public:
    static QString notModeratorText() {
        return QStringLiteral(
            "This page is for the TavrelChat moderator. After you connect Supabase, the README "
            "has one SQL statement that gives your account access.");
    }

    explicit ModeratorPageModel(QObject* parent = nullptr);
    ~ModeratorPageModel() override;

    bool moderator() const { return m_moderator; }
    QString heading() const;
    QString intro() const;
    QString tab() const { return m_tab; }
    void setTab(const QString& tab);
    QString reportsTabLabel() const;
    QString feedbackTabLabel() const;
    bool reportsEmpty() const { return m_reports.rowCount() == 0; }
    bool feedbackEmpty() const { return m_feedback.rowCount() == 0; }
    ReportListModel* reports() { return &m_reports; }
    FeedbackCardListModel* feedback() { return &m_feedback; }
    QVariantList statuses() const;
    bool banOpen() const { return !m_banReportId.isEmpty(); }
    QString banLabel() const;
    QString banNote() const { return m_banNote; }
    void setBanNote(const QString& note);
    bool banRunning() const { return !m_busyReportId.isEmpty(); }
    QString banReportId() const { return m_banReportId; }

    // Lists the reports and the feedback together and shows both once both have arrived.
    QCoro::Task<void> runLoad();
    QCoro::Task<void> runSaveReport(QString reportId);
    QCoro::Task<void> runSendReply(QString reportId);
    QCoro::Task<void> runConfirmBan();

    Q_INVOKABLE void saveReport(const QString& reportId) { runSaveReport(reportId); }
    Q_INVOKABLE void sendReply(const QString& reportId) { runSendReply(reportId); }
    Q_INVOKABLE void confirmBan() { runConfirmBan(); }
    Q_INVOKABLE void setCardStatus(const QString& reportId, const QString& status);
    Q_INVOKABLE void setCardNote(const QString& reportId, const QString& note);
    Q_INVOKABLE void setCardReply(const QString& reportId, const QString& reply);
    // Opens the ban form for a report that names a person.
    Q_INVOKABLE void openBan(const QString& reportId);
    Q_INVOKABLE void cancelBan();

signals:
    void moderatorChanged();
    void tabChanged();
    void listsChanged();
    void banChanged();
    // Both lists of a load have been shown.
    void loaded();

protected:
    // Watches the moderator flag; for the moderator, loads both lists.
    void opened(AuthContext& auth) override;

private:
    QCoro::Task<void> reload(Backend& backend);
    void reloadInBackground(Backend& backend);
    void updateModerator();
    void setCardError(const QString& reportId, const QString& text);
    void setBusy(const QString& reportId);

    bool m_moderator = false;
    QString m_tab = QStringLiteral("reports");
    ReportListModel m_reports;
    FeedbackCardListModel m_feedback;
    QString m_banReportId;
    QString m_banNote;
    QString m_busyReportId;
    quint64 m_loadSerial = 0;
};

} // namespace tavrel
