/*
 * Drives the report dialog: the setters record what is reported and where, load clears the reason
 * and both message lines, and submit checks the reason locally before send posts it. Target ids
 * left empty are sent as absent rather than as empty strings.
 */
#include "ReportDialogModel.h"

#include "Backend.h"
#include "Rules.h"

#include <QPointer>

namespace tavrel {

namespace {
// Turns an empty id into nullopt. For example, given("") is nullopt and given("42") holds "42".
std::optional<QString> given(const QString& id) {
    return id.isEmpty() ? std::nullopt : std::optional<QString>(id);
}
} // namespace

void ReportDialogModel::setTitle(const QString& title) {
    if (title == m_title)
        return;
    m_title = title;
    emit targetChanged();
}

void ReportDialogModel::setTargetUserId(const QString& id) {
    if (id == m_targetUserId)
        return;
    m_targetUserId = id;
    emit targetChanged();
}

void ReportDialogModel::setTargetMessageId(const QString& id) {
    if (id == m_targetMessageId)
        return;
    m_targetMessageId = id;
    emit targetChanged();
}

void ReportDialogModel::setServerId(const QString& id) {
    if (id == m_serverId)
        return;
    m_serverId = id;
    emit targetChanged();
}

void ReportDialogModel::setReason(const QString& reason) {
    if (reason == m_reason)
        return;
    m_reason = reason;
    emit reasonChanged();
}

void ReportDialogModel::load() {
    setReason({});
    setErrorText({});
    setFieldHint({});
}

bool ReportDialogModel::submit() {
    if (working() || !requireFilled(m_reason))
        return false;
    if (!begin(true))
        return false;
    // checkLabelledNote reports a broken rule by throwing BackendError. Its message becomes the
    // error line, and fail also clears the working state that begin(true) set.
    try {
        checkLabelledNote(m_reason, kReportLabel);
    } catch (const BackendError& error) {
        fail(error.message());
        return false;
    }
    // The backend takes the text as typed and applies the same rule.
    send({m_reason, given(m_targetUserId), given(m_targetMessageId), given(m_serverId)});
    return true;
}

QCoro::Task<void> ReportDialogModel::send(ReportRequest request) {
    QPointer<ReportDialogModel> self(this);
    auto call = backend().report(std::move(request));
    auto outcome = co_await attempt(std::move(call));
    // end runs only after a successful send; on failure succeeded has already shown the error.
    if (!self || !succeeded(outcome))
        co_return;
    end();
    emit finished(QString());
    emit notice(QStringLiteral("Report sent. It waits in the queue until the moderator reviews it."));
}

} // namespace tavrel
