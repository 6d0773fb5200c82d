#pragma once

// The feedback entries a page shows, one card each, in the order the page gives. Besides the entry,
// a card carries the moderator's editor for it (open or not, the fields typed so far), which is
// kept by entry id for as long as the model lives, also across reloads and re-sorts.

#include "KeyedListModel.h"
#include "Records.h"

#include <QHash>
#include <QString>
#include <QStringList>
#include <QVariantList>
#include <QtQml/qqmlregistration.h>

namespace tavrel {

struct FeedbackCardRow {
    FeedbackItem item;

    QString key() const { return item.id; }
    bool operator==(const FeedbackCardRow&) const = default;
};

// What the moderator has typed into a card's editor.
struct FeedbackEditor {
    bool open = false;
    QString title;
    QString message;
    QString status;
    QString duplicateOf; // the entry this one duplicates; empty: not a duplicate
    QString note;
    bool notePublic = true;

    bool operator==(const FeedbackEditor&) const = default;
};

class FeedbackCardListModel : public KeyedListModel<FeedbackCardRow> {
    Q_OBJECT
    QML_ELEMENT
    QML_UNCREATABLE("Made by its page.")
public:
    enum Role {
        IdRole = Qt::UserRole + 1,
        MetaLineRole,
        StatusLabelRole,
        ShowStatusRole,
        TitleRole,
        MessageRole,
        ScoreRole,
        MyVoteRole,
        PublicNotesRole,
        PrivateNotesRole,
        PublicNoteLinesRole,
        PrivateNoteLinesRole,
        EditorOpenRole,
        EditTitleRole,
        EditMessageRole,
        EditStatusRole,
        EditStatusIndexRole,
        EditDuplicateRole,
        EditDuplicateIndexRole,
        DuplicateChoicesRole,
        NoteTextRole,
        NotePublicRole,
        CanAddNoteRole
    };

    using KeyedListModel::KeyedListModel;

    QVariant data(const QModelIndex& index, int role) const override;
    QHash<int, QByteArray> roleNames() const override;

    // Private notes are shown only to a moderator.
    void setModerator(bool moderator);
    // Shows the loaded entries in the order of `shown`. An entry seen for the first time gets its
    // editor, filled from its values. A new order of the same entries is one layout change (the view
    // keeps its cards and shows the new order in them); any other change keeps the rows that stayed.
    void show(const QList<FeedbackItem>& loaded, QList<FeedbackItem> shown, bool reordered);
    // "Not a duplicate" (id ""), then "Duplicate of …" for every other loaded entry, in loaded order;
    // each as {id, label}.
    QVariantList duplicateChoices(const QString& id) const;

    const FeedbackItem* entry(const QString& id) const;
    FeedbackEditor editor(const QString& id) const { return m_editors.value(id); }
    void setEditor(const QString& id, const FeedbackEditor& editor);

    // The bodies of the public or the private notes, oldest first.
    static QStringList noteBodies(const FeedbackItem& item, bool isPublic);
    // The same notes as styled text, each after its label in bold ("Moderator:", "Private note:"),
    // the body escaped and its line breaks kept.
    static QStringList noteLines(const FeedbackItem& item, bool isPublic);
    // "<author> · <category label> · <time>".
    static QString metaLine(const FeedbackItem& item);

private:
    bool m_moderator = false;
    QList<FeedbackItem> m_loaded;
    QHash<QString, FeedbackEditor> m_editors;
};

} // namespace tavrel
