/*
 * Backs the feedback board page, with the new-feedback form, the sort, and per-card moderator
 * editors kept in m_cards. Loads, posts, votes, edits and notes run as coroutines that resolve the
 * backend, call it, and then reload the whole list. Each coroutine checks a QPointer after every
 * await, because the page can be destroyed while it waits. A thrown exception ends in the error
 * line. The raw list is kept in m_loaded, and m_cards gets both it and the sorted order.
 */
#include "FeedbackBoardModel.h"

#include "AppContext.h"
#include "AuthContext.h"
#include "DisplayHelpers.h"
#include "FriendlyError.h"
#include "Rules.h"

#include <QPointer>
#include <QVariantMap>

namespace tavrel {

namespace {

// Turns id and label pairs into maps with "id" and "label" keys for QML choice lists.
QVariantList choiceList(const QList<std::pair<QString, QString>>& choices) {
    QVariantList list;
    for (const auto& [id, label] : choices)
        list.append(QVariantMap{{QStringLiteral("id"), id}, {QStringLiteral("label"), label}});
    return list;
}

} // namespace

// listChanged follows any reset, insertion or removal of card rows.
FeedbackBoardModel::FeedbackBoardModel(QObject* parent) : CommunityPageModel(parent) {
    connect(&m_cards, &QAbstractItemModel::modelReset, this, &FeedbackBoardModel::listChanged);
    connect(&m_cards, &QAbstractItemModel::rowsInserted, this, &FeedbackBoardModel::listChanged);
    connect(&m_cards, &QAbstractItemModel::rowsRemoved, this, &FeedbackBoardModel::listChanged);
}

FeedbackBoardModel::~FeedbackBoardModel() = default;

// The id is mapped before comparing, so two ids that map to the same sort cause no reload of the
// cards; a change re-sorts with reordered set to true.
void FeedbackBoardModel::setSort(const QString& sort) {
    const FeedbackSort next = feedbackSortFromId(sort);
    if (next == m_sort)
        return;
    m_sort = next;
    emit sortChanged();
    showSorted(true);
}

void FeedbackBoardModel::setCategory(const QString& category) {
    if (category == m_category)
        return;
    m_category = category;
    emit formChanged();
}

void FeedbackBoardModel::setTitle(const QString& title) {
    const QString kept = title.left(kTitleLimit);
    // A cut text is announced too, so the field shows what was kept.
    if (kept == m_title && kept.size() == title.size())
        return;
    m_title = kept;
    emit formChanged();
}

void FeedbackBoardModel::setNote(const QString& note) {
    const QString kept = note.left(kNoteLimit);
    if (kept == m_note && kept.size() == note.size())
        return;
    m_note = kept;
    emit formChanged();
}

// Gives -1 when the category is not among the choices, for example when none is chosen.
int FeedbackBoardModel::categoryIndex() const {
    const QList<FeedbackCategoryChoice> choices = feedbackCategories();
    for (int i = 0; i < choices.size(); ++i) {
        if (choices.at(i).id == m_category)
            return i;
    }
    return -1;
}

QString FeedbackBoardModel::postLabel() const {
    return m_saving ? QStringLiteral("Saving…") : QStringLiteral("Post feedback");
}

QVariantList FeedbackBoardModel::categories() const {
    QList<std::pair<QString, QString>> choices;
    for (const FeedbackCategoryChoice& choice : feedbackCategories())
        choices.append({choice.id, choice.label});
    return choiceList(choices);
}

QVariantList FeedbackBoardModel::statuses() const {
    QList<std::pair<QString, QString>> choices;
    for (const FeedbackStatusChoice& choice : feedbackStatuses())
        choices.append({choice.id, choice.label});
    return choiceList(choices);
}

QVariantList FeedbackBoardModel::sorts() const {
    return choiceList({{QStringLiteral("top"), QStringLiteral("Top")},
                       {QStringLiteral("new"), QStringLiteral("New")},
                       {QStringLiteral("controversial"), QStringLiteral("Controversial")}});
}

// Moderator status is recomputed on every auth change; the load is started without waiting for it.
void FeedbackBoardModel::opened(AuthContext& auth) {
    connect(&auth, &AuthContext::changed, this, &FeedbackBoardModel::updateModerator);
    updateModerator();
    runLoad();
}

void FeedbackBoardModel::updateModerator() {
    const bool moderator = signedInModerator();
    if (moderator == m_moderator)
        return;
    m_moderator = moderator;
    m_cards.setModerator(moderator);
    emit moderatorChanged();
}

// Each call takes a new serial. For example, if load 3 is still waiting when load 4 starts, load 3
// finds 3 != 4 when it returns and discards its list.
QCoro::Task<void> FeedbackBoardModel::reload(Backend& backend) {
    QPointer<FeedbackBoardModel> self(this);
    const quint64 serial = ++m_loadSerial;
    QList<FeedbackItem> entries = co_await backend.listAllFeedback();
    // Only the newest load is shown; an answer overtaken by a later request is dropped.
    if (!self || serial != m_loadSerial)
        co_return;
    show(std::move(entries));
}

// Load failures go to the error line only if the page still exists.
QCoro::Task<void> FeedbackBoardModel::runLoad() {
    Backend* backend = backendOrShow();
    if (!backend)
        co_return;
    QPointer<FeedbackBoardModel> self(this);
    std::exception_ptr failure;
    try {
        co_await reload(*backend);
    } catch (...) {
        failure = std::current_exception();
    }
    if (self && failure)
        setError(friendlyError(failure));
}

// m_saving blocks a second post while one is running. The previous error is cleared before trying,
// and the title is always sent, even when empty.
QCoro::Task<void> FeedbackBoardModel::runPost() {
    if (m_saving)
        co_return;
    Backend* backend = backendOrShow();
    if (!backend)
        co_return;
    QPointer<FeedbackBoardModel> self(this);
    setError({});
    setSaving(true);
    std::exception_ptr failure;
    // Anything thrown from here on, the text check included, is caught and shown in the error
    // line.
    try {
        checkFeedbackText(m_note);
        const QString category = m_category;
        const QString note = m_note;
        const std::optional<QString> title = m_title;
        co_await backend->submitFeedback(category, note, title);
        if (!self)
            co_return;
        // The category stays for the next note.
        m_note.clear();
        m_title.clear();
        emit formChanged();
        co_await reload(*backend);
    } catch (...) {
        failure = std::current_exception();
    }
    if (!self)
        co_return;
    if (failure)
        setError(friendlyError(failure));
    // Saving is reset on failure as well as on success, but not when the page is gone.
    setSaving(false);
}

QCoro::Task<void> FeedbackBoardModel::runVote(QString entryId, int arrow) {
    Backend* backend = backendOrShow();
    if (!backend)
        co_return;
    // An unknown entry or an arrow other than 1 or -1 does nothing. With myVote 1, arrow 1 sends
    // 0; with myVote -1, arrow 1 sends 1.
    const FeedbackItem* item = m_cards.entry(entryId);
    if (!item || (arrow != 1 && arrow != -1))
        co_return;
    // Pressing the arrow of the vote already given takes it back.
    const int value = item->myVote == arrow ? 0 : arrow;
    QPointer<FeedbackBoardModel> self(this);
    std::exception_ptr failure;
    try {
        co_await backend->voteFeedback(entryId, value);
        if (!self)
            co_return;
        co_await reload(*backend);
    } catch (...) {
        failure = std::current_exception();
    }
    if (self && failure)
        setError(friendlyError(failure));
}

// The editor is copied before any await, so edits made while the request runs are not sent.
QCoro::Task<void> FeedbackBoardModel::runSaveChanges(QString entryId) {
    Backend* backend = backendOrShow();
    if (!backend)
        co_return;
    const FeedbackEditor editor = m_cards.editor(entryId);
    QPointer<FeedbackBoardModel> self(this);
    std::exception_ptr failure;
    try {
        checkFeedbackText(editor.message);
        // An empty duplicate choice means no merge; mergedIntoId is always filled, holding either
        // the target id or an empty value, so clearing a duplicate is sent too.
        const std::optional<QString> mergedIntoId =
            editor.duplicateOf.isEmpty() ? std::nullopt : std::optional<QString>(editor.duplicateOf);
        FeedbackUpdate update;
        update.title = editor.title;
        update.message = editor.message;
        update.status = editor.status;
        update.mergedIntoId.emplace(mergedIntoId);
        co_await backend->updateFeedback(entryId, std::move(update));
        if (mergedIntoId) {
            // A duplicate is declined, and leaves the board once it is merged.
            FeedbackUpdate decline;
            decline.status = QStringLiteral("declined");
            decline.mergedIntoId.emplace(mergedIntoId);
            co_await backend->updateFeedback(entryId, std::move(decline));
        }
        if (!self)
            co_return;
        // The editor closes only after every update succeeded; a failure leaves it open with the
        // user's changes.
        editEditor(entryId, [](FeedbackEditor& e) { e.open = false; });
        co_await reload(*backend);
    } catch (...) {
        failure = std::current_exception();
    }
    if (self && failure)
        setError(friendlyError(failure));
}

// A note that is blank after trimming is ignored; the note text is cleared only after the backend
// accepted it.
QCoro::Task<void> FeedbackBoardModel::runAddNote(QString entryId) {
    Backend* backend = backendOrShow();
    if (!backend)
        co_return;
    const FeedbackEditor editor = m_cards.editor(entryId);
    if (trimText(editor.note).isEmpty())
        co_return;
    QPointer<FeedbackBoardModel> self(this);
    std::exception_ptr failure;
    try {
        co_await backend->addFeedbackNote(entryId, editor.note, editor.notePublic);
        if (!self)
            co_return;
        editEditor(entryId, [](FeedbackEditor& e) { e.note.clear(); });
        co_await reload(*backend);
    } catch (...) {
        failure = std::current_exception();
    }
    if (self && failure)
        setError(friendlyError(failure));
}

// Reads a copy of the entry's editor from m_cards, changes it, and writes it back whole.
template <typename Change> void FeedbackBoardModel::editEditor(const QString& entryId, Change change) {
    FeedbackEditor editor = m_cards.editor(entryId);
    change(editor);
    m_cards.setEditor(entryId, editor);
}

// Only a moderator can open an editor.
void FeedbackBoardModel::toggleEditor(const QString& entryId) {
    if (!m_moderator)
        return;
    editEditor(entryId, [](FeedbackEditor& e) { e.open = !e.open; });
}

void FeedbackBoardModel::setEditTitle(const QString& entryId, const QString& text) {
    editEditor(entryId, [&](FeedbackEditor& e) { e.title = text.left(kTitleLimit); });
}

void FeedbackBoardModel::setEditMessage(const QString& entryId, const QString& text) {
    editEditor(entryId, [&](FeedbackEditor& e) { e.message = text.left(kNoteLimit); });
}

void FeedbackBoardModel::setEditStatus(const QString& entryId, const QString& status) {
    editEditor(entryId, [&](FeedbackEditor& e) { e.status = status; });
}

// An entry cannot be marked a duplicate of itself; choosing its own id clears the choice.
void FeedbackBoardModel::setEditDuplicate(const QString& entryId, const QString& duplicateOf) {
    editEditor(entryId,
               [&](FeedbackEditor& e) { e.duplicateOf = duplicateOf == entryId ? QString() : duplicateOf; });
}

void FeedbackBoardModel::setNoteText(const QString& entryId, const QString& text) {
    editEditor(entryId, [&](FeedbackEditor& e) { e.note = text.left(kNoteLimit); });
}

void FeedbackBoardModel::setNotePublic(const QString& entryId, bool isPublic) {
    editEditor(entryId, [&](FeedbackEditor& e) { e.notePublic = isPublic; });
}

// The list is kept unsorted in m_loaded so a later sort change can re-sort it without loading
// again; a fresh load is shown with reordered set to false.
void FeedbackBoardModel::show(QList<FeedbackItem> entries) {
    m_loaded = std::move(entries);
    showSorted(false);
    emit loaded();
}

void FeedbackBoardModel::showSorted(bool reordered) {
    m_cards.show(m_loaded, sortedFeedback(m_loaded, m_sort), reordered);
}

void FeedbackBoardModel::setSaving(bool saving) {
    if (saving == m_saving)
        return;
    m_saving = saving;
    emit savingChanged();
}

} // namespace tavrel
