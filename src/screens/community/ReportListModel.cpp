/*
 * Backs the moderator's report cards: each row holds a Report as loaded, while m_cards, keyed by
 * report id, holds the editable status, note, reply and error for each card. update seeds a card
 * only for an id it has not seen, so a reload keeps what the moderator typed. data reads fixed
 * fields from the row and editable ones from m_cards. setCard and setBusy emit dataChanged only
 * for the affected row and roles, and statuses supplies the fixed choices whose position
 * StatusIndexRole reports.
 */
#include "ReportListModel.h"

#include "DisplayHelpers.h"
#include "FriendlyError.h"
#include "Rules.h"

#include <QStringList>
#include <QVariantMap>

namespace tavrel {

QString ReportListModel::headline(const Report& report) {
    const QString target = report.targetUserName.value_or(QStringLiteral("someone"));
    QString line = QStringLiteral("<b>%1</b> reported <b>%2</b>")
                       .arg(report.reporterName.toHtmlEscaped(), target.toHtmlEscaped());
    // For example, reporter X with no target in server S gives "<b>X</b> reported <b>someone</b>
    // in S."
    if (report.serverName)
        line += QStringLiteral(" in ") + report.serverName->toHtmlEscaped();
    return line + QLatin1Char('.');
}

QVariant ReportListModel::data(const QModelIndex& index, int role) const {
    const ReportCardRow* row = rowAt(index);
    if (!row)
        return {};
    const Report& report = row->report;
    switch (role) {
    case IdRole:
        return report.id;
    case Qt::DisplayRole:
    case HeadlineRole:
        return headline(report);
    case ReasonRole:
        return report.reason;
    case ExcerptRole:
        return report.excerpt.value_or(QString());
    case TimeRole:
        return formatTimestamp(report.createdAt);
    case StatusRole:
        // An id with no card yields a default card, so every card field reads as an empty string.
        return m_cards.value(report.id).status;
    case StatusIndexRole: {
        // Finds the card's status among the offered choices; "reviewing" gives 1, and a status
        // missing from the list falls back to 0, the "open" entry.
        const QVariantList choices = statuses();
        const QString status = m_cards.value(report.id).status;
        for (int i = 0; i < choices.size(); ++i) {
            if (choices.at(i).toMap().value(QStringLiteral("id")) == status)
                return i;
        }
        return 0;
    }
    case NoteRole:
        return m_cards.value(report.id).note;
    case ReplyRole:
        return m_cards.value(report.id).reply;
    case ReplyLabelRole:
        return QStringLiteral("Reply to ") + report.reporterName;
    case RepliesRole: {
        QStringList lines;
        for (const ReportReply& reply : report.replies)
            lines.append(formatTimestamp(reply.createdAt) + QStringLiteral(" · ") + reply.body);
        return lines;
    }
    case CanBanRole:
        return report.targetUserId.has_value();
    case BusyRole:
        // The empty check keeps a row with an empty id from showing busy while no ban runs.
        return !m_busyId.isEmpty() && m_busyId == report.id;
    case ErrorTextRole:
        return m_cards.value(report.id).errorText;
    }
    return {};
}

QHash<int, QByteArray> ReportListModel::roleNames() const {
    return {{IdRole, "reportId"},
            {HeadlineRole, "headline"},
            {ReasonRole, "reason"},
            {ExcerptRole, "excerpt"},
            {TimeRole, "timeText"},
            {StatusRole, "status"},
            {StatusIndexRole, "statusIndex"},
            {NoteRole, "noteText"},
            {ReplyRole, "replyText"},
            {ReplyLabelRole, "replyLabel"},
            {RepliesRole, "replies"},
            {CanBanRole, "canBan"},
            {BusyRole, "busy"},
            {ErrorTextRole, "errorText"}};
}

void ReportListModel::update(const QList<Report>& reports) {
    QList<ReportCardRow> next;
    next.reserve(reports.size());
    for (const Report& report : reports) {
        // A card is seeded from the report only the first time its id appears. Later loads leave
        // the moderator's edits in place even if the report's own status or note changed.
        if (!m_cards.contains(report.id))
            m_cards.insert(report.id,
                           ReportCardState{report.status, report.adminNote.value_or(QString()), {}, {}});
        next.append(ReportCardRow{report});
    }
    replaceRows(std::move(next));
}

const Report* ReportListModel::report(const QString& id) const {
    const int row = rowOfKey(id);
    // rowOfKey gives a negative row for an unknown id, which becomes null here.
    return row < 0 ? nullptr : &rows().at(row).report;
}

void ReportListModel::setCard(const QString& id, const ReportCardState& card) {
    const auto known = m_cards.constFind(id);
    // An unchanged card returns early, so no repaint is signalled.
    if (known != m_cards.constEnd() && *known == card)
        return;
    // Stored even when the report has no row yet, so the card applies once it loads.
    m_cards.insert(id, card);
    const int row = rowOfKey(id);
    if (row >= 0)
        emit dataChanged(index(row), index(row),
                         {StatusRole, StatusIndexRole, NoteRole, ReplyRole, ErrorTextRole});
}

void ReportListModel::setBusy(const QString& id) {
    if (id == m_busyId)
        return;
    const QString before = m_busyId;
    m_busyId = id;
    // Repaints both the row that was busy and the one now busy; switching from "a" to "b" signals
    // both, and empty ids are skipped.
    for (const QString& changed : {before, id}) {
        const int row = changed.isEmpty() ? -1 : rowOfKey(changed);
        if (row >= 0)
            emit dataChanged(index(row), index(row), {BusyRole});
    }
}

QVariantList ReportListModel::statuses() {
    QVariantList list;
    const QList<std::pair<QString, QString>> choices{
        {QStringLiteral("open"), QStringLiteral("Open")},
        {QStringLiteral("reviewing"), QStringLiteral("Reviewing")},
        {QStringLiteral("resolved"), QStringLiteral("Resolved")}};
    for (const auto& [id, label] : choices)
        list.append(QVariantMap{{QStringLiteral("id"), id}, {QStringLiteral("label"), label}});
    return list;
}

// Counts the status loaded with each report, not the card's chosen status, so a card edit does not
// change this until the report reloads with it.
int ReportListModel::openCount() const {
    int count = 0;
    for (const ReportCardRow& row : rows()) {
        if (row.report.status == QLatin1String("open"))
            ++count;
    }
    return count;
}

} // namespace tavrel
