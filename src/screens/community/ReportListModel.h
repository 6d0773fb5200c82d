#pragma once

// The moderator's report cards, in the order the reports were loaded (newest first). Each card keeps
// what the moderator chose and typed on it (status, private notes, reply) and its own error line,
// from the report's values when the card is first shown, also across reloads.

#include "KeyedListModel.h"
#include "Records.h"

#include <QHash>
#include <QString>
#include <QVariantList>
#include <QtQml/qqmlregistration.h>

namespace tavrel {

struct ReportCardRow {
    Report report;

    QString key() const { return report.id; }
    bool operator==(const ReportCardRow&) const = default;
};

struct ReportCardState {
    QString status;
    QString note;
    QString reply;
    QString errorText;

    bool operator==(const ReportCardState&) const = default;
};

class ReportListModel : public KeyedListModel<ReportCardRow> {
    Q_OBJECT
    QML_ELEMENT
    QML_UNCREATABLE("Made by the moderator page.")
public:
    enum Role {
        IdRole = Qt::UserRole + 1,
        HeadlineRole,
        ReasonRole,
        ExcerptRole,
        TimeRole,
        StatusRole,
        StatusIndexRole,
        NoteRole,
        ReplyRole,
        ReplyLabelRole,
        RepliesRole,
        CanBanRole,
        BusyRole,
        ErrorTextRole
    };

    using KeyedListModel::KeyedListModel;

    QVariant data(const QModelIndex& index, int role) const override;
    QHash<int, QByteArray> roleNames() const override;

    void update(const QList<Report>& reports);
    const Report* report(const QString& id) const;
    ReportCardState card(const QString& id) const { return m_cards.value(id); }
    void setCard(const QString& id, const ReportCardState& card);
    // The report whose ban is running (its buttons are disabled); empty for none.
    void setBusy(const QString& id);
    int openCount() const;

    // The statuses a report can have, in the order offered, as {id, label}.
    static QVariantList statuses();

    // "<b>reporter</b> reported <b>target</b> in server." as styled text, names escaped; "someone"
    // for a missing target, no server part when the report names none.
    static QString headline(const Report& report);

private:
    QHash<QString, ReportCardState> m_cards;
    QString m_busyId;
};

} // namespace tavrel
