// The community pages in the real program, headless, inside the signed-in layout: a person posts
// feedback and votes; as the moderator (every preview account is one) they set a status, merge a
// duplicate, answer a report with a reply and a ban, and read the reply in their notices. A person
// who is not the moderator is told what the moderator page is for.

#include "AppDriver.h"
#include "AppSteps.h"

#include <QJsonDocument>
#include <QJsonObject>
#include <QSqlDatabase>
#include <QSqlQuery>
#include <QTemporaryDir>
#include <QTest>

using namespace tavrel::test;

// Qt Test case that drives the built program as a separate process through AppDriver, naming each
// item by its object name or a slash-separated path such as "feedbackCard-0/upvote", and asserting
// on what it shows.
class CommunityEndToEndTest : public QObject {
    Q_OBJECT

    static QString program() { return QStringLiteral(TAVREL_APP_PROGRAM); }

    // Index is the card's place in the board's current order, so index 0 is whichever note the
    // active sort puts on top, not the first one posted.
    static QString cardTitle(AppDriver& app, int index) {
        return app.text(QStringLiteral("feedbackCard-%1/feedbackCardTitle").arg(index));
    }

private slots:
    // One program on a fresh data folder carries the whole flow, so later checks rest on earlier
    // ones: the report must exist before the desk is opened, and the reply must be sent before the
    // notices are read.
    void feedbackVotesAndTheModeratorsDesk() {
        QTemporaryDir data;
        AppDriver app(program(), data.path());
        // On a failed start the program's own output becomes the failure message.
        QVERIFY2(app.start({QStringLiteral("--open"), QStringLiteral("/signup")}), qPrintable(app.output()));
        QVERIFY2(steps::signUp(app, QStringLiteral("Zoë Ward"), QStringLiteral("zoe@example.com")),
                 qPrintable(app.output()));

        // The board opens inside the layout, from the account menu.
        QVERIFY(steps::chooseAccountEntry(app, QStringLiteral("Send feedback")));
        // The board is checked as part of the signed-in layout: the route changes while the server
        // rail stays visible around it.
        QVERIFY(app.waitForVisible(QStringLiteral("feedbackBoard")));
        QCOMPARE(app.route(), QStringLiteral("/feedback"));
        QVERIFY(app.visible(QStringLiteral("serverRail")));
        QVERIFY(app.visible(QStringLiteral("feedbackBack")));
        // The empty notice shows only while no note has been posted.
        QVERIFY(app.visible(QStringLiteral("feedbackEmpty")));

        QVERIFY(steps::postFeedback(app, QStringLiteral("Dark rail"),
                                    QStringLiteral("The server rail could follow the dark appearance."), 1));
        // After a post the empty notice goes and the title field reads empty again, so the form is
        // reset for the next note.
        QVERIFY(!app.visible(QStringLiteral("feedbackEmpty")));
        QCOMPARE(app.text(QStringLiteral("feedbackTitle")), QString());
        QVERIFY(steps::postFeedback(app, QStringLiteral("Dark server rail"),
                                    QStringLiteral("Please give the server rail a dark look as well."), 2));
        // With no votes both notes score 0, and the newer one, posted second, comes first.
        QVERIFY(
            AppDriver::waitUntil([&] { return cardTitle(app, 0) == QStringLiteral("Dark server rail"); }));

        // An up vote lifts the older note to the top; pressing it again takes the vote back, and the
        // newer note leads again.
        QVERIFY(app.click(QStringLiteral("feedbackCard-1/upvote")));
        // "Dark rail" was card 1; one up vote gives it score 1 and moves it to index 0.
        QVERIFY(AppDriver::waitUntil([&] { return cardTitle(app, 0) == QStringLiteral("Dark rail"); }));
        QCOMPARE(app.text(QStringLiteral("feedbackCard-0/feedbackScore")), QStringLiteral("1"));
        // The same card is now at index 0, and pressing its up vote again takes the vote back.
        QVERIFY(app.click(QStringLiteral("feedbackCard-0/upvote")));
        QVERIFY(
            AppDriver::waitUntil([&] { return cardTitle(app, 0) == QStringLiteral("Dark server rail"); }));
        // The retracted note drops to index 1 with its score back at "0".
        QCOMPARE(app.text(QStringLiteral("feedbackCard-1/feedbackScore")), QStringLiteral("0"));
        // A fresh vote puts "Dark rail" on top again for the moderator steps that follow.
        QVERIFY(app.click(QStringLiteral("feedbackCard-1/upvote")));
        QVERIFY(AppDriver::waitUntil([&] { return cardTitle(app, 0) == QStringLiteral("Dark rail"); }));
        // "New" ignores votes and puts the newer note first; "Top" then restores the voted order.
        QVERIFY(app.click(QStringLiteral("sort-new")));
        QVERIFY(
            AppDriver::waitUntil([&] { return cardTitle(app, 0) == QStringLiteral("Dark server rail"); }));
        QVERIFY(app.click(QStringLiteral("sort-top")));
        QVERIFY(AppDriver::waitUntil([&] { return cardTitle(app, 0) == QStringLiteral("Dark rail"); }));

        // The moderator plans the first note and merges the second into it.
        QVERIFY(!app.visible(QStringLiteral("feedbackCard-0/feedbackStatus")));
        // A note shows no status until one is set; the status and duplicate choices appear only in
        // edit mode.
        QVERIFY(app.click(QStringLiteral("feedbackCard-0/editFeedback")));
        QVERIFY(app.waitForVisible(QStringLiteral("feedbackCard-0/editStatus")));
        QVERIFY(app.click(QStringLiteral("feedbackCard-0/editStatus")));
        // Popup entries are named "choice:" followed by their label.
        QVERIFY(app.waitForVisible(QStringLiteral("choice:Planned")));
        QVERIFY(app.click(QStringLiteral("choice:Planned")));
        QVERIFY(app.click(QStringLiteral("feedbackCard-0/saveFeedback")));
        QVERIFY(app.waitForVisible(QStringLiteral("feedbackCard-0/feedbackStatus")));
        QCOMPARE(app.text(QStringLiteral("feedbackCard-0/feedbackStatus")), QStringLiteral("Planned"));
        // Saving leaves edit mode, so the save button is gone.
        QVERIFY(!app.visible(QStringLiteral("feedbackCard-0/saveFeedback")));

        QVERIFY(app.click(QStringLiteral("feedbackCard-1/editFeedback")));
        QVERIFY(app.waitForVisible(QStringLiteral("feedbackCard-1/editDuplicate")));
        QVERIFY(app.click(QStringLiteral("feedbackCard-1/editDuplicate")));
        // The duplicate choice names its target by that note's title.
        QVERIFY(app.waitForVisible(QStringLiteral("choice:Duplicate of Dark rail")));
        QVERIFY(app.click(QStringLiteral("choice:Duplicate of Dark rail")));
        QVERIFY(app.click(QStringLiteral("feedbackCard-1/saveFeedback")));
        // The merged card is waited out through find() reporting it missing, not merely hidden.
        QVERIFY(AppDriver::waitUntil(
            [&] { return !app.find(QStringLiteral("feedbackCard-1")).value("found").toBool(); }));
        // Only the target remains, with its Planned status kept.
        QCOMPARE(cardTitle(app, 0), QStringLiteral("Dark rail"));
        QCOMPARE(app.text(QStringLiteral("feedbackCard-0/feedbackStatus")), QStringLiteral("Planned"));

        // Back in the chat, the person reports a member of the sample server.
        QVERIFY(app.click(QStringLiteral("feedbackBack")));
        QVERIFY(app.waitForVisible(QStringLiteral("channelHeader")));
        // The reported member belongs to the sample server, which the desk headline later names as
        // The Grove.
        QVERIFY(steps::reportMember(app, QStringLiteral("Ivy Marsh"),
                                    QStringLiteral("Ivy keeps posting links to a betting site.")));

        // The moderator's desk lists the report.
        QVERIFY(steps::chooseAccountEntry(app, QStringLiteral("Moderator")));
        QVERIFY(app.waitForVisible(QStringLiteral("reportCard-0")));
        QCOMPARE(app.route(), QStringLiteral("/admin"));
        QVERIFY(!app.visible(QStringLiteral("moderatorOnly")));
        // One open report, and a feedback count of 1 because the merged duplicate is not counted.
        QCOMPARE(app.text(QStringLiteral("reportsTab")), QStringLiteral("Reports (1 open)"));
        QCOMPARE(app.text(QStringLiteral("feedbackTab")), QStringLiteral("Feedback (1)"));
        // The headline is rich text, so the names arrive wrapped in bold tags.
        QCOMPARE(app.text(QStringLiteral("reportCard-0/reportHeadline")),
                 QStringLiteral("<b>Zoë Ward</b> reported <b>Ivy Marsh</b> in The Grove."));

        // A reply, which reaches the reporter as a notice.
        QVERIFY(
            app.type(QStringLiteral("reportCard-0/reportReply"), QStringLiteral("Thanks, we are on it.")));
        QVERIFY(app.click(QStringLiteral("reportCard-0/sendReply")));
        QVERIFY(app.waitForVisible(QStringLiteral("reportCard-0/reportReplyLine")));
        // Only the part after the " · " separator is compared; what comes before it is not fixed
        // by this test.
        QVERIFY(app.text(QStringLiteral("reportCard-0/reportReplyLine"))
                    .endsWith(QStringLiteral(" · Thanks, we are on it.")));
        // The reply field is emptied once the reply is sent.
        QCOMPARE(app.text(QStringLiteral("reportCard-0/reportReply")), QString());

        // A ban: a note too short is refused where the form is; a good one bans and resolves.
        QVERIFY(app.click(QStringLiteral("reportCard-0/banFromReport")));
        QVERIFY(app.waitForVisible(QStringLiteral("banForm")));
        // "Spam link" is 9 characters, one short of the 10 the form requires.
        QVERIFY(app.type(QStringLiteral("banNote"), QStringLiteral("Spam link")));
        QVERIFY(app.click(QStringLiteral("confirmBan")));
        QVERIFY(AppDriver::waitUntil([&] {
            return app.text(QStringLiteral("banError")) ==
                   QStringLiteral("A ban note needs at least 10 characters.");
        }));
        // A refused ban leaves the report open and the count unchanged.
        QCOMPARE(app.text(QStringLiteral("reportsTab")), QStringLiteral("Reports (1 open)"));
        QVERIFY(
            app.type(QStringLiteral("banNote"), QStringLiteral("Posts scam links in every channel."), true));
        QVERIFY(app.click(QStringLiteral("confirmBan")));
        // A good note closes the ban form, and the open count falls to 0.
        QVERIFY(AppDriver::waitUntil([&] { return !app.visible(QStringLiteral("banForm")); }));
        QVERIFY(AppDriver::waitUntil(
            [&] { return app.text(QStringLiteral("reportsTab")) == QStringLiteral("Reports (0 open)"); }));
        // The status is read through its displayText property rather than through text().
        QCOMPARE(app.property(QStringLiteral("reportCard-0/reportStatus"), QStringLiteral("displayText"))
                     .toString(),
                 QStringLiteral("Resolved"));
        // The ban note is stored as the report's notes.
        QCOMPARE(app.text(QStringLiteral("reportCard-0/reportNotes")),
                 QStringLiteral("Posts scam links in every channel."));

        // The feedback tab reads the board without the merged note.
        QVERIFY(app.click(QStringLiteral("feedbackTab")));
        QVERIFY(app.waitForVisible(QStringLiteral("moderatorFeedbackList")));
        // Switching to the feedback tab swaps the report list out.
        QVERIFY(!app.visible(QStringLiteral("reportList")));

        // The reply waits in the notices as new; opening it reads it.
        QVERIFY(steps::chooseAccountEntry(app, QStringLiteral("Notices")));
        QVERIFY(app.waitForVisible(QStringLiteral("notice-0")));
        QCOMPARE(app.route(), QStringLiteral("/notices"));
        // A notice starts as "New · " and becomes "Read · " once it is clicked open.
        QVERIFY(app.text(QStringLiteral("notice-0/noticeState")).startsWith(QStringLiteral("New · ")));
        QVERIFY(app.click(QStringLiteral("notice-0")));
        QVERIFY(AppDriver::waitUntil([&] {
            return app.text(QStringLiteral("notice-0/noticeState")).startsWith(QStringLiteral("Read · "));
        }));
        QVERIFY(app.click(QStringLiteral("noticesBack")));
        QVERIFY(app.waitForVisible(QStringLiteral("channelHeader")));
        // A clean quit must end the program with exit code 0.
        QCOMPARE(app.quit(), 0);
    }

    // Two runs on one data folder: the first creates the account, the stored flag is then flipped
    // while no program is running, and the second opens straight at /admin as an ordinary person.
    void theModeratorPageExplainsItselfToOthers() {
        QTemporaryDir data;
        {
            // The scope makes the program quit before its database file is edited.
            AppDriver app(program(), data.path());
            QVERIFY2(app.start({QStringLiteral("--open"), QStringLiteral("/signup")}),
                     qPrintable(app.output()));
            QVERIFY(steps::signUp(app, QStringLiteral("Ada Stone"), QStringLiteral("ada@example.com")));
            QCOMPARE(app.quit(), 0);
        }
        // Every preview account is the moderator; this one is made an ordinary person in the stored
        // document while the program is closed.
        {
            // A named connection keeps the edit apart from any default connection, and it is
            // removed only after this scope has destroyed every object that used it, as
            // QSqlDatabase requires.
            QSqlDatabase database =
                QSqlDatabase::addDatabase(QStringLiteral("QSQLITE"), QStringLiteral("demote"));
            database.setDatabaseName(data.filePath(QStringLiteral("tavrelchat.sqlite")));
            QVERIFY(database.open());
            QSqlQuery query(database);
            // The preview account state lives as one JSON text in the kv table under this key.
            QVERIFY(query.exec(QStringLiteral("SELECT value FROM kv WHERE key = 'tavrelchat.preview.v1'")));
            QVERIFY(query.next());
            QString document = query.value(0).toString();
            // Checking that the flag is present first ensures the replace below actually changes
            // something.
            QVERIFY(document.contains(QStringLiteral("\"isPlatformAdmin\":true")));
            document.replace(QStringLiteral("\"isPlatformAdmin\":true"),
                             QStringLiteral("\"isPlatformAdmin\":false"));
            QVERIFY(
                query.prepare(QStringLiteral("UPDATE kv SET value = ? WHERE key = 'tavrelchat.preview.v1'")));
            // The document is bound as a value, so its quotes need no escaping in the SQL.
            query.addBindValue(document);
            QVERIFY(query.exec());
            // The query is finished so that closing the connection does not leave an active
            // statement behind.
            query.finish();
            database.close();
        }
        QSqlDatabase::removeDatabase(QStringLiteral("demote"));

        AppDriver app(program(), data.path());
        QVERIFY2(app.start({QStringLiteral("--open"), QStringLiteral("/admin")}), qPrintable(app.output()));
        // The explanation appears inside the layout, since the server rail still shows.
        QVERIFY(app.waitForVisible(QStringLiteral("moderatorOnly")));
        QVERIFY(app.visible(QStringLiteral("serverRail")));
        QCOMPARE(app.text(QStringLiteral("moderatorOnlyHeading")), QStringLiteral("Moderator tools"));
        QCOMPARE(app.text(QStringLiteral("moderatorOnlyText")),
                 QStringLiteral(
                     "This page is for the TavrelChat moderator. After you connect Supabase, the README "
                     "has one SQL statement that gives your account access."));
        QVERIFY(!app.visible(QStringLiteral("reportList")));
        // Neither the report list nor the tabs are built for a non-moderator.
        QVERIFY(!app.visible(QStringLiteral("reportsTab")));

        // Nor does the account menu offer the page.
        QVERIFY(app.click(QStringLiteral("accountMenuButton")));
        // Waiting for "Log out" proves the menu has opened, so the missing "Moderator" entry means
        // it is absent, not still loading.
        QVERIFY(app.waitForVisible(QStringLiteral("menuEntry:Log out")));
        QVERIFY(!app.visible(QStringLiteral("menuEntry:Moderator")));
        QCOMPARE(app.quit(), 0);
    }
};

// The test binary needs no GUI of its own, since the program under test runs as a separate
// process.
QTEST_GUILESS_MAIN(CommunityEndToEndTest)
#include "tst_community_e2e.moc"
