// The real program, headless, each run with its own data folder: signing up through the screen,
// staying signed in across a restart, logging out, a wrong password, an invite code handed in
// through the start address or a "tavrelchat:" link (also when started through a symbolic link to
// the data folder), a damaged store kept aside while the program starts afresh, and the appearance
// surviving a restart.

#include "AppDriver.h"

#include <QDir>
#include <QFile>
#include <QProcess>
#include <QTemporaryDir>
#include <QTest>

using namespace tavrel::test;

// Each slot runs the real program on its own temporary data folder. Restarts reuse that folder
// through a second AppDriver, which is how persistence is checked.
class AppEndToEndTest : public QObject {
    Q_OBJECT

    static QString program() { return QStringLiteral(TAVREL_APP_PROGRAM); }

private slots:
    void signUpStaySignedInLogOutAndMistypeThePassword() {
        QTemporaryDir data;
        AppDriver app(program(), data.path());
        // If start fails, the program's output is printed with the failure.
        QVERIFY2(app.start({QStringLiteral("--open"), QStringLiteral("/signup")}), qPrintable(app.output()));
        QVERIFY(app.waitForVisible(QStringLiteral("authScreen")));
        QCOMPARE(app.text(QStringLiteral("authHeading")), QStringLiteral("Create your account"));
        // The keyboard starts in the first field of each form.
        QVERIFY(AppDriver::waitUntil(
            [&] { return app.property(QStringLiteral("displayNameField"), QStringLiteral("activeFocus")).toBool(); }));

        QVERIFY(app.type(QStringLiteral("displayNameField"), QStringLiteral("Zoë Ward")));
        QVERIFY(app.type(QStringLiteral("emailField"), QStringLiteral("zoe@example.com")));
        QVERIFY(app.type(QStringLiteral("passwordField"), QStringLiteral("correct horse")));
        // The submit button stays disabled after all three fields are filled and after ticking
        // only the age box. It becomes enabled only once the rules box is ticked too.
        QCOMPARE(app.find(QStringLiteral("submitButton")).value("enabled").toBool(), false);
        QVERIFY(app.click(QStringLiteral("ageCheck")));
        QCOMPARE(app.find(QStringLiteral("submitButton")).value("enabled").toBool(), false);
        QVERIFY(app.click(QStringLiteral("rulesCheck")));
        QCOMPARE(app.find(QStringLiteral("submitButton")).value("enabled").toBool(), true);
        QCOMPARE(app.text(QStringLiteral("submitButton")), QStringLiteral("Create account"));
        QVERIFY(app.click(QStringLiteral("submitButton")));

        // If the main layout never shows, the sign-in screen's error line is printed.
        QVERIFY2(app.waitForVisible(QStringLiteral("mainLayout")), qPrintable(app.text("errorLine")));
        QVERIFY2(app.waitForVisible(QStringLiteral("accountStripName")), qPrintable(app.output()));
        QCOMPARE(app.text(QStringLiteral("accountStripName")), QStringLiteral("Zoë Ward"));
        // quit returns the program's exit code, and a clean end is expected to give 0.
        QCOMPARE(app.quit(), 0);

        // A new run on the same folder is still signed in.
        AppDriver again(program(), data.path());
        // No "--open" address is given, so the account strip showing proves the stored session was
        // picked up.
        QVERIFY2(again.start(), qPrintable(again.output()));
        QVERIFY(again.waitForVisible(QStringLiteral("accountStripName")));
        QCOMPARE(again.text(QStringLiteral("accountStripName")), QStringLiteral("Zoë Ward"));

        QVERIFY(again.click(QStringLiteral("accountStrip")));
        QVERIFY(again.waitForVisible(QStringLiteral("menuEntry:Log out")));
        QVERIFY(again.click(QStringLiteral("menuEntry:Log out")));
        QVERIFY2(again.waitForVisible(QStringLiteral("authScreen")), qPrintable(again.output()));
        // Logging out leads to the "/login" route and its heading.
        QCOMPARE(again.route(), QStringLiteral("/login"));
        QCOMPARE(again.text(QStringLiteral("authHeading")), QStringLiteral("Log in"));
        QVERIFY(AppDriver::waitUntil(
            [&] { return again.property(QStringLiteral("emailField"), QStringLiteral("activeFocus")).toBool(); }));

        QVERIFY(again.type(QStringLiteral("emailField"), QStringLiteral("zoe@example.com")));
        QVERIFY(again.type(QStringLiteral("passwordField"), QStringLiteral("wrong horse")));
        // Pressing Return in the form submits it, with no click on the button.
        QVERIFY(again.key(QStringLiteral("Return")));
        QVERIFY(AppDriver::waitUntil([&] { return again.visible(QStringLiteral("errorLine")); }));
        QCOMPARE(again.text(QStringLiteral("errorLine")),
                 QStringLiteral("That email and password don't match."));
        QCOMPARE(again.route(), QStringLiteral("/login"));

        // The typed values stay, so the person can correct the password and go in.
        QVERIFY(again.type(QStringLiteral("passwordField"), QStringLiteral("correct horse"), true));
        QVERIFY(again.click(QStringLiteral("submitButton")));
        QVERIFY(again.waitForVisible(QStringLiteral("mainLayout")));
        QCOMPARE(again.quit(), 0);
    }

    // The start address keeps its query, and the invite code in "join" is stored under the session
    // key "tavrelchat.join".
    void keepsTheInviteCodeOfTheStartAddress() {
        QTemporaryDir data;
        AppDriver app(program(), data.path());
        QVERIFY2(app.start({QStringLiteral("--open"), QStringLiteral("/login?join=GROVE123")}),
                 qPrintable(app.output()));
        QVERIFY(app.waitForVisible(QStringLiteral("authScreen")));
        QCOMPARE(app.route(), QStringLiteral("/login?join=GROVE123"));
        QCOMPARE(app.session(QStringLiteral("tavrelchat.join")),
                 std::optional<QString>(QStringLiteral("GROVE123")));

        // Expected window: title "TavrelChat", start size 1200x800, minimum size 880x640.
        const QJsonObject window = app.window();
        QCOMPARE(window.value("title").toString(), QStringLiteral("TavrelChat"));
        QCOMPARE(window.value("width").toInt(), 1200);
        QCOMPARE(window.value("height").toInt(), 800);
        QCOMPARE(window.value("minimumWidth").toInt(), 880);
        QCOMPARE(window.value("minimumHeight").toInt(), 640);

        // A "tavrelchat:" link opened while the program runs reaches this window; the second start ends.
        QProcess second;
        second.start(program(), {QStringLiteral("--data-dir"), data.path(),
                                 QStringLiteral("tavrelchat://signup?join=SECOND7")});
        QVERIFY(second.waitForFinished(30000));
        QCOMPARE(second.exitCode(), 0);
        QVERIFY(AppDriver::waitUntil([&] { return app.route() == QStringLiteral("/signup?join=SECOND7"); }));
        QCOMPARE(app.session(QStringLiteral("tavrelchat.join")),
                 std::optional<QString>(QStringLiteral("SECOND7")));
        QCOMPARE(app.text(QStringLiteral("authHeading")), QStringLiteral("Create your account"));

        // A start through a symbolic link to the same folder reaches the same program.
        QTemporaryDir links;
        // The link is passed with a trailing "/", so the folder is named by a different path that
        // still leads to the same running program.
        const QString link = QDir(links.path()).filePath(QStringLiteral("data-link"));
        QVERIFY(QFile::link(data.path(), link));
        QProcess third;
        third.start(program(), {QStringLiteral("--data-dir"), link + QStringLiteral("/"),
                                QStringLiteral("tavrelchat://login?join=LINKED8")});
        QVERIFY(third.waitForFinished(30000));
        QCOMPARE(third.exitCode(), 0);
        QVERIFY(AppDriver::waitUntil([&] { return app.route() == QStringLiteral("/login?join=LINKED8"); }));
        QCOMPARE(app.quit(), 0);
    }

    void aDamagedStoreIsKeptAsideAndTheProgramStartsAfresh() {
        QTemporaryDir data;
        const QString storePath = QDir(data.path()).filePath(QStringLiteral("tavrelchat.sqlite"));
        // 16384 bytes of one repeated byte, which is written where the store is kept.
        const QByteArray garbage(16384, '\x5a');
        {
            QFile store(storePath);
            QVERIFY(store.open(QIODevice::WriteOnly));
            store.write(garbage);
        }
        AppDriver app(program(), data.path());
        QVERIFY2(app.start(), qPrintable(app.output()));
        QVERIFY2(app.waitForVisible(QStringLiteral("authScreen")), qPrintable(app.output()));
        QVERIFY(app.waitForVisible(QStringLiteral("sessionNotice")));

        // Exactly one file named "tavrelchat.sqlite.damaged-*" must exist, and its bytes must
        // equal what was written. This shows the file was moved aside unchanged.
        const QStringList kept =
            QDir(data.path()).entryList({QStringLiteral("tavrelchat.sqlite.damaged-*")}, QDir::Files);
        QCOMPARE(kept.size(), 1);
        QFile damaged(QDir(data.path()).filePath(kept.first()));
        QVERIFY(damaged.open(QIODevice::ReadOnly));
        QCOMPARE(damaged.readAll(), garbage);
        // The notice names the kept file with the platform's native path separators.
        QCOMPARE(
            app.property(QStringLiteral("sessionNotice"), QStringLiteral("text")).toString(),
            QStringLiteral("The local store could not be read, so TavrelChat started afresh. The damaged "
                           "file was kept as %1.")
                .arg(QDir::toNativeSeparators(damaged.fileName())));

        // Dismissed, the notice goes (on the sign-in screen it is the only banner).
        QVERIFY(app.click(QStringLiteral("flashBannerDismiss")));
        QVERIFY(AppDriver::waitUntil([&] { return !app.visible(QStringLiteral("sessionNotice")); }));
        QCOMPARE(app.quit(), 0);
    }

    // The default background of the sign-in screen is "#152e29". Clicking "themeLight" changes it
    // to "#ffffff" at once, and a new run on the same folder must still show "#ffffff".
    void theChosenAppearanceSurvivesARestart() {
        QTemporaryDir data;
        AppDriver app(program(), data.path());
        QVERIFY2(app.start({QStringLiteral("--open"), QStringLiteral("/login")}), qPrintable(app.output()));
        QVERIFY(app.waitForVisible(QStringLiteral("authScreen")));
        QCOMPARE(app.property(QStringLiteral("authScreen"), QStringLiteral("color")).toString(),
                 QStringLiteral("#152e29"));
        QVERIFY(app.click(QStringLiteral("themeLight")));
        QCOMPARE(app.property(QStringLiteral("authScreen"), QStringLiteral("color")).toString(),
                 QStringLiteral("#ffffff"));
        QCOMPARE(app.quit(), 0);

        AppDriver again(program(), data.path());
        QVERIFY2(again.start({QStringLiteral("--open"), QStringLiteral("/login")}),
                 qPrintable(again.output()));
        QVERIFY(again.waitForVisible(QStringLiteral("authScreen")));
        QCOMPARE(again.property(QStringLiteral("authScreen"), QStringLiteral("color")).toString(),
                 QStringLiteral("#ffffff"));
        QCOMPARE(again.quit(), 0);
    }
};

// A core application is enough, because the windows under test belong to the separately started
// program.
QTEST_GUILESS_MAIN(AppEndToEndTest)
#include "tst_app_e2e.moc"
