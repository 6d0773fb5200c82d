/*
 * Serves each feedback card's roles to the view. The entry's own fields come from its row, and the
 * editor roles come from m_editors, looked up by the row's entry id. show() stores the loaded
 * list, which duplicate choices and their positions are counted from. It then creates an editor
 * for each entry seen for the first time and either reorders or replaces the rows through the
 * keyed base model. setModerator and setEditor emit dataChanged only for the roles they affect, so
 * the view refreshes those fields without rebuilding cards.
 */
#include "FeedbackCardListModel.h"

#include "DisplayHelpers.h"
#include "FeedbackOrder.h"
#include "FriendlyError.h"
#include "Rules.h"

#include <QVariantMap>

namespace tavrel {

// A note is taken only when its flag matches, in the order the notes are stored, so an entry with
// no notes of that kind yields an empty list.
QStringList FeedbackCardListModel::noteBodies(const FeedbackItem& item, bool isPublic) {
    QStringList bodies;
    for (const FeedbackNote& note : item.notes) {
        if (note.isPublic == isPublic)
            bodies.append(note.body);
    }
    return bodies;
}

// Each body is HTML-escaped before its newlines become <br>, so markup in a body shows as text
// while its line breaks survive; e.g. "a<b\nc" becomes "<b>Moderator:</b> a&lt;b<br>c".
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

// An index outside the rows yields an empty QVariant for every role.
QVariant FeedbackCardListModel::data(const QModelIndex& index, int role) const {
    const FeedbackCardRow* row = rowAt(index);
    if (!row)
        return {};
    const FeedbackItem& item = row->item;
    // The editor roles are declared last in Role, so one comparison splits them from the entry
    // roles; an entry with no stored editor reads a default one (closed, empty fields, public
    // note).
    if (role >= EditorOpenRole) {
        const FeedbackEditor editor = m_editors.value(item.id);
        switch (role) {
        case EditorOpenRole:
            // The editor reads as closed to anyone who is not the moderator, whatever its stored
            // flag says.
            return m_moderator && editor.open;
        case EditTitleRole:
            return editor.title;
        case EditMessageRole:
            return editor.message;
        case EditStatusRole:
            return editor.status;
        // Position of the typed status in feedbackStatuses(); an unknown or empty status falls
        // back to 0, the "open" choice.
        case EditStatusIndexRole: {
            const QList<FeedbackStatusChoice> statuses = feedbackStatuses();
            for (int i = 0; i < statuses.size(); ++i) {
                if (statuses.at(i).id == editor.status)
                    return i;
            }
            return 0;
        }
        case EditDuplicateRole:
            return editor.duplicateOf;
        // Must match duplicateChoices(): with A, B, C loaded, card B marked as a duplicate of C
        // gives 2, because "Not a duplicate" is 0, A is 1 and B itself is skipped. A target no
        // longer loaded gives 0.
        case EditDuplicateIndexRole: {
            if (editor.duplicateOf.isEmpty())
                return 0;
            // Counted among the choices: "Not a duplicate" first, then every other loaded entry.
            int position = 1;
            for (const FeedbackItem& other : m_loaded) {
                if (other.id == item.id)
                    continue;
                if (other.id == editor.duplicateOf)
                    return position;
                ++position;
            }
            return 0;
        }
        case DuplicateChoicesRole:
            return duplicateChoices(item.id);
        case NoteTextRole:
            return editor.note;
        case NotePublicRole:
            return editor.notePublic;
        case CanAddNoteRole:
            // A note can be added only when something of it is left after trimText.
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
        // Any status other than "open", an unknown one included, shows its label.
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
        // Someone who is not the moderator gets an empty list here, not the private notes.
        return m_moderator ? noteBodies(item, false) : QStringList();
    case PublicNoteLinesRole:
        return noteLines(item, true);
    case PrivateNoteLinesRole:
        return m_moderator ? noteLines(item, false) : QStringList();
    }
    return {};
}

// These names are what the QML delegates bind to; each must stay paired with its Role value.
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
            {EditStatusIndexRole, "editStatusIndex"},
            {EditDuplicateRole, "editDuplicate"},
            {EditDuplicateIndexRole, "editDuplicateIndex"},
            {DuplicateChoicesRole, "duplicateChoices"},
            {NoteTextRole, "noteText"},
            {NotePublicRole, "notePublic"},
            {CanAddNoteRole, "canAddNote"}};
}

// Only the roles that depend on the flag are announced, and only when there are rows to refresh.
void FeedbackCardListModel::setModerator(bool moderator) {
    if (moderator == m_moderator)
        return;
    m_moderator = moderator;
    if (rowCount() > 0)
        emit dataChanged(index(0), index(rowCount() - 1),
                         {PrivateNotesRole, PrivateNoteLinesRole, EditorOpenRole});
}

void FeedbackCardListModel::show(const QList<FeedbackItem>& loaded, QList<FeedbackItem> shown,
                                 bool reordered) {
    // Set before the rows change, so any data() call made while they change already reads the new
    // duplicate targets.
    m_loaded = loaded;
    QList<FeedbackCardRow> next;
    next.reserve(shown.size());
    for (FeedbackItem& item : shown) {
        // An existing editor is left as it is, so what the moderator typed survives a reload even
        // if the loaded entry changed; editors of entries that dropped out stay in the hash.
        if (!m_editors.contains(item.id)) {
            FeedbackEditor editor;
            editor.title = item.title;
            editor.message = item.message;
            editor.status = item.status;
            m_editors.insert(item.id, editor);
        }
        // shown is taken by value, so its items can be moved into the rows rather than copied.
        next.append(FeedbackCardRow{std::move(item)});
    }
    if (reordered)
        reorderRows(std::move(next));
    else
        replaceRows(std::move(next));
    // An open editor offers every other loaded entry as a duplicate target: a new load changes that.
    for (auto editor = m_editors.cbegin(); editor != m_editors.cend(); ++editor) {
        if (!editor->open)
            continue;
        if (const int row = rowOfKey(editor.key()); row >= 0)
            emit dataChanged(index(row), index(row), {DuplicateChoicesRole, EditDuplicateIndexRole});
    }
}

// Only shown rows are searched, so an entry that is loaded but not shown gives nullptr.
const FeedbackItem* FeedbackCardListModel::entry(const QString& id) const {
    const int row = rowOfKey(id);
    return row < 0 ? nullptr : &rows().at(row).item;
}

QVariantList FeedbackCardListModel::duplicateChoices(const QString& id) const {
    // The first choice's id is an empty string, the same value an editor's duplicateOf holds for
    // "not a duplicate".
    QVariantList choices{QVariantMap{{QStringLiteral("id"), QString()},
                                     {QStringLiteral("label"), QStringLiteral("Not a duplicate")}}};
    for (const FeedbackItem& item : m_loaded) {
        if (item.id != id)
            choices.append(QVariantMap{
                {QStringLiteral("id"), item.id},
                {QStringLiteral("label"), QStringLiteral("Duplicate of ") + duplicateTargetName(item)}});
    }
    return choices;
}

// An unchanged editor emits nothing. An editor for an id that is not shown is still stored, but
// without a signal; otherwise every editor role is announced, since any field may differ.
void FeedbackCardListModel::setEditor(const QString& id, const FeedbackEditor& editor) {
    const auto known = m_editors.constFind(id);
    if (known != m_editors.constEnd() && *known == editor)
        return;
    m_editors.insert(id, editor);
    const int row = rowOfKey(id);
    if (row >= 0)
        emit dataChanged(index(row), index(row),
                         {EditorOpenRole, EditTitleRole, EditMessageRole, EditStatusRole, EditStatusIndexRole,
                          EditDuplicateRole, EditDuplicateIndexRole, NoteTextRole, NotePublicRole,
                          CanAddNoteRole});
}

} // namespace tavrel
