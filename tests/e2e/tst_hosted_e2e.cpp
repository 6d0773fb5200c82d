// Two real programs, each with its own data folder, on one hosted project (PostgreSQL and
// tavrel-service over TLS with a test authority): one signs up, makes a server and reads its invite
// code; the other signs up and joins with the code; each sees the other's message arrive live, and
// one scrolled up is told of new ones by a pill; and a program started again on its folder is still
// signed in from the credential store. Pictures of both windows go to TAVREL_E2E_SHOTS when that
// names a folder.

#include "AppDriver.h"
#include "AppSteps.h"
#include "HostedStack.h"

#include <QTemporaryDir>
#include <QTest>

using namespace tavrel::test;
using namespace tavrel::testing;

class HostedEndToEndTest : public QObject {
    Q_OBJECT

    HostedStack m_stack;

    static QString program() { return QStringLiteral(TAVREL_APP_PROGRAM); }

    QStringList hosted(QStringList more = {}) { return m_stack.project().programArguments() + more; }

    static int messageCount(AppDriver& app) {
        return app.property(QStringLiteral("messageList"), QStringLiteral("count")).toInt();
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
        QVERIFY2(steps::signUpToLayout(ana, QStringLiteral("Ana Reyes"),
                                       steps::uniqueEmail(QStringLiteral("ana"))),
                 qPrintable(ana.output()));

        // A server, and its invite code from the server's settings.
        QVERIFY2(steps::createServer(ana, QStringLiteral("Riverside")), qPrintable(ana.output()));
        const QString code = steps::readInviteCode(ana);
        QVERIFY(!code.isEmpty());

        AppDriver bo(program(), boData.path());
        QVERIFY2(bo.start(hosted({QStringLiteral("--open"), QStringLiteral("/signup")})),
                 qPrintable(bo.output()));
        QVERIFY2(
            steps::signUpToLayout(bo, QStringLiteral("Bo Lind"), steps::uniqueEmail(QStringLiteral("bo"))),
            qPrintable(bo.output()));
        QVERIFY2(steps::joinServer(bo, code, QStringLiteral("Riverside")), qPrintable(bo.output()));

        // Each hears the other live, in the server's first text channel (which opens with a welcome).
        QVERIFY(AppDriver::waitUntil([&] { return messageCount(ana) == 1 && messageCount(bo) == 1; }));
        QVERIFY(send(ana, QStringLiteral("Hello from Ana")));
        QVERIFY(AppDriver::waitUntil([&] { return messageCount(bo) == 2; }));
        QVERIFY(send(bo, QStringLiteral("Glad to be here.")));
        QVERIFY(AppDriver::waitUntil([&] { return messageCount(ana) == 3; }));
        QVERIFY(AppDriver::waitUntil([&] { return messageCount(bo) == 3; }));
        steps::saveShot(ana, QStringLiteral("hosted-ana"));
        steps::saveShot(bo, QStringLiteral("hosted-bo"));

        // Bo reads earlier messages while Ana writes: a message from the other client raises the
        // "New messages" pill instead of pulling Bo down, and the pill takes Bo to the newest one.
        for (int i = 1; i <= 30; ++i)
            QVERIFY(send(ana, QStringLiteral("Line %1 of the river log").arg(i)));
        QVERIFY(AppDriver::waitUntil([&] { return messageCount(bo) == 33; }));
        QVERIFY(!bo.visible(QStringLiteral("newMessagesButton")));
        // Up to the oldest message, well past the distance that still counts as at the bottom.
        QVERIFY(AppDriver::waitUntil([&] {
            bo.wheel(QStringLiteral("messageList"), 120);
            return bo.property(QStringLiteral("messageList"), QStringLiteral("atYBeginning")).toBool();
        }));
        QVERIFY(send(ana, QStringLiteral("Anyone reading?")));
        QVERIFY(AppDriver::waitUntil([&] { return messageCount(bo) == 34; }));
        QVERIFY2(bo.waitForVisible(QStringLiteral("newMessagesButton")), qPrintable(bo.output()));
        QVERIFY(!bo.property(QStringLiteral("messageList"), QStringLiteral("atYEnd")).toBool());
        steps::saveShot(bo, QStringLiteral("hosted-bo-new-messages"));
        QVERIFY(bo.click(QStringLiteral("newMessagesButton")));
        QVERIFY(AppDriver::waitUntil([&] {
            return !bo.visible(QStringLiteral("newMessagesButton")) &&
                   bo.property(QStringLiteral("messageList"), QStringLiteral("atYEnd")).toBool();
        }));

        // Killed and started again on its folder, the program is signed in from the credential store.
        bo.kill();
        AppDriver again(program(), boData.path());
        QVERIFY2(again.start(hosted()), qPrintable(again.output()));
        QVERIFY2(again.waitForVisible(QStringLiteral("accountStripName")), qPrintable(again.output()));
        QCOMPARE(again.text(QStringLiteral("accountStripName")), QStringLiteral("Bo Lind"));
        QVERIFY(AppDriver::waitUntil([&] { return messageCount(again) == 34; }));
        QCOMPARE(again.quit(), 0);
        QCOMPARE(ana.quit(), 0);
    }
};

QTEST_GUILESS_MAIN(HostedEndToEndTest)
#include "tst_hosted_e2e.moc"
