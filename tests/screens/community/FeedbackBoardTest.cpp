// The feedback board: the three orders and their formulas, the form's checks, votes that are taken
// back by pressing the same arrow, the moderator's editor with the duplicate merge, and notes that
// only a moderator sees when they are private. On both backends (see CommunityFixture.h).

#include "CommunityFixture.h"
#include "FeedbackBoardModel.h"
#include "FeedbackOrder.h"
#include "TestMain.h"

#include <QAbstractItemModelTester>
#include <QPersistentModelIndex>
#include <QSignalSpy>
#include <QTest>

#include <cmath>
#include <optional>

using namespace tavrel;
using namespace tavrel::test;

namespace {

// Builds an entry with only the fields the sort and score tests read. The day string fills the day
// of a fixed timestamp, so a larger day means a newer entry, and equal days give equal times, as
// for a and b.
FeedbackItem entry(const QString& id, int up, int down, const QString& day) {
    FeedbackItem item;
    item.id = id;
    item.upvotes = up;
    item.downvotes = down;
    item.createdAt = QStringLiteral("2026-03-%1T12:00:00.000Z").arg(day);
    return item;
}

QStringList idsOf(const QList<FeedbackItem>& items) {
    QStringList ids;
    for (const FeedbackItem& item : items)
        ids.append(item.id);
    return ids;
}

// Reads the ids row by row from the card list a view would show, so the result is the displayed
// order, not the order they were loaded in.
QStringList cardIds(FeedbackBoardModel& board) {
    QStringList ids;
    FeedbackCardListModel* cards = board.cards();
    for (int row = 0; row < cards->rowCount(); ++row)
        ids.append(cards->data(cards->index(row), FeedbackCardListModel::IdRole).toString());
    return ids;
}

// Finds a card by id rather than by row, so checks still hold after a resort. An id with no card
// gives an empty QVariant.
QVariant cardValue(FeedbackBoardModel& board, const QString& id, int role) {
    FeedbackCardListModel* cards = board.cards();
    for (int row = 0; row < cards->rowCount(); ++row) {
        if (cards->data(cards->index(row), FeedbackCardListModel::IdRole).toString() == id)
            return cards->data(cards->index(row), role);
    }
    return {};
}

} // namespace

class FeedbackBoardTest : public QObject {
    Q_OBJECT

private slots:
    // QtTest runs each slot that has a matching _data slot once for every row that slot adds, and
    // QFETCH reads that row's columns.
    void sortOrders_data();
    void sortOrders();
    void controversyScores_data();
    void controversyScores();
    void postChecksTheNoteFirst();
    void postShowsTheEntryAndClearsTheForm();
    void pressingAnArrow_data();
    void pressingAnArrow();
    void sortChangesTheShownOrder();
    void aNewOrderMovesTheCardsInPlace();
    void editorSavesAndMergesDuplicates();
    void editedMessageIsChecked();
    void notesAndWhoSeesThem();
};

// Scores are up minus down: one and old are +1; even, none, a and b are 0; down is -2. Top ranks
// by score and breaks ties by newer, so one (day 04) comes before old (day 01), and even (05)
// before none (03). The expected list keeps a before b, although they share a time.
void FeedbackBoardTest::sortOrders_data() {
    QTest::addColumn<QString>("sort");
    QTest::addColumn<QStringList>("expected");
    // As loaded, newest first: down (-2), even (5 up, 5 down), one (+1), none and the pair a, b (no
    // votes, b as old as a), old (+1, the oldest).
    QTest::newRow("top: score, then newer; a and b keep their order")
        << "top" << QStringList{"one", "old", "even", "none", "a", "b", "down"};
    // New ignores votes, and the load order already runs newest first; a and b again keep their
    // load order.
    QTest::newRow("new: newer first") << "new" << QStringList{"down", "even", "one", "none", "a", "b", "old"};
    // Even is the only entry with votes on both sides, so it is the only one scoring above zero.
    // Every other entry scores 0 and falls back to newer first.
    QTest::newRow("controversial: the even split first, the rest by time")
        << "controversial" << QStringList{"even", "down", "one", "none", "a", "b", "old"};
    // feedbackSortFromId turns an id it does not know into the top order, so best gives exactly
    // the top row's list.
    QTest::newRow("an unknown sort is top")
        << "best" << QStringList{"one", "old", "even", "none", "a", "b", "down"};
}

void FeedbackBoardTest::sortOrders() {
    QFETCH(QString, sort);
    QFETCH(QStringList, expected);
    const QList<FeedbackItem> loaded{entry("down", 0, 2, "06"), entry("even", 5, 5, "05"),
                                     entry("one", 1, 0, "04"),  entry("none", 0, 0, "03"),
                                     entry("a", 0, 0, "02"),    entry("b", 0, 0, "02"),
                                     entry("old", 1, 0, "01")};
    QCOMPARE(idsOf(sortedFeedback(loaded, feedbackSortFromId(sort))), expected);
}

void FeedbackBoardTest::controversyScores_data() {
    QTest::addColumn<int>("up");
    QTest::addColumn<int>("down");
    QTest::addColumn<double>("expected");
    // Each row fits balance times log10(up + down + 1), where balance is 1 - |up - down| / (up +
    // down). Five and five give 1 × log10(11). Three and one give (1 - 2/4) × log10(5). One-sided
    // votes give balance 0.
    QTest::newRow("no votes") << 0 << 0 << 0.0;
    QTest::newRow("one-sided") << 4 << 0 << 0.0;
    QTest::newRow("even split") << 5 << 5 << std::log10(11.0);
    QTest::newRow("three to one") << 3 << 1 << 0.5 * std::log10(5.0);
    // Swapping up and down gives the same score, so neither side is favoured.
    QTest::newRow("one to three") << 1 << 3 << 0.5 * std::log10(5.0);
}

void FeedbackBoardTest::controversyScores() {
    QFETCH(int, up);
    QFETCH(int, down);
    QFETCH(double, expected);
    const FeedbackItem item = entry("x", up, down, "01");
    // Compared within 1e-12 because the scores are floating-point logarithms. The plain score next
    // to it is up minus down, for example 3 - 1 = 2.
    QVERIFY(std::abs(controversyScore(item) - expected) < 1e-12);
    QCOMPARE(feedbackScore(item), up - down);
}

void FeedbackBoardTest::postChecksTheNoteFirst() {
    CommunityFixture client;
    client.signUp("Alice");
    auto board = client.page<FeedbackBoardModel>();
    board->setTitle("Short");
    // Trimmed, this note has 9 characters, one short of the 10 the message asks for. The title
    // Short raises no complaint.
    board->setNote("  123456789  ");
    runTask(board->runPost());
    QCOMPARE(board->errorText(), "Write at least 10 characters so the note is useful.");
    // A refused form keeps the text exactly as typed, spaces included.
    QCOMPARE(board->note(), "  123456789  ");
    QVERIFY(!board->saving());
    // Read straight from the backend: the refusal happens in the page, so nothing was stored.
    QVERIFY(runTask(client.backend().listAllFeedback()).isEmpty());
}

void FeedbackBoardTest::postShowsTheEntryAndClearsTheForm() {
    CommunityFixture client;
    client.signUp("Alice");
    auto board = client.page<FeedbackBoardModel>();
    QVERIFY(board->empty());
    QCOMPARE(board->category(), "idea");
    QCOMPARE(board->postLabel(), "Post feedback");
    board->setCategory("bug");
    // The title setter cuts input to 80 characters, so 100 typed leave 80.
    board->setTitle(QString(100, QLatin1Char('t')));
    QCOMPARE(board->title().size(), 80);
    board->setTitle("Crash on start");
    board->setNote("The app closes as soon as it opens.");
    runTask(board->runPost());
    QCOMPARE(board->errorText(), QString());
    QCOMPARE(board->title(), QString());
    QCOMPARE(board->note(), QString());
    // After a post the title and note clear, but the chosen category stays.
    QCOMPARE(board->category(), "bug");
    QVERIFY(!board->saving());
    QCOMPARE(board->cards()->rowCount(), 1);
    const QString id = cardIds(*board).first();
    QCOMPARE(cardValue(*board, id, FeedbackCardListModel::TitleRole), "Crash on start");
    QVERIFY(cardValue(*board, id, FeedbackCardListModel::MetaLineRole)
                .toString()
                .startsWith("Alice · Something is broken · "));
    // A new entry shows no status tag; the editor test shows one appearing once a moderator sets a
    // status.
    QCOMPARE(cardValue(*board, id, FeedbackCardListModel::ShowStatusRole), false);
}

void FeedbackBoardTest::pressingAnArrow_data() {
    QTest::addColumn<QList<int>>("arrows");
    QTest::addColumn<int>("myVote");
    // Pressing the arrow that matches the current vote takes it back to 0, and pressing the other
    // arrow replaces it: up, up goes 1, then 0.
    QTest::newRow("up twice takes the vote back") << QList<int>{1, 1} << 0;
    QTest::newRow("up then down leaves a down vote") << QList<int>{1, -1} << -1;
    QTest::newRow("down") << QList<int>{-1} << -1;
    // Down, down, up goes -1, then 0, then 1.
    QTest::newRow("down twice, then up") << QList<int>{-1, -1, 1} << 1;
}

void FeedbackBoardTest::pressingAnArrow() {
    QFETCH(QList<int>, arrows);
    QFETCH(int, myVote);
    CommunityFixture client;
    client.signUp("Bob");
    runTask(client.backend().submitFeedback("idea", "Let me vote on this one, please.", std::nullopt));
    // Bob votes up through the backend while signed in, so the only entry starts at score 1 before
    // Alice's board loads.
    runTask(client.backend().voteFeedback(runTask(client.backend().listAllFeedback()).first().id, 1));
    // Signing Alice up switches the one client session from Bob to her, so the board built next
    // loads as Alice.
    client.signUp("Alice");
    auto board = client.page<FeedbackBoardModel>();
    const QString id = cardIds(*board).first();
    for (int arrow : arrows)
        runTask(board->runVote(id, arrow));
    QCOMPARE(board->errorText(), QString());
    QCOMPARE(cardValue(*board, id, FeedbackCardListModel::MyVoteRole).toInt(), myVote);
    // Bob's up vote stays whatever Alice does.
    QCOMPARE(cardValue(*board, id, FeedbackCardListModel::ScoreRole).toInt(), 1 + myVote);
    // The stored vote, read back as Alice, must match the card, so the page has not only changed
    // its own copy.
    QCOMPARE(runTask(client.backend().listAllFeedback()).first().myVote, myVote);
}

void FeedbackBoardTest::sortChangesTheShownOrder() {
    CommunityFixture client;
    client.signUp("Alice");
    auto board = client.page<FeedbackBoardModel>();
    // Posted in this order, the cards show newest first: third, second, first.
    for (const char* note : {"First of three notes.", "Second of three notes.", "Third of three notes."}) {
        board->setNote(note);
        runTask(board->runPost());
    }
    const QStringList newest = cardIds(*board);
    QCOMPARE(newest.size(), 3);
    // The board starts on top, so an up vote moves the oldest card to the front while the other
    // two stay newer first.
    runTask(board->runVote(newest.last(), 1));
    QCOMPARE(cardIds(*board), (QStringList{newest[2], newest[0], newest[1]}));
    board->setSort("new");
    QCOMPARE(board->sort(), "new");
    QCOMPARE(cardIds(*board), newest);
    // After this down vote every entry has votes on one side at most, so all controversy scores
    // are 0 and controversial falls back to newest first.
    runTask(board->runVote(newest[1], -1));
    board->setSort("controversial");
    QCOMPARE(cardIds(*board), newest);
}

// A view is still building cards when the order changes: the list must not be torn down under it.
// A new order is one layout change in which every row, and every index a view holds, follows its
// entry, and each card keeps its editor.
void FeedbackBoardTest::aNewOrderMovesTheCardsInPlace() {
    CommunityFixture client;
    client.signUp("Alice");
    client.makeModerator("Alice");
    auto board = client.page<FeedbackBoardModel>();
    for (const char* note :
         {"First of four notes.", "Second of four notes.", "Third of four notes.", "Fourth of four notes."}) {
        board->setNote(note);
        runTask(board->runPost());
    }
    const QStringList newest = cardIds(*board);
    // Alice puts newest[3], the first post, at +1 and votes newest[1] down. Bob's up vote then
    // leaves newest[1] with one vote each way: score 0, but the only even split.
    runTask(board->runVote(newest.at(3), 1));
    runTask(board->runVote(newest.at(1), -1));
    client.signUp("Bob");
    runTask(client.backend().voteFeedback(newest.at(1), 1));
    // The moderator, whose editor is opened below, is signed in again.
    client.signIn("Alice");
    // The board loaded before Bob's vote, so it reloads. Top then puts newest[3] (+1) first and
    // the three cards at 0 newest first.
    runTask(board->runLoad());
    const QStringList top = cardIds(*board);
    QCOMPARE(top, (QStringList{newest[3], newest[0], newest[1], newest[2]}));

    FeedbackCardListModel* cards = board->cards();
    // From here on, the tester checks every signal and row count the card list emits, and fails
    // the test through QtTest on a mismatch.
    QAbstractItemModelTester tester(cards, QAbstractItemModelTester::FailureReportingMode::QtTest);
    // An open editor with unsaved text on the card that moves most; the last checks require both
    // to survive three resorts.
    board->toggleEditor(newest.at(3));
    board->setEditTitle(newest.at(3), "Typed before the sort");
    // Persistent indexes are taken in top order. A layout change must carry each one to its
    // entry's new row, so held[i] always reads top[i] whatever the order.
    QList<QPersistentModelIndex> held;
    for (int row = 0; row < cards->rowCount(); ++row)
        held.append(QPersistentModelIndex(cards->index(row)));
    QSignalSpy resets(cards, &QAbstractItemModel::modelAboutToBeReset);
    QSignalSpy removals(cards, &QAbstractItemModel::rowsAboutToBeRemoved);
    QSignalSpy layouts(cards, &QAbstractItemModel::layoutChanged);

    // Controversial puts newest[1], the even split, first and the rest newest first; ending on top
    // returns to the starting rows.
    for (const auto& [sort, expected] : QList<std::pair<QString, QStringList>>{
             {"new", newest},
             {"controversial", {newest[1], newest[0], newest[2], newest[3]}},
             {"top", top}}) {
        board->setSort(sort);
        QCOMPARE(cardIds(*board), expected);
        for (int i = 0; i < held.size(); ++i) {
            QVERIFY(held.at(i).isValid());
            QCOMPARE(held.at(i).data(FeedbackCardListModel::IdRole).toString(), top.at(i));
        }
    }
    // Three orders give three layout changes, and no reset or removal that would drop a view's
    // cards.
    QCOMPARE(resets.size(), 0);
    QCOMPARE(removals.size(), 0);
    QCOMPARE(layouts.size(), 3);
    QCOMPARE(cardValue(*board, newest.at(3), FeedbackCardListModel::EditorOpenRole), true);
    QCOMPARE(cardValue(*board, newest.at(3), FeedbackCardListModel::EditTitleRole), "Typed before the sort");
    QVERIFY(!board->empty());
}

void FeedbackBoardTest::editorSavesAndMergesDuplicates() {
    CommunityFixture client;
    client.signUp("Alice");
    client.makeModerator("Alice");
    auto board = client.page<FeedbackBoardModel>();
    board->setNote("Search should find old messages from last year too.");
    runTask(board->runPost());
    board->setTitle("Search history");
    board->setNote("Please let search reach further back.");
    runTask(board->runPost());
    // Newest first, so the second post, the one with a title, is at row 0 and becomes the
    // duplicate of the first.
    const QString duplicate = cardIds(*board).at(0);
    const QString original = cardIds(*board).at(1);
    QVERIFY(board->moderator());

    QCOMPARE(cardValue(*board, duplicate, FeedbackCardListModel::EditTitleRole), "Search history");
    QCOMPARE(cardValue(*board, duplicate, FeedbackCardListModel::EditStatusRole), "open");
    // The choices start with Not a duplicate and then list the other entry. With no title, its
    // label takes the first 40 characters of its note, which cuts last to las.
    QCOMPARE(board->duplicateChoices(duplicate),
             (QVariantList{QVariantMap{{"id", QString()}, {"label", "Not a duplicate"}},
                           QVariantMap{{"id", original},
                                       {"label", "Duplicate of Search should find old messages from las"}}}));

    // A plain save: the new status shows as a tag, the editor closes, and what was typed stays.
    board->toggleEditor(original);
    QCOMPARE(cardValue(*board, original, FeedbackCardListModel::EditorOpenRole), true);
    board->setEditTitle(original, "Older search results");
    board->setEditStatus(original, "in_progress");
    runTask(board->runSaveChanges(original));
    QCOMPARE(board->errorText(), QString());
    QCOMPARE(cardValue(*board, original, FeedbackCardListModel::EditorOpenRole), false);
    QCOMPARE(cardValue(*board, original, FeedbackCardListModel::TitleRole), "Older search results");
    QCOMPARE(cardValue(*board, original, FeedbackCardListModel::StatusLabelRole), "In progress");
    QCOMPARE(cardValue(*board, original, FeedbackCardListModel::ShowStatusRole), true);

    // Marking a duplicate declines it and takes it off the board.
    board->toggleEditor(duplicate);
    board->setEditDuplicate(duplicate, original);
    // Index 1 is the original's place in the choices above, after Not a duplicate.
    QCOMPARE(cardValue(*board, duplicate, FeedbackCardListModel::EditDuplicateIndexRole), 1);
    runTask(board->runSaveChanges(duplicate));
    QCOMPARE(board->errorText(), QString());
    QCOMPARE(cardIds(*board), QStringList{original});
    // Read from storage past the client: the merge is recorded on the duplicate only.
    const CommunityFixture::StoredFeedback stored = client.storedFeedback(duplicate);
    QCOMPARE(stored.status, "declined");
    QCOMPARE(stored.mergedIntoId, std::optional<QString>(original));
    QVERIFY(!client.storedFeedback(original).mergedIntoId);
}

void FeedbackBoardTest::editedMessageIsChecked() {
    CommunityFixture client;
    client.signUp("Alice");
    client.makeModerator("Alice");
    auto board = client.page<FeedbackBoardModel>();
    board->setNote("A note that will be edited.");
    runTask(board->runPost());
    const QString id = cardIds(*board).first();
    board->toggleEditor(id);
    board->setEditStatus(id, "done");
    // Trimmed, too short is 9 characters, below the 10 the message asks for.
    board->setEditMessage(id, " too short ");
    runTask(board->runSaveChanges(id));
    QCOMPARE(board->errorText(), "Write at least 10 characters so the note is useful.");
    QCOMPARE(cardValue(*board, id, FeedbackCardListModel::EditorOpenRole), true);
    // The whole save was refused, the status change to done included, so the stored entry is still
    // open.
    QCOMPARE(runTask(client.backend().listAllFeedback()).first().status, "open");
}

void FeedbackBoardTest::notesAndWhoSeesThem() {
    CommunityFixture client;
    client.signUp("Alice");
    // Bob signs up last, so the session is his when he is made a moderator; Alice's account exists
    // but is not signed in.
    client.signUp("Bob");
    client.makeModerator("Bob");
    {
        auto board = client.page<FeedbackBoardModel>();
        board->setNote("Dark mode is too dark at night.");
        runTask(board->runPost());
        const QString id = cardIds(*board).first();
        // Text of only spaces counts as empty, so no note can be added.
        board->setNoteText(id, "   ");
        QCOMPARE(cardValue(*board, id, FeedbackCardListModel::CanAddNoteRole), false);
        // This first note appears among the public notes, so a note box starts out public.
        board->setNoteText(id, "Thanks, we are on it.");
        runTask(board->runAddNote(id));
        board->setNotePublic(id, false);
        // Angle brackets and a line break check that the display lines escape HTML and turn
        // newlines into <br>, while the raw lists keep the text as typed.
        board->setNoteText(id, "Same as the <contrast> report.\nSee the other one.");
        QCOMPARE(cardValue(*board, id, FeedbackCardListModel::CanAddNoteRole), true);
        runTask(board->runAddNote(id));
        QCOMPARE(board->errorText(), QString());
        QCOMPARE(cardValue(*board, id, FeedbackCardListModel::NoteTextRole), QString());
        QCOMPARE(cardValue(*board, id, FeedbackCardListModel::PublicNotesRole),
                 QStringList{"Thanks, we are on it."});
        QCOMPARE(cardValue(*board, id, FeedbackCardListModel::PrivateNotesRole),
                 QStringList{"Same as the <contrast> report.\nSee the other one."});
        QCOMPARE(cardValue(*board, id, FeedbackCardListModel::PublicNoteLinesRole),
                 QStringList{"<b>Moderator:</b> Thanks, we are on it."});
        QCOMPARE(
            cardValue(*board, id, FeedbackCardListModel::PrivateNoteLinesRole),
            QStringList{"<b>Private note:</b> Same as the &lt;contrast&gt; report.<br>See the other one."});
    }
    // Preview accounts start with the rights, so Alice is demoted to be an ordinary member on both
    // backends; her next sign-in picks up the change.
    client.demote("Alice");
    client.signIn("Alice");
    auto board = client.page<FeedbackBoardModel>();
    QVERIFY(!board->moderator());
    const QString id = cardIds(*board).first();
    QCOMPARE(cardValue(*board, id, FeedbackCardListModel::PublicNotesRole),
             QStringList{"Thanks, we are on it."});
    // A member sees public notes but none of the private ones.
    QCOMPARE(cardValue(*board, id, FeedbackCardListModel::PrivateNotesRole), QStringList());
    board->toggleEditor(id);
    // Without the rights the editor stays closed.
    QCOMPARE(cardValue(*board, id, FeedbackCardListModel::EditorOpenRole), false);
    // The backend refuses what the page would not offer: the preview backend in its own words, the
    // hosted one by its row rules.
    board->setNoteText(id, "Sneaky note from a member.");
    // The note box is still filled and sent, so the refusal seen here comes from the backend, not
    // the page.
    runTask(board->runAddNote(id));
    QCOMPARE(board->errorText(), CommunityFixture::hosted() ? "You do not have permission to do that."
                                                            : "Only a TavrelChat moderator can add a note.");
}

static const TestClassRegistration<FeedbackBoardTest> registration;

#include "FeedbackBoardTest.moc"
