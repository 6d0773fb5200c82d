#include "FeedbackCardListModel.h"

#include "FeedbackOrder.h"
#include "Rules.h"

namespace tavrel {

QStringList FeedbackCardListModel::noteBodies(const FeedbackItem& item, bool isPublic) {
    QStringList bodies;
    for (const FeedbackNote& note : item.notes) {
        if (note.isPublic == isPublic)
            bodies.append(note.body);
    }
    return bodies;
}

QStringList FeedbackCardListModel::noteLines(const FeedbackItem& item, bool isPublic) {
    const QString label = isPublic ? QStringLiteral("Moderator:") : QStringLiteral("Private note:");
    QStringList lines;
    for (const QString& body : noteBodies(item, isPublic))
        lines.append(
            QStringLiteral("<b>%1</b> %2")
                .arg(label, body.toHtmlEscaped().replace(QLatin1Char('\n'), QStringLiteral("<br>"))));
    return lines;
}

QString FeedbackCardListModel::metaLine(const FeedbackItem& item) {
    return QStringList{item.authorName, feedbackCategoryLabel(item.category), formatTimestamp(item.createdAt)}
        .join(QStringLiteral(" · "));
}

QVariant FeedbackCardListModel::data(const QModelIndex& index, int role) const {
    const FeedbackCardRow* row = rowAt(index);
    if (!row)
        return {};
    const FeedbackItem& item = row->item;
    if (role >= EditorOpenRole) {
        const FeedbackEditor editor = m_editors.value(item.id);
        switch (role) {
        case EditorOpenRole:
            return m_moderator && editor.open;
        case EditTitleRole:
            return editor.title;
        case EditMessageRole:
            return editor.message;
        case EditStatusRole:
            return editor.status;
        case EditDuplicateRole:
            return editor.duplicateOf;
        case NoteTextRole:
            return editor.note;
        case NotePublicRole:
            return editor.notePublic;
        case CanAddNoteRole:
            return !trimText(editor.note).isEmpty();
        }
        return {};
    }
    switch (role) {
    case IdRole:
        return item.id;
    case MetaLineRole:
        return metaLine(item);
    case StatusLabelRole:
        return feedbackStatusLabel(item.status);
    case ShowStatusRole:
        return item.status != QLatin1String("open");
    case TitleRole:
        return item.title;
    case Qt::DisplayRole:
    case MessageRole:
        return item.message;
    case ScoreRole:
        return feedbackScore(item);
    case MyVoteRole:
        return item.myVote;
    case PublicNotesRole:
        return noteBodies(item, true);
    case PrivateNotesRole:
        return m_moderator ? noteBodies(item, false) : QStringList();
    case PublicNoteLinesRole:
        return noteLines(item, true);
    case PrivateNoteLinesRole:
        return m_moderator ? noteLines(item, false) : QStringList();
    }
    return {};
}

QHash<int, QByteArray> FeedbackCardListModel::roleNames() const {
    return {{IdRole, "entryId"},
            {MetaLineRole, "metaLine"},
            {StatusLabelRole, "statusLabel"},
            {ShowStatusRole, "showStatus"},
            {TitleRole, "title"},
            {MessageRole, "message"},
            {ScoreRole, "score"},
            {MyVoteRole, "myVote"},
            {PublicNotesRole, "publicNotes"},
            {PrivateNotesRole, "privateNotes"},
            {PublicNoteLinesRole, "publicNoteLines"},
            {PrivateNoteLinesRole, "privateNoteLines"},
            {EditorOpenRole, "editorOpen"},
            {EditTitleRole, "editTitle"},
            {EditMessageRole, "editMessage"},
            {EditStatusRole, "editStatus"},
            {EditDuplicateRole, "editDuplicate"},
            {NoteTextRole, "noteText"},
            {NotePublicRole, "notePublic"},
            {CanAddNoteRole, "canAddNote"}};
}

void FeedbackCardListModel::setModerator(bool moderator) {
    if (moderator == m_moderator)
        return;
    m_moderator = moderator;
    if (rowCount() > 0)
        emit dataChanged(index(0), index(rowCount() - 1),
                         {PrivateNotesRole, PrivateNoteLinesRole, EditorOpenRole});
}

void FeedbackCardListModel::show(const QList<FeedbackItem>& entries, bool reordered) {
    QList<FeedbackCardRow> next;
    next.reserve(entries.size());
    for (const FeedbackItem& item : entries) {
        if (!m_editors.contains(item.id)) {
            FeedbackEditor editor;
            editor.title = item.title;
            editor.message = item.message;
            editor.status = item.status;
            m_editors.insert(item.id, editor);
        }
        next.append(FeedbackCardRow{item});
    }
    if (reordered)
        resetRows(std::move(next));
    else
        replaceRows(std::move(next));
}

const FeedbackItem* FeedbackCardListModel::entry(const QString& id) const {
    const int row = rowOfKey(id);
    return row < 0 ? nullptr : &rows().at(row).item;
}

void FeedbackCardListModel::setEditor(const QString& id, const FeedbackEditor& editor) {
    m_editors.insert(id, editor);
    const int row = rowOfKey(id);
    if (row >= 0)
        emit dataChanged(index(row), index(row),
                         {EditorOpenRole, EditTitleRole, EditMessageRole, EditStatusRole, EditDuplicateRole,
                          NoteTextRole, NotePublicRole, CanAddNoteRole});
}

} // namespace tavrel
