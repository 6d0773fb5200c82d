// The report and ban dialogs: titles, the note rules checked before sending, refusals from the
// backend that keep the text, and what each announces on success.

#include "BanDialogModel.h"
#include "DialogsFixture.h"
#include "ReportDialogModel.h"

using namespace tavrel;
using namespace tavrel::test;

class ReportBanTest : public QObject {
    Q_OBJECT

private slots:
    // Reason and ids are set before load(), and the title passes through unchanged. The
    // description is fixed text that the test compares exactly.
    void reportsAPerson() {
        DialogsFixture f;
        f.ownerAndMember();
        auto model = f.make<ReportDialogModel>();
        model->setTitle(QStringLiteral("Report Bo"));
        model->setTargetUserId(f.member);
        model->setServerId(f.server.id);
        model->load();
        QCOMPARE(model->title(), QStringLiteral("Report Bo"));
        QCOMPARE(model->description(), QStringLiteral("Say what happened. Reports are not read instantly."));
        QStringList labels{model->submitLabel()};
        // The list starts with the idle label and gains one entry on each workingChanged. The
        // three expected entries show the label turning to "Sending…" when the send starts and
        // back when it ends; an extra workingChanged would add a fourth entry and fail the
        // compare.
        connect(model.get(), &DialogModel::workingChanged, this, [&] { labels << model->submitLabel(); });

        // The spies are created after load(), so they count only what submit() causes.
        Announcements said(*model);
        model->setReason(QStringLiteral("Keeps posting spam links"));
        QVERIFY(model->submit());
        // settled() polls until the model stops working and has announced something or shown an
        // error. It returns false if that does not happen within qWaitFor's timeout.
        QVERIFY(settled(*model, said));
        QCOMPARE(labels, (QStringList{"Send report", "Sending…", "Send report"}));
        QCOMPARE(said.lastNotice(),
                 QStringLiteral("Report sent. It waits in the queue until the moderator reviews it."));
        QCOMPARE(said.finished.size(), 1);
        // Each fixture uses a fresh data folder, so the one stored report is the one just sent.
        const Report report = runTask(f.preview.b().listReports()).first();
        QCOMPARE(report.reason, QStringLiteral("Keeps posting spam links"));
        QCOMPARE(report.targetUserId, std::optional<QString>(f.member));
        QCOMPARE(report.serverId, std::optional<QString>(f.server.id));
        // No message was set on the model, so the report points only at a person on a server.
        QCOMPARE(report.targetMessageId, std::nullopt);

        // The next opening starts empty.
        model->load();
        QVERIFY(model->reason().isEmpty());
    }

    // The rows cover four refusals. Empty text gives only the field hint. In "   rude   " the
    // spaces bring the length to 10, yet it is refused, so the count is taken after trimming
    // ("rude" is 4). 1001 is one over the limit. "oneself" targets the signed-in owner.
    void aRefusedReportKeepsTheText_data() {
        QTest::addColumn<bool>("self");
        QTest::addColumn<QString>("typed");
        QTest::addColumn<QString>("hint");
        QTest::addColumn<QString>("error");
        QTest::newRow("empty") << false << ""
                               << "Fill in this field."
                               << "";
        QTest::newRow("short") << false << "   rude   "
                               << ""
                               << "A report needs at least 10 characters.";
        QTest::newRow("long") << false << QString(1001, QLatin1Char('x')) << ""
                              << "A report can be up to 1,000 characters.";
        QTest::newRow("oneself") << true << "I reported myself by mistake"
                                 << ""
                                 << "You cannot report yourself.";
    }

    void aRefusedReportKeepsTheText() {
        QFETCH(bool, self);
        QFETCH(QString, typed);
        QFETCH(QString, hint);
        QFETCH(QString, error);
        DialogsFixture f;
        f.ownerAndMember();
        auto model = f.make<ReportDialogModel>();
        model->setTargetUserId(self ? f.owner : f.member);
        model->load();
        Announcements said(*model);
        model->setReason(typed);
        model->submit();
        // A refusal can come back from the backend after submit() returns, so the test waits for
        // work to stop. errorText is then also polled.
        QTRY_VERIFY(!model->working());
        QCOMPARE(model->fieldHint(), hint);
        QTRY_COMPARE(model->errorText(), error);
        // The text comes back exactly as typed, spaces and overlength included.
        QCOMPARE(model->reason(), typed);
        QVERIFY(said.finished.isEmpty() && said.notices.isEmpty());
        // Nothing reached storage, whether the dialog or the backend refused it.
        QVERIFY(runTask(f.preview.b().listReports()).isEmpty());
    }

    void bansAMember() {
        DialogsFixture f;
        f.ownerAndMember();
        auto model = f.make<BanDialogModel>();
        model->setServerId(f.server.id);
        model->setUserId(f.member);
        model->setDisplayName(QStringLiteral("Bo"));
        model->load();
        // The title is built from the display name; the description does not mention the person.
        QCOMPARE(model->title(), QStringLiteral("Ban Bo?"));
        QCOMPARE(model->description(),
                 QStringLiteral("They will be removed from this server and cannot rejoin "
                                "with the invite code until you unban them."));

        Announcements said(*model);
        // The note has spaces at both ends. The stored reason has them trimmed, and after success
        // the dialog's note is cleared.
        model->setNote(QStringLiteral("   Spam in every channel  "));
        QVERIFY(model->submit());
        QTRY_COMPARE(said.lastNotice(), QStringLiteral("Bo is banned from Book Club."));
        QCOMPARE(said.finished.size(), 1);
        // One refreshMembers, because Bo leaves the member list.
        QCOMPARE(said.members.size(), 1);
        QVERIFY(model->note().isEmpty());
        const QList<ServerBan> bans = runTask(f.preview.b().listBans(f.server.id));
        QCOMPARE(bans.size(), 1);
        QCOMPARE(bans.first().reason, QStringLiteral("Spam in every channel"));
        // Only Ada is left on the server.
        QCOMPARE(runTask(f.preview.b().listMembers(f.server.id)).size(), 1);
    }

    // Unlike a report, an empty ban note has no separate hint row: it gets the same length error
    // as "rude" (4 characters). A note of 1001 characters is one over the limit.
    void aRefusedBanKeepsTheNote_data() {
        QTest::addColumn<bool>("self");
        QTest::addColumn<QString>("typed");
        QTest::addColumn<QString>("error");
        QTest::newRow("empty") << false << ""
                               << "A ban note needs at least 10 characters.";
        QTest::newRow("short") << false << "rude"
                               << "A ban note needs at least 10 characters.";
        QTest::newRow("long") << false << QString(1001, QLatin1Char('x'))
                              << "A ban note can be up to 1,000 characters.";
        QTest::newRow("oneself") << true << "Testing what happens"
                                 << "You cannot ban yourself.";
    }

    void aRefusedBanKeepsTheNote() {
        QFETCH(bool, self);
        QFETCH(QString, typed);
        QFETCH(QString, error);
        DialogsFixture f;
        f.ownerAndMember();
        auto model = f.make<BanDialogModel>();
        model->setServerId(f.server.id);
        model->setUserId(self ? f.owner : f.member);
        model->load();
        Announcements said(*model);
        model->setNote(typed);
        model->submit();
        // Only the error is polled here; whether the dialog is still working is not checked.
        QTRY_COMPARE(model->errorText(), error);
        QCOMPARE(model->note(), typed);
        QVERIFY(said.finished.isEmpty() && said.notices.isEmpty());
        QVERIFY(runTask(f.preview.b().listBans(f.server.id)).isEmpty());
    }

    // No one is signed up in this fixture and no server or person is set. The title falls back
    // when there is no display name.
    void withoutANameItSaysThisPerson() {
        DialogsFixture f;
        auto model = f.make<BanDialogModel>();
        QCOMPARE(model->title(), QStringLiteral("Ban this person?"));
        // Without a server or a person nothing is sent.
        model->setNote(QStringLiteral("A long enough note"));
        // submit() returns false without starting anything, and no error text is set.
        QVERIFY(!model->submit());
        QVERIFY(model->errorText().isEmpty());
    }
};

// This file-scope static is built before main runs; it is how this file hands ReportBanTest to the
// shared test support.
static const tavrel::test::TestClassRegistration<ReportBanTest> registration;

#include "ReportBanTest.moc"
