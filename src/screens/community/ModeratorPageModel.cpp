/*
 * Drives the moderator page. opened() subscribes to auth changes, and updateModerator() flips
 * m_moderator and starts a load only on becoming the moderator. reload() fetches the reports and
 * all feedback, and shows them only if the page still exists and the load is still the newest by
 * m_loadSerial. Report actions send one change, put any failure on that report's card and then
 * refresh quietly through reloadInBackground(). The ban flow keeps the open form in m_banReportId
 * and the running ban in m_busyReportId, which blocks a second confirm.
 */
#include "ModeratorPageModel.h"

#include "AppContext.h"
#include "AuthContext.h"
#include "DisplayHelpers.h"
#include "FriendlyError.h"
#include "Rules.h"

#include <QLoggingCategory>
#include <QPointer>
#include <QVariantMap>

namespace tavrel {

namespace {
Q_LOGGING_CATEGORY(lcModerator, "tavrel.screens.moderator")
} // namespace

ModeratorPageModel::ModeratorPageModel(QObject* parent) : CommunityPageModel(parent) {
    // The introduction depends on the app's backend.
    connect(this, &CommunityPageModel::appChanged, this, &ModeratorPageModel::moderatorChanged);
}

ModeratorPageModel::~ModeratorPageModel() = default;

QString ModeratorPageModel::heading() const {
    return m_moderator ? QStringLiteral("Moderator") : QStringLiteral("Moderator tools");
}

QString ModeratorPageModel::intro() const {
    if (!m_moderator)
        return notModeratorText();
    // With no app, or an app whose hostedConfigured() is false, the preview text is shown.
    if (app() && app()->hostedConfigured())
        return QStringLiteral("You are the only moderator. Review reports here, then ban someone from all of "
                              "TavrelChat if you need to.");
    return QStringLiteral(
        "Preview mode treats this account as the moderator so you can try the queue. On the real "
        "database, you turn this on with the SQL in the README.");
}

void ModeratorPageModel::setTab(const QString& tab) {
    // Any tab other than "feedback" becomes "reports", so the tab is always one of the two.
    const QString next = tab == QLatin1String("feedback") ? tab : QStringLiteral("reports");
    if (next == m_tab)
        return;
    m_tab = next;
    emit tabChanged();
}

QString ModeratorPageModel::reportsTabLabel() const {
    return QStringLiteral("Reports (%1 open)").arg(m_reports.openCount());
}

QString ModeratorPageModel::feedbackTabLabel() const {
    return QStringLiteral("Feedback (%1)").arg(m_feedback.rowCount());
}

QVariantList ModeratorPageModel::statuses() const {
    return ReportListModel::statuses();
}

QString ModeratorPageModel::banLabel() const {
    const Report* report = m_reports.report(m_banReportId);
    // Falls back to a generic name when no report is open for banning or the report carries no
    // target name.
    const QString name =
        report && report->targetUserName ? *report->targetUserName : QStringLiteral("this person");
    return QStringLiteral("Ban %1 from all of TavrelChat").arg(name);
}

void ModeratorPageModel::setBanNote(const QString& note) {
    if (note == m_banNote)
        return;
    m_banNote = note;
    emit banChanged();
}

void ModeratorPageModel::opened(AuthContext& auth) {
    connect(&auth, &AuthContext::changed, this, &ModeratorPageModel::updateModerator);
    updateModerator();
}

void ModeratorPageModel::updateModerator() {
    // Only a change of the flag acts, so repeated auth signals do not reload; losing the flag
    // keeps the lists already shown.
    const bool moderator = signedInModerator();
    if (moderator == m_moderator)
        return;
    m_moderator = moderator;
    emit moderatorChanged();
    // Nothing is asked of the backend for a person who is not the moderator.
    if (moderator)
        runLoad();
}

QCoro::Task<void> ModeratorPageModel::reload(Backend& backend) {
    QPointer<ModeratorPageModel> self(this);
    // Each call takes a new serial, so an older load that finishes later is dropped; e.g. with
    // loads 1 and 2 started and 1 ending last, nothing from 1 is shown.
    const quint64 serial = ++m_loadSerial;
    // Both requests are under way before either answer is awaited.
    QCoro::Task<QList<Report>> reportsRequest = backend.listReports();
    QCoro::Task<QList<FeedbackItem>> feedbackRequest = backend.listAllFeedback();
    QList<Report> reports = co_await std::move(reportsRequest);
    QList<FeedbackItem> feedback = co_await std::move(feedbackRequest);
    if (!self || serial != m_loadSerial)
        co_return;
    m_reports.update(reports);
    // Feedback is passed as both the loaded and the shown list, in the backend's order and without
    // a reorder step.
    m_feedback.show(feedback, feedback, false);
    emit listsChanged();
    // The ban label reads its report by id, and that report may have changed in the fresh list.
    emit banChanged();
    emit loaded();
}

// The coroutine is started and not awaited, so the caller continues at once.
void ModeratorPageModel::reloadInBackground(Backend& backend) {
    // A failed reload is not reported: the list stays as it was.
    [](QPointer<ModeratorPageModel> self, Backend& backend) -> QCoro::Task<void> {
        try {
            co_await self->reload(backend);
        } catch (...) {
            qCInfo(lcModerator) << "reload failed:" << friendlyError(std::current_exception());
        }
    }(this, backend);
}

QCoro::Task<void> ModeratorPageModel::runLoad() {
    // Returns early without a backend or for someone who is not the moderator; the error from a
    // failed reload is set only if the page still exists.
    Backend* backend = backendOrShow();
    if (!backend || !m_moderator)
        co_return;
    QPointer<ModeratorPageModel> self(this);
    std::exception_ptr failure;
    try {
        co_await reload(*backend);
    } catch (...) {
        failure = std::current_exception();
    }
    if (self && failure)
        setError(friendlyError(failure));
}

QCoro::Task<void> ModeratorPageModel::runSaveReport(QString reportId) {
    Backend* backend = backendOrShow();
    if (!backend || !m_reports.report(reportId))
        co_return;
    // The card is copied before the request, so edits typed while the request runs are not part of
    // this save.
    const ReportCardState card = m_reports.card(reportId);
    // Clears the card's earlier error before the new attempt.
    setCardError(reportId, {});
    QPointer<ModeratorPageModel> self(this);
    try {
        co_await backend->updateReport(reportId, card.status, card.note);
    } catch (...) {
        const QString message = friendlyError(std::current_exception());
        if (self)
            setCardError(reportId, message);
        co_return;
    }
    if (self)
        reloadInBackground(*backend);
}

QCoro::Task<void> ModeratorPageModel::runSendReply(QString reportId) {
    Backend* backend = backendOrShow();
    if (!backend || !m_reports.report(reportId))
        co_return;
    const QString reply = m_reports.card(reportId).reply;
    setCardError(reportId, {});
    QPointer<ModeratorPageModel> self(this);
    try {
        co_await backend->replyToReport(reportId, reply);
    } catch (...) {
        // The reply stays in its field to be mended.
        const QString message = friendlyError(std::current_exception());
        if (self)
            setCardError(reportId, message);
        co_return;
    }
    if (!self)
        co_return;
    // The card is read again after the await, so edits made meanwhile are kept and only the reply
    // is cleared.
    ReportCardState card = m_reports.card(reportId);
    card.reply.clear();
    m_reports.setCard(reportId, card);
    reloadInBackground(*backend);
}

QCoro::Task<void> ModeratorPageModel::runConfirmBan() {
    const Report* report = m_reports.report(m_banReportId);
    // A report without a target person, or a ban already running, ends the call at once.
    if (!report || !report->targetUserId || banRunning())
        co_return;
    Backend* backend = backendOrShow();
    if (!backend)
        co_return;
    // Copies are taken before any await, because m_banNote and the report list can change while
    // the requests run.
    const QString reportId = report->id;
    const QString targetUserId = *report->targetUserId;
    const QString note = m_banNote;
    // Marking the report busy makes banRunning true, which stops a second confirm until this one
    // ends.
    setBusy(reportId);
    setError({});
    QPointer<ModeratorPageModel> self(this);
    std::exception_ptr failure;
    try {
        // If checkLabelledNote throws, nothing is sent and the error shows on the page; its result
        // is what the card later shows as the stored note.
        const QString kept = checkLabelledNote(note, kBanNoteLabel);
        co_await backend->platformBan(targetUserId, note);
        // Only a ban that took resolves its report.
        co_await backend->updateReport(reportId, QStringLiteral("resolved"), note);
        if (!self)
            co_return;
        // The card shows what is now stored, so saving it later does not reopen the report.
        ReportCardState card = m_reports.card(reportId);
        card.status = QStringLiteral("resolved");
        card.note = kept;
        m_reports.setCard(reportId, card);
        m_banReportId.clear();
        m_banNote.clear();
        emit banChanged();
        // A failing reload lands in failure like the requests do, even though the ban and the
        // report update have already succeeded by then.
        co_await reload(*backend);
    } catch (...) {
        failure = std::current_exception();
    }
    // If the page is gone nothing more is touched; otherwise the busy mark is cleared whether or
    // not the ban went through.
    if (!self)
        co_return;
    if (failure)
        setError(friendlyError(failure));
    setBusy({});
}

// Copies the card, changes the one field and writes it back through setCard; the other two setters
// do the same.
void ModeratorPageModel::setCardStatus(const QString& reportId, const QString& status) {
    ReportCardState card = m_reports.card(reportId);
    card.status = status;
    m_reports.setCard(reportId, card);
}

void ModeratorPageModel::setCardNote(const QString& reportId, const QString& note) {
    ReportCardState card = m_reports.card(reportId);
    card.note = note;
    m_reports.setCard(reportId, card);
}

void ModeratorPageModel::setCardReply(const QString& reportId, const QString& reply) {
    ReportCardState card = m_reports.card(reportId);
    card.reply = reply;
    m_reports.setCard(reportId, card);
}

void ModeratorPageModel::setCardError(const QString& reportId, const QString& text) {
    ReportCardState card = m_reports.card(reportId);
    card.errorText = text;
    m_reports.setCard(reportId, card);
}

// Opening the form for the report that is already open does nothing, and the typed note is kept
// when another report's form is opened.
void ModeratorPageModel::openBan(const QString& reportId) {
    const Report* report = m_reports.report(reportId);
    if (!report || !report->targetUserId || reportId == m_banReportId)
        return;
    m_banReportId = reportId;
    emit banChanged();
}

// Cancelling keeps m_banNote as it was typed.
void ModeratorPageModel::cancelBan() {
    if (m_banReportId.isEmpty())
        return;
    m_banReportId.clear();
    emit banChanged();
}

// The same id is passed on to m_reports, and an empty id clears the mark in both places.
void ModeratorPageModel::setBusy(const QString& reportId) {
    if (reportId == m_busyReportId)
        return;
    m_busyReportId = reportId;
    m_reports.setBusy(reportId);
    emit banChanged();
}

} // namespace tavrel
