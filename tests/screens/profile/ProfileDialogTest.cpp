// The profile dialog on the real preview backend: saving the name, a photo and removing it, the
// copy fields with "Copied" for 1.5 seconds and "Hidden", the account-id hint, the preferences and
// unblocking.

#include "../LayoutFixture.h"
#include "ProfileDialogModel.h"
#include "TestMain.h"

#include <QBuffer>
#include <QClipboard>
#include <QGuiApplication>
#include <QImage>
#include <QTemporaryDir>
#include <QTest>

using namespace tavrel;
using namespace tavrel::test;

namespace {

// A fixed account id that the preview backend already knows, used below as the person to block.
const QString demo2 = QStringLiteral("00000000-0000-4000-8000-0000000000a2");

// The dialog runs on the fixture's controllable timers; community may be null for tests that never
// read its notices.
std::unique_ptr<ProfileDialogModel> openDialog(LayoutFixture& f, CommunityContext* community) {
    auto dialog = std::make_unique<ProfileDialogModel>(f.timers);
    dialog->setApp(&f.app);
    dialog->setCommunity(community);
    dialog->start();
    return dialog;
}

} // namespace

class ProfileDialogTest : public QObject {
    Q_OBJECT

private slots:
    // Display names need 2 to 32 characters; a refused name leaves the account unchanged, and an
    // accepted one is trimmed, its inner spaces collapsed, and announced through the community.
    void savesTheNameAndKeepsBadOnesOut() {
        LayoutFixture f;
        f.signUp(QStringLiteral("Fern Lowe"), QStringLiteral("fern@example.org"));
        auto community = f.open();
        auto dialog = openDialog(f, community.get());
        QCOMPARE(dialog->displayName(), QStringLiteral("Fern Lowe"));
        QTRY_COMPARE(dialog->email(), QStringLiteral("fern@example.org"));

        dialog->setDisplayName(QStringLiteral("F"));
        dialog->saveName();
        QTRY_VERIFY(!dialog->working());
        QCOMPARE(dialog->errorText(), QStringLiteral("Display names need 2 to 32 characters."));
        QCOMPARE(f.auth.displayName(), QStringLiteral("Fern Lowe"));

        dialog->setDisplayName(QStringLiteral("  Fern   Ash "));
        dialog->saveName();
        QTRY_VERIFY(!dialog->working());
        QCOMPARE(dialog->errorText(), QString());
        QCOMPARE(f.auth.displayName(), QStringLiteral("Fern Ash"));
        QCOMPARE(community->notice(), QStringLiteral("Display name saved."));
    }

    // A file with a picture name but text inside is refused by its content; a real wide picture is
    // accepted, prepared in the background and stored.
    void photoIsPreparedAndCanBeRemoved() {
        LayoutFixture f;
        f.signUp(QStringLiteral("Fern Lowe"), QStringLiteral("fern@example.org"));
        auto community = f.open();
        auto dialog = openDialog(f, community.get());
        QTemporaryDir dir;
        QVERIFY(!dialog->hasPhoto());

        QFile text(dir.filePath("notes.png")); // the name says picture, the content does not
        text.open(QIODevice::WriteOnly);
        text.write("just words");
        text.close();
        dialog->choosePhoto(QUrl::fromLocalFile(text.fileName()));
        QTRY_VERIFY(!dialog->working());
        QCOMPARE(dialog->errorText(), QStringLiteral("Choose a PNG, JPG, or WebP image."));

        QImage wide(4000, 1000, QImage::Format_RGB32);
        wide.fill(Qt::darkGreen);
        const QString path = dir.filePath("wide.png");
        QVERIFY(wide.save(path));
        dialog->choosePhoto(QUrl::fromLocalFile(path));
        // working is already true right after choosing, so the preparation runs after the call
        // returns; the wait allows up to ten seconds.
        QVERIFY(dialog->working());
        QTRY_VERIFY_WITH_TIMEOUT(!dialog->working(), 10000);
        QCOMPARE(dialog->errorText(), QString());
        QVERIFY(dialog->hasPhoto());
        QCOMPARE(community->notice(), QStringLiteral("Profile photo saved."));
        // Checked only when the stored avatar is a local file: the 4000 by 1000 picture must come
        // out square at 256 by 256.
        if (const QUrl stored(dialog->avatarUrl()); stored.isLocalFile())
            QCOMPARE(QImage(stored.toLocalFile()).size(), QSize(256, 256));

        dialog->removePhoto();
        QTRY_VERIFY(!dialog->working());
        QVERIFY(!dialog->hasPhoto());
        // Removing the photo also clears the account's avatar url.
        QVERIFY(f.auth.avatarUrl().isEmpty());
    }

    void copyFieldsShowCopiedForAMoment() {
        LayoutFixture f;
        const Profile me = f.signUp(QStringLiteral("Fern Lowe"), QStringLiteral("fern@example.org"));
        // Before the e-mail has loaded the field reads "Hidden", and a click copies nothing.
        ProfileDialogModel unloaded(f.timers);
        unloaded.setApp(&f.app);
        QCOMPARE(unloaded.email(), QString());
        QGuiApplication::clipboard()->setText(QStringLiteral("before"));
        unloaded.copyEmail();
        QVERIFY(!unloaded.emailCopied());
        QCOMPARE(QGuiApplication::clipboard()->text(), QStringLiteral("before"));

        // No community is needed here, so null is passed.
        auto dialog = openDialog(f, nullptr);

        QTRY_COMPARE(dialog->email(), QStringLiteral("fern@example.org"));
        // Copying the id sets only idCopied; the e-mail flag stays false.
        dialog->copyAccountId();
        QCOMPARE(QGuiApplication::clipboard()->text(), me.id);
        QVERIFY(dialog->idCopied());
        // 1499 ms still shows the id as copied, and the next millisecond reaches 1.5 seconds and
        // clears it.
        f.timers.advance(1499);
        QVERIFY(dialog->idCopied());
        f.timers.advance(1);
        QVERIFY(!dialog->idCopied());
        QVERIFY(!dialog->emailCopied());

        QCOMPARE(dialog->accountIdHint(),
                 QStringLiteral("In preview mode this account can already open Moderator "
                                "tools. The account id matters after Supabase is connected."));
        // The version line is the app name followed by the app's client version.
        QCOMPARE(dialog->versionLine(), QStringLiteral("TavrelChat ") + f.app.clientVersion());
    }

    // Each setter takes effect at once on the shared settings, with no separate save step.
    void preferencesApplyAtOnce() {
        LayoutFixture f;
        f.signUp(QStringLiteral("Fern Lowe"), QStringLiteral("fern@example.org"));
        auto dialog = openDialog(f, nullptr);
        dialog->setChoice(QStringLiteral("light"));
        dialog->setDensity(QStringLiteral("compact"));
        QCOMPARE(f.themeSettings.choice(), QStringLiteral("light"));
        QCOMPARE(dialog->choice(), QStringLiteral("light"));
        QCOMPARE(dialog->density(), QStringLiteral("compact"));

        const bool sounds = dialog->soundsOn();
        dialog->toggleSounds();
        QCOMPARE(dialog->soundsOn(), !sounds);
        QCOMPARE(f.desktop.voiceSoundsOn(), !sounds);
        // Mention notices start on, so one toggle turns them off in the desktop settings.
        QVERIFY(dialog->noticesOn());
        dialog->toggleNotices();
        QVERIFY(!f.desktop.mentionNoticesOn());
    }

    void unblockingTakesThePersonOffTheList() {
        LayoutFixture f;
        f.signUp(QStringLiteral("Fern Lowe"), QStringLiteral("fern@example.org"));
        auto community = f.open();
        // The block is made on the backend and the community refreshed before the dialog opens, so
        // the dialog's list reads it from the community.
        runTask(f.backend.blockUser(demo2));
        runTask(community->refreshBlocked());
        auto dialog = openDialog(f, community.get());
        QTRY_COMPARE(dialog->blocked().size(), 1);
        QCOMPARE(dialog->blocked().first().toMap().value("displayName").toString(),
                 QStringLiteral("Ivy Marsh"));

        // Unblocking clears the person from the dialog's list and from the community's blocked
        // ids.
        dialog->unblock(demo2);
        QTRY_COMPARE(dialog->blocked().size(), 0);
        QTRY_VERIFY(!community->blockedIds().contains(demo2));
    }
};

// A static registration object for this class, so a runner can reach it by name.
static const tavrel::test::TestClassRegistration<ProfileDialogTest> registration;

#include "ProfileDialogTest.moc"
