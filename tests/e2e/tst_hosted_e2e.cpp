// Two real programs, each with its own data folder, on one hosted project (PostgreSQL and
// tavrel-service over TLS with a test authority): one signs up, makes a server and reads its invite
// code; the other signs up and joins with the code; each sees the other's message arrive live; and
// a program started again on its folder is still signed in from the credential store. Pictures of
// both windows go to TAVREL_E2E_SHOTS when that names a folder.

#include "AppDriver.h"
#include "HostedStack.h"

#include <QDir>
#include <QTemporaryDir>
#include <QTest>
#include <QUuid>

using namespace tavrel::test;
using namespace tavrel::testing;

class HostedEndToEndTest : public QObject {
    Q_OBJECT

    HostedStack m_stack;

    static QString program() { return QStringLiteral(TAVREL_APP_PROGRAM); }

    QStringList hosted(QStringList more = {}) {
        const HostedProject& project = m_stack.project();
        return QStringList{QStringLiteral("--hosted-url"), project.url(),
                           QStringLiteral("--hosted-key"), project.anonKey(),
                           QStringLiteral("--hosted-ca"),  project.caCertificatePath()} +
               more;
    }

    static QString email(const QString& name) {
        return name + QLatin1Char('-') + QUuid::createUuid().toString(QUuid::Id128).left(10) +
               QStringLiteral("@example.org");
    }

    static void shoot(AppDriver& app, const QString& name) {
        const QString folder = qEnvironmentVariable("TAVREL_E2E_SHOTS");
        if (!folder.isEmpty() && QDir().mkpath(folder))
            app.grab(QDir(folder).filePath(name + QStringLiteral(".png")));
    }

    static int messageCount(AppDriver& app) {
        return app.property(QStringLiteral("messageList"), QStringLiteral("count")).toInt();
    }

    // Signs a new account up through the sign-up screen, into the main layout.
    static bool signUp(AppDriver& app, const QString& name, const QString& address) {
        return app.waitForVisible(QStringLiteral("authScreen")) &&
               app.type(QStringLiteral("displayNameField"), name) &&
               app.type(QStringLiteral("emailField"), address) &&
               app.type(QStringLiteral("passwordField"), QStringLiteral("correct horse battery")) &&
               app.click(QStringLiteral("ageCheck")) && app.click(QStringLiteral("rulesCheck")) &&
               app.click(QStringLiteral("submitButton")) && app.waitForVisible(QStringLiteral("mainLayout"));
    }

    // Clicks the button until its menu shows the entry: a click right after a dialog closed may
    // not reach the button.
    static bool openMenu(AppDriver& app, const QString& button, const QString& entry) {
        for (int attempt = 0; attempt < 5; ++attempt) {
            if (app.click(button) && AppDriver::waitUntil([&] { return app.visible(entry); }, 2000))
                return true;
        }
        return false;
    }

    static bool send(AppDriver& app, const QString& text) {
        return app.waitForVisible(QStringLiteral("composerText")) &&
               app.type(QStringLiteral("composerText"), text) && app.click(QStringLiteral("sendButton"));
    }

private slots:
    void initTestCase() {
        QString error;
        QVERIFY2(m_stack.start(&error), qPrintable(error));
    }

    void cleanupTestCase() { m_stack.stop(); }

    void twoClientsTalkLiveAndStaySignedIn() {
        QTemporaryDir anaData;
        QTemporaryDir boData;
        AppDriver ana(program(), anaData.path());
        QVERIFY2(ana.start(hosted({QStringLiteral("--open"), QStringLiteral("/signup")})),
                 qPrintable(ana.output()));
        QVERIFY2(signUp(ana, QStringLiteral("Ana Reyes"), email(QStringLiteral("ana"))),
                 qPrintable(ana.output()));

        // A server, and its invite code from the server's settings.
        QVERIFY(ana.click(QStringLiteral("railCreateServer")));
        QVERIFY(ana.waitForVisible(QStringLiteral("createServerNameField")));
        QVERIFY(ana.type(QStringLiteral("createServerNameField"), QStringLiteral("Riverside")));
        QVERIFY(ana.click(QStringLiteral("createServerButton")));
        QVERIFY2(AppDriver::waitUntil([&] {
                     return ana.text(QStringLiteral("serverHeaderName")) == QStringLiteral("Riverside");
                 }),
                 qPrintable(ana.output()));
        QVERIFY(AppDriver::waitUntil([&] { return !ana.visible(QStringLiteral("createServerDialog")); }));
        QVERIFY(
            openMenu(ana, QStringLiteral("serverMenuButton"), QStringLiteral("menuEntry:Server settings")));
        QVERIFY(ana.click(QStringLiteral("menuEntry:Server settings")));
        QVERIFY(AppDriver::waitUntil([&] { return !ana.text(QStringLiteral("inviteCodeText")).isEmpty(); }));
        const QString code = ana.text(QStringLiteral("inviteCodeText"));
        QVERIFY(ana.key(QStringLiteral("Escape")));
        QVERIFY(AppDriver::waitUntil([&] { return !ana.visible(QStringLiteral("serverSettingsDialog")); }));

        AppDriver bo(program(), boData.path());
        QVERIFY2(bo.start(hosted({QStringLiteral("--open"), QStringLiteral("/signup")})),
                 qPrintable(bo.output()));
        QVERIFY2(signUp(bo, QStringLiteral("Bo Lind"), email(QStringLiteral("bo"))), qPrintable(bo.output()));
        QVERIFY(bo.click(QStringLiteral("railJoinServer")));
        QVERIFY(bo.waitForVisible(QStringLiteral("joinServerCodeField")));
        QVERIFY(bo.type(QStringLiteral("joinServerCodeField"), code));
        QVERIFY(bo.click(QStringLiteral("joinServerButton")));
        QVERIFY2(AppDriver::waitUntil([&] {
                     return bo.text(QStringLiteral("serverHeaderName")) == QStringLiteral("Riverside");
                 }),
                 qPrintable(bo.output()));

        // Each hears the other live, in the server's first text channel (which opens with a welcome).
        QVERIFY(AppDriver::waitUntil([&] { return messageCount(ana) == 1 && messageCount(bo) == 1; }));
        QVERIFY(send(ana, QStringLiteral("Hello from Ana")));
        QVERIFY(AppDriver::waitUntil([&] { return messageCount(bo) == 2; }));
        QVERIFY(send(bo, QStringLiteral("Glad to be here.")));
        QVERIFY(AppDriver::waitUntil([&] { return messageCount(ana) == 3; }));
        QVERIFY(AppDriver::waitUntil([&] { return messageCount(bo) == 3; }));
        shoot(ana, QStringLiteral("hosted-ana"));
        shoot(bo, QStringLiteral("hosted-bo"));

        // Killed and started again on its folder, the program is signed in from the credential store.
        bo.kill();
        AppDriver again(program(), boData.path());
        QVERIFY2(again.start(hosted()), qPrintable(again.output()));
        QVERIFY2(again.waitForVisible(QStringLiteral("accountStripName")), qPrintable(again.output()));
        QCOMPARE(again.text(QStringLiteral("accountStripName")), QStringLiteral("Bo Lind"));
        QVERIFY(AppDriver::waitUntil([&] { return messageCount(again) == 3; }));
        QCOMPARE(again.quit(), 0);
        QCOMPARE(ana.quit(), 0);
    }
};

QTEST_GUILESS_MAIN(HostedEndToEndTest)
#include "tst_hosted_e2e.moc"
