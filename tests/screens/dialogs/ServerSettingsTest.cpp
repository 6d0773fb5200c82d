// The server settings: what the owner and a member see, the copied-code label on a controllable
// clock, invites with a lifetime and a limit, revoking, bans, renaming and deleting the server.

#include "DialogsFixture.h"
#include "DisplayHelpers.h"
#include "RecordListModel.h"
#include "Router.h"
#include "ServerSettingsModel.h"
#include "Time.h"

#include <QClipboard>
#include <QGuiApplication>

using namespace tavrel;
using namespace tavrel::test;

namespace {

// The server id is set before load so the load reads the right server; if loaded never turns true
// within qWaitFor's timeout a null pointer comes back, which callers check with QVERIFY instead of
// using a half-loaded model.
std::unique_ptr<ServerSettingsModel> openSettings(DialogsFixture& f) {
    auto model = f.make<ServerSettingsModel>();
    model->setServerId(f.server.id);
    model->load();
    if (!QTest::qWaitFor([&] { return model->loaded(); }))
        return nullptr;
    return model;
}

// Collects one field from every row as text, in row order; a row without the field contributes an
// empty string.
QStringList column(const RecordListModel& list, const QString& field) {
    QStringList values;
    for (const QVariantMap& row : list.rows())
        values << row.value(field).toString();
    return values;
}

// Reads the application clipboard, which needs the QGuiApplication that the test runner creates.
QString clipboardText() {
    return QGuiApplication::clipboard()->text();
}

} // namespace

class ServerSettingsTest : public QObject {
    Q_OBJECT

private slots:
    // The owner sees code, copy label, lifetime picker and invite list; a member who opens the
    // same server gets only the name and empty lists.
    void theOwnerSeesEverythingAMemberOnlyTheName() {
        DialogsFixture f;
        f.ownerAndMember();
        // A seven-day invite limited to three uses is made before opening, so the list has an
        // entry besides the server's own code.
        runTask(f.preview.b().createInvite(f.server.id, QStringLiteral("7d"), 3));

        auto owned = openSettings(f);
        QVERIFY(owned);
        QCOMPARE(owned->title(), QStringLiteral("Book Club"));
        QCOMPARE(owned->description(), QStringLiteral("You own this server."));
        QVERIFY(owned->isOwner());
        QCOMPARE(owned->serverName(), QStringLiteral("Book Club"));
        QCOMPARE(owned->inviteCode(), f.server.inviteCode);
        QCOMPARE(owned->copyLabel(), QStringLiteral("Copy code"));
        // The picker still starts on one day, whatever lifetime the existing invite used.
        QCOMPARE(owned->expiryId(), QStringLiteral("1d"));
        // The server's own code stands above the list and is not repeated in it.
        QTRY_COMPARE(owned->inviteList().count(), 1);
        QVERIFY(owned->inviteList().at(0).value(QStringLiteral("code")).toString() != f.server.inviteCode);

        // The same fixture switches to the member account, and the dialog is opened afresh for it.
        f.signIn(QStringLiteral("Bo"));
        auto shared = openSettings(f);
        QVERIFY(shared);
        QCOMPARE(shared->title(), QStringLiteral("Book Club"));
        QCOMPARE(shared->description(), QStringLiteral("You are a member of this server."));
        QVERIFY(!shared->isOwner());
        QCOMPARE(shared->inviteList().count(), 0);
        QCOMPARE(shared->banList().count(), 0);
        QVERIFY(shared->errorText().isEmpty());
    }

    // Needs no loaded server: the choices are fixed and read straight from a fresh model.
    void offersTheLifetimesInOrder() {
        DialogsFixture f;
        auto model = f.make<ServerSettingsModel>();
        QStringList labels;
        for (const QVariant& choice : model->expiryChoices())
            labels << choice.toMap().value(QStringLiteral("label")).toString();
        QCOMPARE(labels,
                 (QStringList{"Expires: 30 minutes", "Expires: 1 hour", "Expires: 6 hours",
                              "Expires: 12 hours", "Expires: 1 day", "Expires: 7 days", "Expires: Never"}));
        // Index 4 counts from zero and lands on the fifth label, one day, matching the "1d" the
        // owner test sees.
        QCOMPARE(model->expiryIndex(), 4);
    }

    // The fixture's scheduler is a controllable clock, so advanceMs moves time without real
    // waiting.
    void copyShowsCopiedForOneAndAHalfSeconds() {
        DialogsFixture f;
        f.ownerAndMember();
        auto model = openSettings(f);
        QVERIFY(model);
        // Clearing first makes the next comparison prove that copyCode wrote the clipboard.
        QGuiApplication::clipboard()->clear();

        model->copyCode();
        QCOMPARE(clipboardText(), f.server.inviteCode);
        QCOMPARE(model->copyLabel(), QStringLiteral("Copied"));
        // At 1000 ms the first copy's label would still have 500 ms to go.
        f.scheduler.advanceMs(1000);
        // Copying again starts the 1.5 seconds afresh.
        model->copyCode();
        // Counting from the second copy, 1499 ms leaves the label on Copied; had the first copy's
        // timer kept running it would have reverted 500 ms in.
        f.scheduler.advanceMs(1499);
        QCOMPARE(model->copyLabel(), QStringLiteral("Copied"));
        // The last millisecond reaches exactly 1500 ms after the second copy, and the label
        // reverts.
        f.scheduler.advanceMs(1);
        QCOMPARE(model->copyLabel(), QStringLiteral("Copy code"));
    }

    // Blank, spaces-only, wordy, infinite and not-a-number text give no limit; numbers are
    // trimmed, a fraction is cut toward zero (2.9 gives 2), an exponent is expanded (1e2 gives
    // 100), and zero stays a real zero rather than no limit.
    void maxUsesAreReadFromWhatWasTyped_data() {
        QTest::addColumn<QString>("typed");
        QTest::addColumn<std::optional<int>>("maximum");
        QTest::newRow("blank") << "" << std::optional<int>();
        QTest::newRow("spaces") << "   " << std::optional<int>();
        QTest::newRow("letters") << "five" << std::optional<int>();
        QTest::newRow("number") << "5" << std::optional<int>(5);
        QTest::newRow("number with spaces") << " 12 " << std::optional<int>(12);
        QTest::newRow("fraction") << "2.9" << std::optional<int>(2);
        QTest::newRow("exponent") << "1e2" << std::optional<int>(100);
        QTest::newRow("zero") << "0" << std::optional<int>(0);
        QTest::newRow("infinite") << "inf" << std::optional<int>();
        QTest::newRow("not a number") << "nan" << std::optional<int>();
    }

    // maxUsesFrom is static, so no fixture or model is needed.
    void maxUsesAreReadFromWhatWasTyped() {
        QFETCH(QString, typed);
        QFETCH(std::optional<int>, maximum);
        QCOMPARE(ServerSettingsModel::maxUsesFrom(typed), maximum);
    }

    // The detail reads "Does not expire" or "Expires" plus a short local time, then a middle dot
    // and the uses, written as used/maximum when a positive maximum is set and as a bare count
    // otherwise.
    void describesEachInvite_data() {
        QTest::addColumn<std::optional<QString>>("expiresAt");
        QTest::addColumn<std::optional<int>>("maxUses");
        QTest::addColumn<int>("uses");
        QTest::addColumn<QString>("detail");
        const QLocale english(QLocale::English, QLocale::UnitedStates);
        const QString at = QStringLiteral("2026-03-02T13:00:00.000Z");
        // The expected time is built with the same locale and the same conversion to local time,
        // so the row holds in any time zone.
        const QString local = english.toString(parseTimestamp(at)->toLocalTime(), QLocale::ShortFormat);
        QTest::newRow("never, unlimited")
            << std::optional<QString>() << std::optional<int>() << 0 << "Does not expire · 0 uses";
        QTest::newRow("used twice of five")
            << std::optional<QString>() << std::optional<int>(5) << 2 << "Does not expire · 2/5 uses";
        // A maximum of zero is written like no limit: three uses, not 3/0.
        QTest::newRow("maximum zero")
            << std::optional<QString>() << std::optional<int>(0) << 3 << "Does not expire · 3 uses";
        QTest::newRow("expiring") << std::optional<QString>(at) << std::optional<int>(2) << 1
                                  << "Expires " + local + " · 1/2 uses";
    }

    // The locale is passed explicitly here; elsewhere inviteDetail is called without one.
    void describesEachInvite() {
        QFETCH(std::optional<QString>, expiresAt);
        QFETCH(std::optional<int>, maxUses);
        QFETCH(int, uses);
        QFETCH(QString, detail);
        Invite invite;
        invite.code = QStringLiteral("ABCD2345");
        invite.expiresAt = expiresAt;
        invite.maxUses = maxUses;
        invite.useCount = uses;
        QCOMPARE(ServerSettingsModel::inviteDetail(invite, QLocale(QLocale::English, QLocale::UnitedStates)),
                 detail);
    }

    // The one-hour row expects an expiry one hour after the fixture clock's now and the one-day
    // row one day after it; typed letters give no limit, and "never" gives no expiry.
    void createsAnInviteWithALifetimeAndALimit_data() {
        QTest::addColumn<QString>("expiry");
        QTest::addColumn<QString>("typed");
        QTest::addColumn<std::optional<QString>>("expiresAt");
        QTest::addColumn<std::optional<int>>("maxUses");
        QTest::newRow("an hour, two uses")
            << "1h"
            << "2" << std::optional<QString>("2026-03-02T13:00:00.000Z") << std::optional<int>(2);
        QTest::newRow("a day, letters")
            << "1d"
            << "lots" << std::optional<QString>("2026-03-03T12:00:00.000Z") << std::optional<int>();
        QTest::newRow("never, blank") << "never"
                                      << "" << std::optional<QString>() << std::optional<int>();
    }

    // Creating an invite stores it, copies its code to the clipboard and announces exactly that
    // code.
    void createsAnInviteWithALifetimeAndALimit() {
        QFETCH(QString, expiry);
        QFETCH(QString, typed);
        QFETCH(std::optional<QString>, expiresAt);
        QFETCH(std::optional<int>, maxUses);
        DialogsFixture f;
        f.ownerAndMember();
        auto model = openSettings(f);
        QVERIFY(model);
        Announcements said(*model);
        model->setExpiryId(expiry);
        model->setMaxUsesText(typed);
        model->createInvite();
        QTRY_COMPARE(said.notices.size(), 1);

        const QList<Invite> stored = runTask(f.preview.b().listInvites(f.server.id));
        // The backend holds two invites, the server's own code and the new one, while the model's
        // list shows only the new one.
        QCOMPARE(stored.size(), 2);
        const Invite& made = stored.last();
        QCOMPARE(made.expiresAt, expiresAt);
        QCOMPARE(made.maxUses, maxUses);
        QCOMPARE(said.lastNotice(), QStringLiteral("Invite ") + made.code + QStringLiteral(" copied."));
        QCOMPARE(clipboardText(), made.code);
        QCOMPARE(column(model->inviteList(), QStringLiteral("code")), QStringList{made.code});
        QCOMPARE(column(model->inviteList(), QStringLiteral("detail")),
                 QStringList{ServerSettingsModel::inviteDetail(made)});
    }

    // Revoking removes the invite from the model's list and from the backend.
    void revokingTakesTheInviteAway() {
        DialogsFixture f;
        f.ownerAndMember();
        const Invite invite =
            runTask(f.preview.b().createInvite(f.server.id, QStringLiteral("never"), std::nullopt));
        auto model = openSettings(f);
        QVERIFY(model);
        QTRY_COMPARE(model->inviteList().count(), 1);
        model->revokeInvite(invite.id);
        QTRY_COMPARE(model->inviteList().count(), 0);
        // One invite remains in the backend: the server's own code, which the list never shows.
        QVERIFY(runTask(f.preview.b().listInvites(f.server.id)).size() == 1);
        QVERIFY(model->errorText().isEmpty());
    }

    // A new code replaces the server's code in the model and in the backend; the separate invite
    // list stays empty.
    void aNewCodeReplacesTheOldOne() {
        DialogsFixture f;
        f.ownerAndMember();
        auto model = openSettings(f);
        QVERIFY(model);
        Announcements said(*model);
        model->newCode();
        QTRY_COMPARE(said.lastNotice(),
                     QStringLiteral("New invite code ready. The old one no longer works."));
        QVERIFY(model->inviteCode() != f.server.inviteCode);
        QCOMPARE(runTask(f.preview.b().listServers()).last().inviteCode, model->inviteCode());
        QCOMPARE(model->inviteList().count(), 0);
    }

    void listsAndLiftsBans() {
        DialogsFixture f;
        f.ownerAndMember();
        // The ban, with its reason, is made on the backend before the dialog opens, so the loaded
        // list must already hold it.
        runTask(f.preview.b().banMember(f.server.id, f.member, QStringLiteral("Spam in every channel")));
        auto model = openSettings(f);
        QVERIFY(model);
        QTRY_COMPARE(model->banList().count(), 1);
        const QVariantMap row = model->banList().at(0);
        QCOMPARE(row.value(QStringLiteral("name")).toString(), QStringLiteral("Bo"));
        // The detail is the reason, a middle dot and the ban's time formatted from the backend's
        // own record.
        QCOMPARE(row.value(QStringLiteral("detail")).toString(),
                 QStringLiteral("Spam in every channel · ") +
                     formatTimestamp(runTask(f.preview.b().listBans(f.server.id)).first().createdAt));

        // Lifting the ban by member id empties both the model's list and the backend's.
        model->unban(f.member);
        QTRY_COMPARE(model->banList().count(), 0);
        QVERIFY(runTask(f.preview.b().listBans(f.server.id)).isEmpty());
    }

    // A padded name is trimmed and its inner spaces collapsed before saving; a one-letter name is
    // refused and the stored name stays.
    void savesTheNameOrKeepsWhatWasTyped_data() {
        QTest::addColumn<QString>("typed");
        QTest::addColumn<QString>("error");
        QTest::addColumn<QString>("stored");
        QTest::newRow("saved") << "  Reading   Room "
                               << ""
                               << "Reading Room";
        QTest::newRow("too short") << "R"
                                   << "Server names need 2 to 80 characters."
                                   << "Book Club";
    }

    void savesTheNameOrKeepsWhatWasTyped() {
        QFETCH(QString, typed);
        QFETCH(QString, error);
        QFETCH(QString, stored);
        DialogsFixture f;
        f.ownerAndMember();
        auto model = openSettings(f);
        QVERIFY(model);
        Announcements said(*model);
        model->setServerName(typed);
        model->saveName();
        // Either a notice or an error ends the save, so the wait accepts whichever comes first.
        QTRY_VERIFY(!said.notices.isEmpty() || !model->errorText().isEmpty());
        QCOMPARE(model->errorText(), error);
        QCOMPARE(runTask(f.preview.b().listServers()).last().name, stored);
        // On success the field and title take the cleaned name and the server list is announced
        // once; on refusal the field keeps the typed text and no server list is announced.
        if (error.isEmpty()) {
            QCOMPARE(said.lastNotice(), QStringLiteral("Server name saved."));
            QCOMPARE(model->serverName(), stored);
            QCOMPARE(model->title(), stored);
            QCOMPARE(said.servers.size(), 1);
        } else {
            QCOMPARE(model->serverName(), typed);
            QCOMPARE(said.servers.size(), 0);
        }
    }

    void deletesTheServerAfterItsQuestion() {
        DialogsFixture f;
        f.ownerAndMember();
        // The router is put on this server's page first, so the test can see deletion send it back
        // to the root.
        f.router->push(QStringLiteral("/s/") + f.server.id);
        auto model = openSettings(f);
        QVERIFY(model);
        QCOMPARE(model->deleteQuestion(),
                 QStringLiteral("Delete Book Club? Messages in it will be removed."));
        Announcements said(*model);
        model->deleteServer();
        QTRY_COMPARE(said.lastNotice(), QStringLiteral("Server deleted."));
        // Deleting announces finished once and the server list once, and leaves one server in the
        // backend.
        QCOMPARE(said.finished.size(), 1);
        QCOMPARE(said.servers.size(), 1);
        QCOMPARE(f.router->path(), QStringLiteral("/"));
        QCOMPARE(runTask(f.preview.b().listServers()).size(), 1);
    }

    // The create action fails against a server that no longer exists; the error line says so and
    // the typed limit survives.
    void aFailedActionShowsInTheErrorLine() {
        DialogsFixture f;
        f.ownerAndMember();
        auto model = openSettings(f);
        QVERIFY(model);
        // The server goes away behind the dialog's back.
        runTask(f.preview.b().deleteServer(f.server.id));
        Announcements said(*model);
        model->setMaxUsesText(QStringLiteral("4"));
        model->createInvite();
        QTRY_COMPARE(model->errorText(), QStringLiteral("That server is gone."));
        QCOMPARE(model->maxUsesText(), QStringLiteral("4"));
        // A failed create announces nothing and adds nothing to the list.
        QVERIFY(said.notices.isEmpty());
        QCOMPARE(model->inviteList().count(), 0);
    }
};

// A static registration object for this class; the dialogs runner lists ServerSettingsTest by
// name.
static const tavrel::test::TestClassRegistration<ServerSettingsTest> registration;

#include "ServerSettingsTest.moc"
