#pragma once

// The feedback board: the form to post a note, the entries in the chosen order with their votes,
// and, for the moderator, each entry's editor (title, message, status, duplicate) and notes.
//
// Each action has a coroutine (run…) that ends when the action and the reload after it have ended,
// and an invokable of the same name without "run" that starts it for the view. No action throws:
// a failure shows in errorText.

#include "CommunityPageModel.h"
#include "FeedbackCardListModel.h"
#include "FeedbackOrder.h"
#include "Records.h"

#include <QCoroTask>
#include <QObject>
#include <QString>
#include <QVariantList>
#include <QtQml/qqmlregistration.h>

#include <optional>

namespace tavrel {

class AppContext;
class Backend;

class FeedbackBoardModel : public tavrel::CommunityPageModel {
    Q_OBJECT
    QML_ELEMENT
    Q_PROPERTY(tavrel::FeedbackCardListModel* cards READ cards CONSTANT)
    Q_PROPERTY(bool empty READ empty NOTIFY listChanged)
    Q_PROPERTY(bool moderator READ moderator NOTIFY moderatorChanged)
    Q_PROPERTY(QString sort READ sort WRITE setSort NOTIFY sortChanged)
    Q_PROPERTY(QString category READ category WRITE setCategory NOTIFY formChanged)
    Q_PROPERTY(int categoryIndex READ categoryIndex NOTIFY formChanged)
    Q_PROPERTY(QString title READ title WRITE setTitle NOTIFY formChanged)
    Q_PROPERTY(QString note READ note WRITE setNote NOTIFY formChanged)
    Q_PROPERTY(bool saving READ saving NOTIFY savingChanged)
    Q_PROPERTY(QString postLabel READ postLabel NOTIFY savingChanged)
    Q_PROPERTY(QVariantList categories READ categories CONSTANT)
    Q_PROPERTY(QVariantList statuses READ statuses CONSTANT)
    Q_PROPERTY(QVariantList sorts READ sorts CONSTANT)
    Q_PROPERTY(int titleLimit READ titleLimit CONSTANT)
    Q_PROPERTY(int noteLimit READ noteLimit CONSTANT)

public:
    static constexpr int kTitleLimit = 80;
    static constexpr int kNoteLimit = 2000;

    explicit FeedbackBoardModel(QObject* parent = nullptr);
    ~FeedbackBoardModel() override;

    FeedbackCardListModel* cards() { return &m_cards; }
    bool empty() const { return m_cards.rowCount() == 0; }
    bool moderator() const { return m_moderator; }
    QString sort() const { return feedbackSortId(m_sort); }
    void setSort(const QString& sort);
    QString category() const { return m_category; }
    // Where the category stands among the categories offered.
    int categoryIndex() const;
    void setCategory(const QString& category);
    QString title() const { return m_title; }
    void setTitle(const QString& title);
    QString note() const { return m_note; }
    void setNote(const QString& note);
    bool saving() const { return m_saving; }
    QString postLabel() const;
    QVariantList categories() const;
    QVariantList statuses() const;
    QVariantList sorts() const;
    int titleLimit() const { return kTitleLimit; }
    int noteLimit() const { return kNoteLimit; }
    // The entries as loaded (newest first), before sorting.
    const QList<FeedbackItem>& loadedEntries() const { return m_loaded; }

    QCoro::Task<void> runLoad();
    QCoro::Task<void> runPost();
    QCoro::Task<void> runVote(QString entryId, int arrow);
    QCoro::Task<void> runSaveChanges(QString entryId);
    QCoro::Task<void> runAddNote(QString entryId);

    Q_INVOKABLE void post() { runPost(); }
    // arrow: 1 for "▲", -1 for "▼".
    Q_INVOKABLE void vote(const QString& entryId, int arrow) { runVote(entryId, arrow); }
    Q_INVOKABLE void saveChanges(const QString& entryId) { runSaveChanges(entryId); }
    Q_INVOKABLE void addNote(const QString& entryId) { runAddNote(entryId); }

    // The moderator's editor of one card.
    Q_INVOKABLE void toggleEditor(const QString& entryId);
    Q_INVOKABLE void setEditTitle(const QString& entryId, const QString& text);
    Q_INVOKABLE void setEditMessage(const QString& entryId, const QString& text);
    Q_INVOKABLE void setEditStatus(const QString& entryId, const QString& status);
    Q_INVOKABLE void setEditDuplicate(const QString& entryId, const QString& duplicateOf);
    Q_INVOKABLE void setNoteText(const QString& entryId, const QString& text);
    Q_INVOKABLE void setNotePublic(const QString& entryId, bool isPublic);
    // "Not a duplicate" (id ""), then "Duplicate of …" for every other loaded entry, in loaded order;
    // each as {id, label}.
    Q_INVOKABLE QVariantList duplicateChoices(const QString& entryId) const {
        return m_cards.duplicateChoices(entryId);
    }

signals:
    void listChanged();
    void moderatorChanged();
    void sortChanged();
    void formChanged();
    void savingChanged();
    // A load of the list has been shown.
    void loaded();

protected:
    // Watches the moderator flag and loads the list.
    void opened(AuthContext& auth) override;

private:
    QCoro::Task<void> reload(Backend& backend);
    void show(QList<FeedbackItem> entries);
    void showSorted(bool reordered);
    void updateModerator();
    void setSaving(bool saving);
    template <typename Change> void editEditor(const QString& entryId, Change change);

    FeedbackCardListModel m_cards;
    QList<FeedbackItem> m_loaded;
    FeedbackSort m_sort = FeedbackSort::Top;
    QString m_category = QStringLiteral("idea");
    QString m_title;
    QString m_note;
    bool m_saving = false;
    bool m_moderator = false;
    quint64 m_loadSerial = 0;
};

} // namespace tavrel
