// The main layout's community context on a hosted session: while the realtime connection is down
// (the service restarts under it), the layout says that live updates stopped, and says nothing
// again once they arrive.

#include "AppContext.h"
#include "AuthContext.h"
#include "CommunityContext.h"
#include "HostedPeople.h"
#include "Router.h"
#include "SessionGate.h"
#include "SessionStore.h"
#include "TestMain.h"

#include <QTest>

using namespace tavrel;
using namespace tavrel::testing;

class HostedLayoutTest : public QObject {
    Q_OBJECT

private slots:
    void droppedLiveUpdatesAreShownUntilTheyReturn() {
        Person ana = signUp(QStringLiteral("Ana"));
        runTask(ana.b().createServer(QStringLiteral("Ana's place")));
        AuthContext auth(ana.b());
        Router router(QStringLiteral("/"));
        SessionGate gate(auth, router);
        SessionStore sessionStore;
        AppContext app(AppContext::Parts{&auth, &router, &gate, nullptr, &sessionStore, true, nullptr});
        auth.start();
        QVERIFY(waitFor([&] { return auth.signedIn(); }));

        CommunityContext community;
        community.setApp(&app);
        community.start();
        QStringList notices;
        connect(&community, &CommunityContext::connectionNoticeChanged, this,
                [&] { notices << community.connectionNotice(); });
        // The layout's watches (mentions, the open server) keep the realtime connection open.
        QVERIFY(
            waitFor([&] { return community.channelsReady() && ana.b().client().realtime().connected(); }));
        QCOMPARE(community.connectionNotice(), QString());
        QVERIFY(notices.isEmpty());

        QString error;
        QVERIFY2(sharedStack().restartService(sharedStack().project(), &error), qPrintable(error));
        QVERIFY(waitFor([&] { return !notices.isEmpty(); }));
        QCOMPARE(notices.first(), CommunityContext::liveUpdatesLostText());
        QVERIFY(waitFor([&] { return ana.b().client().realtime().connected(); }));
        QVERIFY(waitFor([&] { return community.connectionNotice().isEmpty(); }));
        QCOMPARE(notices.last(), QString());

        // A layout opened while live updates are lost says so from the start.
        QVERIFY2(sharedStack().stopService(sharedStack().project(), &error), qPrintable(error));
        QVERIFY(waitFor([&] { return auth.liveUpdatesLost(); }));
        CommunityContext later;
        later.setApp(&app);
        later.start();
        QCOMPARE(later.connectionNotice(), CommunityContext::liveUpdatesLostText());
        // What needs the signed-in person meanwhile fails for the network, not as signed out.
        QCOMPARE(sentenceOf(ana.b().voteFeedback(QStringLiteral("00000000-0000-0000-0000-000000000000"), 1)),
                 QStringLiteral("The app couldn't reach Supabase. Check the URL in your .env file and your "
                                "internet connection."));
        QVERIFY2(sharedStack().restartService(sharedStack().project(), &error), qPrintable(error));
        QVERIFY(waitFor(
            [&] { return later.connectionNotice().isEmpty() && community.connectionNotice().isEmpty(); }));
    }
};

static const tavrel::test::TestClassRegistration<HostedLayoutTest> registration;

#include "tst_HostedLayout.moc"
