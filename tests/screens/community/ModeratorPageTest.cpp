// The moderator page: what a person who is not the moderator sees, the open count, saving a report
// and replying to it, and the ban that resolves its report only once the ban has taken. On both
// backends (see CommunityFixture.h).

#include "CommunityFixture.h"
#include "ModeratorPageModel.h"
#include "TestMain.h"

#include <QSignalSpy>
#include <QTest>

#include <optional>

// Tests build a ModeratorPageModel through CommunityFixture, act on it, then compare the page's
// labels, the report list model's roles and what the backend stored. Queue sets up the usual scene
// of two people, one report and a signed-in moderator. Each test adds its own data before it
// builds the page, so the page already shows that data. A change the page makes starts a reload
// that the page does not await, so tests spy on loaded and call landed before reading refreshed
// values. The metatype lets data rows carry std::optional<QString> columns.
Q_DECLARE_METATYPE(std::optional<QString>)

using namespace tavrel;
using namespace tavrel::test;

namespace {

// Scans every row for the one whose IdRole matches and returns the asked role from that row; an
// unknown id gives an empty QVariant.
QVariant reportValue(ModeratorPageModel& page, const QString& id, int role) {
    ReportListModel* reports = page.reports();
    for (int row = 0; row < reports->rowCount(); ++row) {
        if (reports->data(reports->index(row), ReportListModel::IdRole).toString() == id)
            return reports->data(reports->index(row), role);
    }
    return {};
}

// Reads the backend's own list rather than the page, so a test checks what was saved, not what is
// shown; it throws when the id is missing instead of handing back a default Report.
Report storedReport(Backend& backend, const QString& id) {
    for (const Report& report : runTask(backend.listReports())) {
        if (report.id == id)
            return report;
    }
    throw std::runtime_error("no such report");
}

// Alice reports Bob; Carol, the moderator, is signed in at the end.
struct Queue {
    CommunityFixture client;
    // The user ids signUp returned, and the id of the single report.
    QString alice, bob, carol, report;

    // The order matters: Bob must exist before the report can name his id, and the report is filed
    // while Alice is signed in, so she is its reporter.
    Queue() {
        bob = client.signUp("Bob");
        alice = client.signUp("Alice");
        ReportRequest request{"Bob keeps posting spam links.", bob, std::nullopt, std::nullopt};
        runTask(client.backend().report(std::move(request)));
        carol = client.signUp("Carol");
        client.makeModerator("Carol");
        // first() is the only report at this point; it is listed after makeModerator because a
        // non-moderator's request for reports is refused.
        report = runTask(client.backend().listReports()).first().id;
    }
};

// The expected intro depends on which backend the run uses, as hosted() reports.
QString moderatorIntro() {
    return CommunityFixture::hosted()
               ? "You are the only moderator. Review reports here, then ban someone from all of TavrelChat "
                 "if you need to."
               : "Preview mode treats this account as the moderator so you can try the queue. On the "
                 "real database, you turn this on with the SQL in the README.";
}

// A page does not wait for the reload it starts after a change; a test waits for it to land.
bool landed(QSignalSpy& loaded) {
    // A signal already caught counts; otherwise it waits up to 20 seconds and returns false on
    // timeout, so the QVERIFY around it fails.
    return loaded.count() > 0 || loaded.wait(20000);
}

} // namespace

class ModeratorPageTest : public QObject {
    Q_OBJECT

private slots:
    void notForOrdinaryPeople();
    void tabsCountOpenReports();
    void headlines_data();
    void headlines();
    void savingAndReplying();
    void banFlow_data();
    void banFlow();
};

void ModeratorPageTest::notForOrdinaryPeople() {
    CommunityFixture client;
    client.signUp("Dana");
    // On the preview fixture demote reopens the client without signing in, so Dana signs in again
    // before the page is made.
    client.demote("Dana");
    client.signIn("Dana");
    auto page = client.page<ModeratorPageModel>();
    QVERIFY(!page->moderator());
    QCOMPARE(page->heading(), "Moderator tools");
    QCOMPARE(page->intro(),
             "This page is for the TavrelChat moderator. After you connect Supabase, the README has "
             "one SQL statement that gives your account access.");
    // A request for the reports would have been refused with "Only the TavrelChat moderator can do that.".
    QCOMPARE(page->errorText(), QString());
    // A non-moderator gets neither list filled.
    QVERIFY(page->reportsEmpty());
    QVERIFY(page->feedbackEmpty());
}

// Three reports on Bob are stored; one is set to reviewing, one to resolved and one stays open. So
// "1 open" counts only the status "open", and "reviewing" is not counted. Both feedback entries
// count, giving "Feedback (2)".
void ModeratorPageTest::tabsCountOpenReports() {
    Queue queue;
    Backend& backend = queue.client.backend();
    // Carol is signed in after Queue, so she is the author of both feedback entries, which the
    // meta line checks.
    runTask(backend.submitFeedback("idea", "A first idea for the board.", std::nullopt));
    runTask(backend.submitFeedback("bug", "A second note, about a bug.", std::nullopt));
    queue.client.signIn("Alice");
    for (const char* reason : {"A second report about Bob.", "A third report about Bob."}) {
        ReportRequest request{reason, queue.bob, std::nullopt, std::nullopt};
        runTask(backend.report(std::move(request)));
    }
    queue.client.signIn("Carol");
    const QList<Report> reports = runTask(backend.listReports());
    runTask(backend.updateReport(reports.at(0).id, "reviewing", QString()));
    runTask(backend.updateReport(reports.at(1).id, "resolved", QString()));

    auto page = queue.client.page<ModeratorPageModel>();
    QCOMPARE(page->heading(), "Moderator");
    QCOMPARE(page->intro(), moderatorIntro());
    QCOMPARE(page->tab(), "reports");
    QCOMPARE(page->reportsTabLabel(), "Reports (1 open)");
    QCOMPARE(page->feedbackTabLabel(), "Feedback (2)");
    // Resolved and reviewing reports stay in the list; all three rows show.
    QCOMPARE(page->reports()->rowCount(), 3);
    page->setTab("feedback");
    QCOMPARE(page->tab(), "feedback");
    QVERIFY(page->feedback()
                ->data(page->feedback()->index(0), FeedbackCardListModel::MetaLineRole)
                .toString()
                .startsWith("Carol · Something is broken · "));

    // The count follows what is stored, not what a card has chosen but not saved.
    page->setCardStatus(reports.at(0).id, "open");
    QCOMPARE(page->reportsTabLabel(), "Reports (1 open)");
    QSignalSpy loaded(page.get(), &ModeratorPageModel::loaded);
    // Saving sets the reviewing report back to open, so after the reload it joins the untouched
    // one and the count becomes 2.
    runTask(page->runSaveReport(reports.at(0).id));
    QVERIFY(landed(loaded));
    QCOMPARE(page->reportsTabLabel(), "Reports (2 open)");
}

// Each row gives a report's target and server name and the headline and ban permission expected.
// The last row checks that names are escaped, because the headline itself is markup.
void ModeratorPageTest::headlines_data() {
    QTest::addColumn<std::optional<QString>>("target");
    QTest::addColumn<std::optional<QString>>("server");
    QTest::addColumn<QString>("expected");
    QTest::addColumn<bool>("canBan");
    QTest::newRow("person in a server") << std::optional<QString>("Bob") << std::optional<QString>("Den")
                                        << "<b>Alice</b> reported <b>Bob</b> in Den." << true;
    QTest::newRow("no server") << std::optional<QString>("Bob") << std::optional<QString>()
                               << "<b>Alice</b> reported <b>Bob</b>." << true;
    QTest::newRow("no target") << std::optional<QString>() << std::optional<QString>("Den")
                               << "<b>Alice</b> reported <b>someone</b> in Den." << false;
    QTest::newRow("names are text, not markup")
        << std::optional<QString>("<i>Bo</i>") << std::optional<QString>("A&B")
        << "<b>Alice</b> reported <b>&lt;i&gt;Bo&lt;/i&gt;</b> in A&amp;B." << true;
}

void ModeratorPageTest::headlines() {
    QFETCH(std::optional<QString>, target);
    QFETCH(std::optional<QString>, server);
    QFETCH(QString, expected);
    QFETCH(bool, canBan);
    // A bare Report goes straight into ReportListModel, so no backend or page is involved.
    Report report;
    report.id = "r1";
    report.reporterName = "Alice";
    report.targetUserName = target;
    // A target id is set only with a target name, so the "no target" row has neither, and that is
    // the only row where CanBanRole is false.
    report.targetUserId = target ? std::optional<QString>("u2") : std::nullopt;
    report.serverName = server;
    ReportListModel model;
    model.update({report});
    QCOMPARE(model.data(model.index(0), ReportListModel::HeadlineRole).toString(), expected);
    QCOMPARE(model.data(model.index(0), ReportListModel::CanBanRole).toBool(), canBan);
}

void ModeratorPageTest::savingAndReplying() {
    Queue queue;
    auto page = queue.client.page<ModeratorPageModel>();
    const QString id = queue.report;
    QCOMPARE(reportValue(*page, id, ReportListModel::ReplyLabelRole), "Reply to Alice");
    QCOMPARE(reportValue(*page, id, ReportListModel::StatusRole), "open");

    page->setCardStatus(id, "reviewing");
    // The padded note shows that the stored note is trimmed (checked below) while the card keeps
    // the text as typed (checked at the end).
    page->setCardNote(id, "  Looked at the links.  ");
    QSignalSpy loaded(page.get(), &ModeratorPageModel::loaded);
    runTask(page->runSaveReport(id));
    // The reload the save started lands before the reply below, so the reply's own is awaited there.
    QVERIFY(landed(loaded));
    // Clearing makes the later landed wait for the reply's reload instead of counting the save's
    // signal again.
    loaded.clear();
    QCOMPARE(reportValue(*page, id, ReportListModel::ErrorTextRole), QString());
    const Report saved = storedReport(queue.client.backend(), id);
    QCOMPARE(saved.status, "reviewing");
    QCOMPARE(saved.adminNote, std::optional<QString>("Looked at the links."));

    // A blank reply is refused on the card and kept to be mended.
    page->setCardReply(id, "   ");
    runTask(page->runSendReply(id));
    QCOMPARE(reportValue(*page, id, ReportListModel::ErrorTextRole),
             "The reply needs 1 to 2,000 characters.");
    // The blank text stays in the reply field so it can be edited.
    QCOMPARE(reportValue(*page, id, ReportListModel::ReplyRole), "   ");

    page->setCardReply(id, "Thanks, we removed the links.");
    runTask(page->runSendReply(id));
    QCOMPARE(reportValue(*page, id, ReportListModel::ErrorTextRole), QString());
    // A reply that was sent empties the field.
    QCOMPARE(reportValue(*page, id, ReportListModel::ReplyRole), QString());
    QVERIFY(landed(loaded));
    const QStringList replies = reportValue(*page, id, ReportListModel::RepliesRole).toStringList();
    QCOMPARE(replies.size(), 1);
    // Only the end of the line is fixed: " · " and the reply text; the part before it is not
    // checked.
    QVERIFY(replies.first().endsWith(" · Thanks, we removed the links."));
    // What the card was given stays while the page is open.
    QCOMPARE(reportValue(*page, id, ReportListModel::NoteRole), "  Looked at the links.  ");
}

// Both note rows fail the page's length checks: " too short " is 11 characters but 9 once trimmed,
// under the 10 needed, and 1,001 characters is over 1,000. The aimAtSelf row passes those checks
// and is refused by the backend instead.
void ModeratorPageTest::banFlow_data() {
    QTest::addColumn<bool>("aimAtSelf");
    QTest::addColumn<QString>("note");
    QTest::addColumn<QString>("error");
    QTest::newRow("ban") << false << "Spam links in every channel." << QString();
    QTest::newRow("note too short") << false << " too short "
                                    << "A ban note needs at least 10 characters.";
    QTest::newRow("note too long") << false << QString(1001, QLatin1Char('x'))
                                   << "A ban note can be up to 1,000 characters.";
    QTest::newRow("refused by the backend") << true << "Banning myself to see what happens."
                                            << "You cannot ban your own account.";
}

void ModeratorPageTest::banFlow() {
    QFETCH(bool, aimAtSelf);
    QFETCH(QString, note);
    QFETCH(QString, error);
    Queue queue;
    QString id = queue.report;
    QString target = "Bob";
    // Alice reports Carol, and Carol, back as moderator, aims the ban at herself; first() is taken
    // to be the report just filed.
    if (aimAtSelf) {
        queue.client.signIn("Alice");
        ReportRequest request{"Carol is the one to report.", queue.carol, std::nullopt, std::nullopt};
        runTask(queue.client.backend().report(std::move(request)));
        target = "Carol";
        queue.client.signIn("Carol");
        id = runTask(queue.client.backend().listReports()).first().id;
    }
    auto page = queue.client.page<ModeratorPageModel>();
    QVERIFY(!page->banOpen());
    page->openBan(id);
    QVERIFY(page->banOpen());
    QCOMPARE(page->banLabel(), QStringLiteral("Ban %1 from all of TavrelChat").arg(target));
    page->setBanNote(note);
    // Whether the ban works or is refused, the running and busy flags must be cleared afterwards.
    runTask(page->runConfirmBan());
    QVERIFY(!page->banRunning());
    QCOMPARE(reportValue(*page, id, ReportListModel::BusyRole), false);
    QCOMPARE(page->errorText(), error);
    const Report stored = storedReport(queue.client.backend(), id);
    const CommunityFixture::StoredBan ban = queue.client.storedBan(target);
    if (!error.isEmpty()) {
        // Nothing is resolved and nobody is banned; the form stays open with the note.
        QCOMPARE(stored.status, "open");
        QVERIFY(!ban.banned);
        QVERIFY(page->banOpen());
        QCOMPARE(page->banNote(), note);
        return;
    }
    // When the ban works, the same note becomes the report's admin note and the ban reason, and
    // the form closes and empties.
    QCOMPARE(stored.status, "resolved");
    QCOMPARE(stored.adminNote, std::optional<QString>(note));
    QCOMPARE(ban.reason, note);
    QVERIFY(ban.banned);
    QVERIFY(!page->banOpen());
    QCOMPARE(page->banNote(), QString());
    QCOMPARE(reportValue(*page, id, ReportListModel::StatusRole), "resolved");
    // Queue has only the one report, and it is now resolved, so none is open.
    QCOMPARE(page->reportsTabLabel(), "Reports (0 open)");
}

static const TestClassRegistration<ModeratorPageTest> registration;

#include "ModeratorPageTest.moc"
