// The notices page: a moderator's reply reaches the reporter as a new notice, which turns to read
// where it stands when pressed; a mark the backend refuses leaves it new. On both backends (see
// CommunityFixture.h).

#include "CommunityFixture.h"
#include "NoticesPageModel.h"
#include "TestMain.h"

#include <QTest>

using namespace tavrel;
using namespace tavrel::test;

// Both tests build their scene with replyTwice: two moderator replies to Alice's report, with
// Alice signed in. Then they press a notice through NoticesPageModel's runOpen and check both the
// row's roles and readAt from the backend's listNotices. Row 0 carries the later reply, so rows
// are newest first. The refusal test changes the session after the page has loaded, so the page
// still lists Alice's notices while the backend acts for someone else or for no one.
class NoticesPageTest : public QObject {
    Q_OBJECT

private slots:
    void replyBecomesANoticeReadInPlace();
    void refusedMarkLeavesTheNoticeNew_data();
    void refusedMarkLeavesTheNoticeNew();
};

namespace {

// Alice reports Bob; Carol, the moderator, answers twice; Alice is signed in at the end.
void replyTwice(CommunityFixture& client) {
    const QString bob = client.signUp("Bob");
    client.signUp("Alice");
    ReportRequest request{"Bob keeps posting spam links.", bob, std::nullopt, std::nullopt};
    runTask(client.backend().report(std::move(request)));
    client.signUp("Carol");
    client.makeModerator("Carol");
    // The only report, listed as Carol now that she is the moderator.
    const QString report = runTask(client.backend().listReports()).first().id;
    runTask(client.backend().replyToReport(report, "We are looking into it."));
    runTask(client.backend().replyToReport(report, "Bob's links are gone."));
    client.signIn("Alice");
}

// Reads one role of one row as text; an empty QVariant reads as an empty string.
QString value(NoticesPageModel& page, int row, int role) {
    return page.notices()->data(page.notices()->index(row), role).toString();
}

} // namespace

void NoticesPageTest::replyBecomesANoticeReadInPlace() {
    CommunityFixture client;
    client.signUp("Dana");
    // Before any reply Dana has no notices, so the page is empty.
    QVERIFY(client.page<NoticesPageModel>()->empty());

    replyTwice(client);
    auto page = client.page<NoticesPageModel>();
    QCOMPARE(page->notices()->rowCount(), 2);
    QCOMPARE(value(*page, 0, NoticeListModel::BodyRole), "Bob's links are gone.");
    QVERIFY(value(*page, 1, NoticeListModel::StateLineRole).startsWith("New · "));

    const QString older = value(*page, 1, NoticeListModel::IdRole);
    // Opening the older notice must not move it: the row count and the id at row 1 stay the same,
    // and only that row's state line and UnreadRole change, while row 0 stays unread.
    runTask(page->runOpen(older));
    QCOMPARE(page->notices()->rowCount(), 2);
    QCOMPARE(value(*page, 1, NoticeListModel::IdRole), older);
    QVERIFY(value(*page, 1, NoticeListModel::StateLineRole).startsWith("Read · "));
    QCOMPARE(page->notices()->data(page->notices()->index(1), NoticeListModel::UnreadRole), false);
    QCOMPARE(page->notices()->data(page->notices()->index(0), NoticeListModel::UnreadRole), true);
    // The backend's list is read in the same order as the page, so index 1 is the notice just
    // opened.
    QVERIFY(runTask(client.backend().listNotices()).at(1).readAt.has_value());
    QCOMPARE(page->errorText(), QString());
}

void NoticesPageTest::refusedMarkLeavesTheNoticeNew_data() {
    QTest::addColumn<QString>("then");
    QTest::newRow("someone else signs in") << "Bob";
    QTest::newRow("Alice signs out") << QString();
}

// The page still shows Alice's notices when the session changes under it.
void NoticesPageTest::refusedMarkLeavesTheNoticeNew() {
    QFETCH(QString, then);
    // Only the hosted run with another person signed in is skipped; the sign-out row still runs on
    // both backends.
    if (CommunityFixture::hosted() && !then.isEmpty())
        QSKIP("The hosted backend's row rules skip another person's notice without a refusal, so the "
              "page cannot tell that nothing was marked.");
    CommunityFixture client;
    replyTwice(client);
    auto page = client.page<NoticesPageModel>();
    const QString id = value(*page, 0, NoticeListModel::IdRole);
    if (then.isEmpty())
        client.signOut();
    else
        client.signIn(then);
    // The mark is refused or does nothing, and either way the page keeps the notice new and shows
    // no error text.
    runTask(page->runOpen(id));
    QVERIFY(value(*page, 0, NoticeListModel::StateLineRole).startsWith("New · "));
    QCOMPARE(page->errorText(), QString());
    // Alice signs in again to read her own notices, whose readAt must still be empty.
    client.signIn("Alice");
    QVERIFY(!runTask(client.backend().listNotices()).first().readAt.has_value());
}

static const TestClassRegistration<NoticesPageTest> registration;

#include "NoticesPageTest.moc"
