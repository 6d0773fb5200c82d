// The session of a run and the gate in front of the signed-in routes: whichever answer about the
// session arrives last stands, nothing is heard after closing, and the gate shows loading, redirects
// to "/login", shows the banned screen or lets the person in.

#include "AuthContext.h"
#include "ConnectionStatus.h"
#include "FakeBackend.h"
#include "Router.h"
#include "RunTask.h"
#include "SessionGate.h"
#include "TestMain.h"
#include "TestTypes.h"

#include <QSignalSpy>
#include <QTest>

using namespace tavrel;
using namespace tavrel::test;

namespace {

// Four kinds of person the tests sign in as. profileOf turns each kind into the profile the fake
// backend hands out, and the metatype declared below lets Kind be a table column.
enum class Kind { Nobody, Member, Banned, BannedWithoutReason };

// Nobody yields no profile. Member is the one the gate lets in. Both banned kinds carry a ban
// time, and the reason is either a sentence or an empty string, so the gate's fallback message can
// be tested.
std::optional<Profile> profileOf(Kind kind) {
    switch (kind) {
    case Kind::Nobody:
        return std::nullopt;
    case Kind::Member:
        return makeProfile(QStringLiteral("u1"), QStringLiteral("Ada"));
    case Kind::Banned:
        return makeProfile(QStringLiteral("u2"), QStringLiteral("Bo"),
                           QStringLiteral("2026-01-02T00:00:00.000Z"),
                           QStringLiteral("Spam in every server."));
    case Kind::BannedWithoutReason:
        return makeProfile(QStringLiteral("u3"), QStringLiteral("Cy"),
                           QStringLiteral("2026-01-02T00:00:00.000Z"), QString());
    }
    // Reached only for a value outside the four enumerators, since every case above returns first.
    return std::nullopt;
}

// A backend whose live updates can be lost and found, and which gives notices, as a test says.
class ConnectedBackend : public FakeBackend, public ConnectionStatus {
public:
    // Keeps one callback at a time, replacing any earlier one. The returned subscription clears
    // it, as the last test checks after close(). The lambda captures this, so the backend must
    // outlive the subscription.
    Subscription watchLiveUpdatesLost(std::function<void(bool)> callback) override {
        liveListener = std::move(callback);
        return Subscription([this] { liveListener = nullptr; });
    }
    Subscription watchNotices(std::function<void(const QString&)> callback) override {
        noticeListener = std::move(callback);
        return Subscription([this] { noticeListener = nullptr; });
    }
    // Public so a test can fire the backend's side directly and can see both callbacks empty once
    // nothing listens.
    std::function<void(bool)> liveListener;
    std::function<void(const QString&)> noticeListener;
};

} // namespace

// Lets QTest::addColumn<Kind> and QFETCH carry Kind through data tables.
Q_DECLARE_METATYPE(Kind)

class SessionTest : public QObject {
    Q_OBJECT

private slots:
    void laterAnswerStands_data() {
        QTest::addColumn<bool>("sessionLast");
        QTest::newRow("session answer after the notification") << true;
        QTest::newRow("notification after the session answer") << false;
    }

    // Holding the session answer lets the test put the change notification before or after it.
    // Either way the one that arrives later decides the profile, and a notification alone is
    // enough to make the context ready.
    void laterAnswerStands() {
        QFETCH(bool, sessionLast);
        FakeBackend backend;
        backend.holdSession = true;
        backend.session = profileOf(Kind::Member);
        AuthContext auth(backend);
        auth.start();
        QVERIFY(!auth.ready());
        // start() subscribes to change notifications once, before the held answer comes back.
        QCOMPARE(backend.listenerCount(), 1);

        const auto notified = makeProfile(QStringLiteral("u9"), QStringLiteral("Notified"));
        if (sessionLast) {
            backend.announce(notified);
            QVERIFY(auth.ready());
            QCOMPARE(auth.displayName(), QStringLiteral("Notified"));
            // QTRY_ spins the event loop, so the released answer may arrive after release()
            // returns.
            backend.release();
            QTRY_COMPARE(auth.displayName(), QStringLiteral("Ada"));
        } else {
            backend.release();
            QTRY_VERIFY(auth.ready());
            QCOMPARE(auth.displayName(), QStringLiteral("Ada"));
            // A later signed-out notification wins over the earlier session answer, and the
            // context stays ready.
            backend.announce(std::nullopt);
            QVERIFY(!auth.signedIn());
            QVERIFY(auth.ready());
        }
    }

    // A failing session request still ends the wait: the context becomes ready with no profile and
    // emits changed exactly once.
    void failedSessionCountsAsSignedOut() {
        FakeBackend backend;
        backend.failSession = true;
        AuthContext auth(backend);
        QSignalSpy changed(&auth, &AuthContext::changed);
        auth.start();
        QTRY_VERIFY(auth.ready());
        QVERIFY(!auth.profile());
        QCOMPARE(changed.count(), 1);
    }

    // After close() the context drops its listener, and neither a notification nor the released
    // answer changes it. qWait(0) gives any queued answer a turn to run before the checks.
    void closingStopsListeningAndIgnoresLateAnswers() {
        FakeBackend backend;
        backend.holdSession = true;
        backend.session = profileOf(Kind::Member);
        {
            AuthContext auth(backend);
            auth.start();
            auth.close();
            QCOMPARE(backend.listenerCount(), 0);
            backend.announce(profileOf(Kind::Member));
            backend.release();
            QTest::qWait(0);
            QVERIFY(!auth.ready());
            QVERIFY(!auth.profile());

            // An answer that arrives after the context is gone must not reach it either.
            backend.holdSession = true;
            // second is destroyed at the closing brace with its answer still held. The zero
            // listener count afterwards shows destruction unsubscribes, and the later release()
            // must run without reaching the destroyed context.
            AuthContext second(backend);
            second.start();
        }
        QCOMPARE(backend.listenerCount(), 0);
        backend.release();
        QTest::qWait(0);
    }

    // A failed refresh reports its error through settle(...).error and keeps the profile already
    // held. A later successful refresh picks up changed data.
    void refreshFailureLeavesTheProfile() {
        FakeBackend backend;
        backend.session = profileOf(Kind::Member);
        AuthContext auth(backend);
        auth.start();
        QTRY_VERIFY(auth.signedIn());

        backend.failSession = true;
        std::exception_ptr failure = settle(auth.refreshProfile()).error;
        QVERIFY(failure);
        QCOMPARE(auth.displayName(), QStringLiteral("Ada"));

        backend.failSession = false;
        // session is an optional profile, so editing it in place changes what the next answer
        // returns.
        backend.session->displayName = QStringLiteral("Ada Renamed");
        failure = settle(auth.refreshProfile()).error;
        QVERIFY(!failure);
        QCOMPARE(auth.displayName(), QStringLiteral("Ada Renamed"));
    }

    // require() refuses a null context with std::logic_error. The try block repeats the call only
    // to read the exact message.
    void missingContextIsAProgrammingError() {
        QVERIFY_THROWS_EXCEPTION(std::logic_error, AuthContext::require(nullptr));
        try {
            AuthContext::require(nullptr);
        } catch (const std::logic_error& error) {
            QCOMPARE(QString::fromUtf8(error.what()), QStringLiteral("Auth is missing."));
        }
    }

    // Not ready always means Loading, even with a profile held. Once ready, no profile means
    // SignedOut, a ban means Banned whatever its reason, and a plain member gets Main.
    void gateDecides_data() {
        QTest::addColumn<bool>("ready");
        QTest::addColumn<Kind>("kind");
        QTest::addColumn<SessionGate::State>("state");
        QTest::addColumn<QString>("banMessage");

        QTest::newRow("not ready") << false << Kind::Nobody << SessionGate::State::Loading << "";
        QTest::newRow("not ready, profile held")
            << false << Kind::Member << SessionGate::State::Loading << "";
        QTest::newRow("signed out") << true << Kind::Nobody << SessionGate::State::SignedOut << "";
        QTest::newRow("member") << true << Kind::Member << SessionGate::State::Main << "";
        QTest::newRow("banned") << true << Kind::Banned << SessionGate::State::Banned
                                << "Spam in every server.";
        QTest::newRow("banned, empty reason")
            << true << Kind::BannedWithoutReason << SessionGate::State::Banned
            << "A moderator banned this account.";
    }

    void gateDecides() {
        QFETCH(bool, ready);
        QFETCH(Kind, kind);
        QFETCH(SessionGate::State, state);
        QFETCH(QString, banMessage);
        const auto profile = profileOf(kind);
        QCOMPARE(SessionGate::decide(ready, profile), state);
        // Only banned rows hold a profile here, so Nobody's nullopt is never dereferenced.
        if (state == SessionGate::State::Banned)
            QCOMPARE(SessionGate::banMessageFor(*profile), banMessage);
    }

    // A reason that is empty, only spaces or absent gives the same fallback sentence. Only a
    // reason with text is shown as given.
    void banReasonFallsBack_data() {
        QTest::addColumn<std::optional<QString>>("reason");
        QTest::addColumn<QString>("message");
        QTest::newRow("given") << std::optional<QString>(QStringLiteral("Threats.")) << "Threats.";
        QTest::newRow("empty") << std::optional<QString>(QString()) << "A moderator banned this account.";
        QTest::newRow("blank") << std::optional<QString>(QStringLiteral("  "))
                               << "A moderator banned this account.";
        QTest::newRow("absent") << std::optional<QString>() << "A moderator banned this account.";
    }

    void banReasonFallsBack() {
        QFETCH(std::optional<QString>, reason);
        QFETCH(QString, message);
        const auto profile =
            makeProfile(QStringLiteral("u"), QStringLiteral("U"), QStringLiteral("2026-01-01"), reason);
        QCOMPARE(SessionGate::banMessageFor(profile), message);
    }

    // Columns are the starting address, who signs in, the address after the answer and the gate's
    // state name. Signed-out people on /admin or a channel go to /login, while /rules stays open.
    // Signed-in people, banned ones too, stay where they started.
    void gateSendsSignedOutPeopleToLogin_data() {
        QTest::addColumn<QString>("start");
        QTest::addColumn<Kind>("kind");
        QTest::addColumn<QString>("address");
        QTest::addColumn<QString>("state");

        QTest::newRow("admin, signed out") << "/admin" << Kind::Nobody << "/login"
                                           << "signedOut";
        QTest::newRow("channel, signed out") << "/s/a/c/b" << Kind::Nobody << "/login"
                                             << "signedOut";
        QTest::newRow("rules, signed out") << "/rules" << Kind::Nobody << "/rules"
                                           << "signedOut";
        QTest::newRow("admin, member") << "/admin" << Kind::Member << "/admin"
                                       << "main";
        QTest::newRow("index, banned") << "/" << Kind::Banned << "/"
                                       << "banned";
    }

    void gateSendsSignedOutPeopleToLogin() {
        QFETCH(QString, start);
        QFETCH(Kind, kind);
        QFETCH(QString, address);
        QFETCH(QString, state);

        // Holding the session keeps the gate in loading long enough to check that it has not moved
        // the router yet.
        FakeBackend backend;
        backend.holdSession = true;
        backend.session = profileOf(kind);
        AuthContext auth(backend);
        Router router(start);
        SessionGate gate(auth, router);
        auth.start();
        QCOMPARE(gate.stateName(), QStringLiteral("loading"));
        QCOMPARE(router.address(), start);

        backend.release();
        QTRY_VERIFY(auth.ready());
        QCOMPARE(router.address(), address);
        QCOMPARE(router.history().size(), 1); // a redirect replaces
        QCOMPARE(gate.stateName(), state);
        // The loading and banned texts are fixed and are checked in every row, whatever state the
        // gate shows.
        QCOMPARE(gate.loadingText(), QStringLiteral("Loading TavrelChat…"));
        QCOMPARE(gate.bannedHeading(), QStringLiteral("This account can't use TavrelChat"));
    }

    // Signing out while banned makes the gate signed-out, which sends the router to /login. The
    // backend sees exactly one sign-out.
    void signingOutFromTheBannedScreenLeadsToLogin() {
        FakeBackend backend;
        backend.session = profileOf(Kind::Banned);
        AuthContext auth(backend);
        Router router;
        SessionGate gate(auth, router);
        auth.start();
        QTRY_COMPARE(gate.stateName(), QStringLiteral("banned"));
        QCOMPARE(gate.banMessage(), QStringLiteral("Spam in every server."));

        auth.signOut();
        QTRY_COMPARE(router.address(), QStringLiteral("/login"));
        QCOMPARE(backend.signOuts, 1);
    }

    // Lost live updates and notices are kept as state on the context, fed through the two
    // ConnectedBackend callbacks that start() installs.
    void lostLiveUpdatesAndNoticesAreState() {
        ConnectedBackend backend;
        AuthContext auth(backend);
        QSignalSpy spy(&auth, &AuthContext::connectionChanged);
        auth.start();
        QVERIFY(backend.liveListener && backend.noticeListener);
        QVERIFY(!auth.liveUpdatesLost());
        backend.liveListener(true);
        QVERIFY(auth.liveUpdatesLost());
        // Repeating true is not a change, so connectionChanged has fired only once at this point.
        backend.liveListener(true);
        QCOMPARE(spy.size(), 1);
        backend.liveListener(false);
        QVERIFY(!auth.liveUpdatesLost());

        // notice() shows the oldest queued notice, and each dismissNotice() moves on to the next,
        // ending at an empty string. Three dismissals leave nothing shown, whether or not the
        // repeated first notice was kept in the queue.
        backend.noticeListener(QStringLiteral("First notice."));
        backend.noticeListener(QStringLiteral("Second notice."));
        backend.noticeListener(QStringLiteral("First notice."));
        QCOMPARE(auth.notice(), QStringLiteral("First notice."));
        auth.dismissNotice();
        QCOMPARE(auth.notice(), QStringLiteral("Second notice."));
        auth.dismissNotice();
        auth.dismissNotice();
        QCOMPARE(auth.notice(), QString());

        // close() ends both subscriptions, which clears the backend's callbacks.
        auth.close();
        QVERIFY(!backend.liveListener && !backend.noticeListener);
    }
};

// Registers the class with the shared runner. The app tests' main.cpp names SessionTest in the
// list it passes to that runner.
static const tavrel::test::TestClassRegistration<SessionTest> registration;

#include "SessionTest.moc"
