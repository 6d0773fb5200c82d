/*
 * Drives voice engines built by the fixture against a shared relay, and checks what each engine
 * publishes and how it reacts. It covers presence entries as the session changes, server mutes
 * applied during a call and before joining, deafen restoring the earlier mute, the speaking report
 * after muting, disconnect and move commands, a join alone on the preview backend, and a
 * microphone that fails to open. Call joins two people and waits until each hears the other's
 * tone. entryOf reads the relay's roster for testServer, and finish runs a task to its end within
 * the connect time.
 */
#include "EngineFixture.h"

#include "KeyValueStore.h"
#include "PreviewBackend.h"
#include "RunTask.h"

#include <QCoroTask>
#include <QSignalSpy>
#include <QTemporaryDir>
#include <QTest>

using namespace tavrel;
using namespace tavrel::testing;

namespace {

// The upper bound for media to connect between two engines, and for a task passed to finish.
constexpr int connectMs = 20000;

// Scans the relay's roster for testServer. It returns nullopt when the user has no entry, which
// the tests use to mean "not published".
std::optional<VoicePeer> entryOf(const VoiceRelay& relay, const QString& userId) {
    for (const VoicePeer& peer : relay.roster(testServer)) {
        if (peer.userId == userId)
            return peer;
    }
    return std::nullopt;
}

// Two people in one call, each hearing the other.
struct Call {
    // Declared before a and b, so the people exist when the two references are bound to the
    // entries add returns.
    People people;
    Person& a = people.add(idA, QStringLiteral("Ada"), 440);
    Person& b = people.add(idB, QStringLiteral("Bo"), 660);

    // Both join, then the wait ends once a hears b's 660 tone and b hears a's 440 tone. It returns
    // false if that takes longer than connectMs.
    bool connect() {
        a.open().join();
        b.open().join();
        return QTest::qWaitFor([&] { return a.heard.hears(idB, 660) && b.heard.hears(idA, 440); }, connectMs);
    }
};

// The name labels the task, and the timeout is connectMs. Any result is discarded.
template <typename T> void finish(QCoro::Task<T> task, const QString& name) {
    test::runTask(std::move(task), name, std::chrono::milliseconds(connectMs));
}

} // namespace

// What one engine does with its own state: presence, mutes, deafen, commands and the preview.
class VoiceSessionTest : public QObject {
    Q_OBJECT
private slots:
    void presenceFollowsTheSession();
    void serverMuteMidCall();
    void serverMuteBeforeJoining();
    void deafenRestoresTheEarlierMute_data();
    void deafenRestoresTheEarlierMute();
    void mutingWhileSpeakingReportsSilence();
    void disconnectCommand();
    void moveCommand();
    void previewJoinsAlone();
    void microphoneThatCannotOpen();
};

void VoiceSessionTest::presenceFollowsTheSession() {
    People people;
    Person& a = people.add(idA, QStringLiteral("Ada"), 440);
    a.open(testChannel, QStringLiteral("videotestsrc is-live=true"));
    // Opening alone publishes nothing. The entry appears only after the join.
    QVERIFY(!entryOf(people.relay, idA));
    a.engine->join();
    QTRY_VERIFY(a.engine->joined());
    VoicePeer expected;
    expected.userId = idA;
    expected.name = QStringLiteral("Ada");
    expected.avatarUrl = QStringLiteral("https://example.org/Ada.png");
    expected.channelId = testChannel;
    // std::optional(expected) deduces the optional type, so the whole entry is compared field by
    // field against the expected peer.
    QCOMPARE(entryOf(people.relay, idA), std::optional(expected));

    // The microphone plays a tone at speech level: the entry says speaking.
    expected.speaking = true;
    QTRY_COMPARE_WITH_TIMEOUT(entryOf(people.relay, idA), std::optional(expected), 3000);
    QVERIFY(a.engine->reportedSpeaking());

    a.engine->startScreenShare();
    expected.sharing = true;
    QCOMPARE(entryOf(people.relay, idA), std::optional(expected));

    // Deafening also clears the speaking flag, since a deafened person is muted.
    a.engine->toggleDeafen();
    expected.deafened = true;
    expected.speaking = false;
    QCOMPARE(entryOf(people.relay, idA), std::optional(expected));

    a.engine->stopScreenShare();
    expected.sharing = false;
    QCOMPARE(entryOf(people.relay, idA), std::optional(expected));

    // Leaving removes the entry, but the engine keeps its deafened and muted state.
    a.engine->leave();
    QVERIFY(!entryOf(people.relay, idA));
    QVERIFY(a.engine->deafened());
    QVERIFY(a.engine->muted());
}

void VoiceSessionTest::serverMuteMidCall() {
    Call call;
    QVERIFY(call.connect());
    Person& b = call.b;
    // The relay applies the mute. b's engine learns of it, stops sending so a hears silence, and
    // publishes serverMuted with speaking off.
    call.people.relay.setServerMute(testServer, idB, true);
    QTRY_VERIFY(b.engine->serverMuted());
    QVERIFY(b.engine->muted());
    QTRY_VERIFY_WITH_TIMEOUT(call.a.heard.silentFrom(idB), connectMs);
    QTRY_VERIFY(entryOf(call.people.relay, idB) && entryOf(call.people.relay, idB)->serverMuted);
    QVERIFY(!entryOf(call.people.relay, idB)->speaking);
    // Toggling the mute while server-muted does not unmute.
    b.engine->toggleMute();
    QVERIFY(b.engine->muted());

    // Lifting the mute leaves the person muted until they unmute.
    call.people.relay.setServerMute(testServer, idB, false);
    QTRY_VERIFY(!b.engine->serverMuted());
    QVERIFY(b.engine->muted());
    b.engine->toggleMute();
    QVERIFY(!b.engine->muted());
    QTRY_VERIFY_WITH_TIMEOUT(call.a.heard.hears(idB, 660), connectMs);
    QVERIFY(call.b.heard.hears(idA, 440));
}

void VoiceSessionTest::serverMuteBeforeJoining() {
    People people;
    Person& a = people.add(idA, QStringLiteral("Ada"), 440);
    people.relay.setServerMute(testServer, idA, true);
    a.open();
    // The report arrives while the panel is open but not joined: the flags change, nothing is published.
    QTRY_VERIFY(a.engine->serverMuted());
    QVERIFY(a.engine->muted());
    QVERIFY(!entryOf(people.relay, idA));

    // A fresh engine reads the mute list as it joins and starts muted.
    a.open();
    finish(a.engine->join(), QStringLiteral("join"));
    QVERIFY(a.engine->joined());
    QVERIFY(a.engine->serverMuted());
    QVERIFY(a.engine->muted());
    QVERIFY(entryOf(people.relay, idA)->serverMuted);
    // The microphone plays a tone, but muted, the entry must still not say speaking after 600 ms.
    QTest::qWait(600);
    QVERIFY(!entryOf(people.relay, idA)->speaking);
}

void VoiceSessionTest::deafenRestoresTheEarlierMute_data() {
    QTest::addColumn<bool>("mutedBefore");
    QTest::newRow("muted") << true;
    QTest::newRow("unmuted") << false;
}

void VoiceSessionTest::deafenRestoresTheEarlierMute() {
    QFETCH(bool, mutedBefore);
    Call call;
    QVERIFY(call.connect());
    VoiceEngine& a = *call.a.engine;
    // The row decides whether a mutes before deafening. Deafening forces the mute, and toggling
    // the mute while deafened leaves it on.
    if (mutedBefore)
        a.toggleMute();
    a.toggleDeafen();
    QVERIFY(a.deafened());
    QVERIFY(a.muted());
    a.toggleMute();
    QVERIFY(a.muted());
    // Deafened, a hears nobody and is heard by nobody.
    QTRY_VERIFY_WITH_TIMEOUT(call.a.heard.silentFrom(idB) && call.b.heard.silentFrom(idA), connectMs);
    a.toggleDeafen();
    QVERIFY(!a.deafened());
    QCOMPARE(a.muted(), mutedBefore);
    QTRY_VERIFY_WITH_TIMEOUT(call.a.heard.hears(idB, 660), connectMs);
    // In the muted row, b has been silent since the deafen, so a single read is enough. In the
    // other row, b's hearing has to be polled while the audio comes back.
    if (mutedBefore)
        QVERIFY(call.b.heard.silentFrom(idA));
    else
        QTRY_VERIFY_WITH_TIMEOUT(call.b.heard.hears(idA, 440), connectMs);
}

void VoiceSessionTest::mutingWhileSpeakingReportsSilence() {
    People people;
    Person& a = people.add(idA, QStringLiteral("Ada"), 440);
    a.open().join();
    // Waits for speaking first, so the flip to silence below is a real change.
    QTRY_VERIFY_WITH_TIMEOUT(entryOf(people.relay, idA) && entryOf(people.relay, idA)->speaking, 3000);
    // The restarted detector reports at its first tick, without waiting out the hold between changes
    // (the wait is generous for a busy machine; the figure is the tick, 150 ms).
    constexpr int reportMs = 3000;
    a.engine->toggleMute();
    QTRY_VERIFY_WITH_TIMEOUT(!entryOf(people.relay, idA)->speaking, reportMs);
    a.engine->toggleMute();
    QTRY_VERIFY_WITH_TIMEOUT(entryOf(people.relay, idA)->speaking, reportMs);
}

void VoiceSessionTest::disconnectCommand() {
    Call call;
    QVERIFY(call.connect());
    call.people.relay.command(idB, VoiceCommand{QStringLiteral("disconnect"), std::nullopt});
    QTRY_VERIFY(!call.b.engine->joined());
    // A disconnect command ends the session with the disconnected text, removes the entry, and the
    // other engine loses its peer.
    QCOMPARE(call.b.engine->errorLine(), VoiceEngine::disconnectedText());
    QVERIFY(!entryOf(call.people.relay, idB));
    QTRY_VERIFY(call.a.engine->peers().isEmpty());
}

void VoiceSessionTest::moveCommand() {
    Call call;
    QVERIFY(call.connect());
    Person& b = call.b;
    QSignalSpy navigation(b.engine.get(), &VoiceEngine::navigationRequested);

    // Commands the engine must not follow.
    call.people.relay.command(idB, VoiceCommand{QStringLiteral("move"), std::nullopt});
    call.people.relay.command(idB, VoiceCommand{QStringLiteral("move"), QStringLiteral("../../admin")});
    call.people.relay.command(idB, VoiceCommand{QStringLiteral("dance"), otherChannel});
    // Nothing should happen, and polling cannot prove an absence, so the test waits a fixed 200
    // ms.
    QTest::qWait(200);
    QVERIFY(b.engine->joined());
    QCOMPARE(navigation.size(), 0);

    // A valid move emits one navigation to the destination's path, leaves the channel, and keeps
    // the destination under moveKey in the engine's store.
    call.people.relay.command(idB, VoiceCommand{QStringLiteral("move"), otherChannel});
    QTRY_COMPARE(navigation.size(), 1);
    QCOMPARE(navigation.first().first().toString(),
             QStringLiteral("/s/%1/c/%2").arg(testServer, otherChannel));
    QVERIFY(!b.engine->joined());
    QCOMPARE(b.store.get(VoiceEngine::moveKey()), std::optional(otherChannel));
    QCOMPARE(call.people.relay.room(testChannel), QStringList{idA});

    // Another voice channel's page leaves the key alone and does not join.
    b.open(testChannel);
    QTest::qWait(100);
    QVERIFY(!b.engine->joined() && !b.engine->joining());
    QCOMPARE(b.store.get(VoiceEngine::moveKey()), std::optional(otherChannel));

    // The destination's page joins by itself and takes the key.
    b.open(otherChannel);
    QTRY_VERIFY(b.engine->joined());
    QCOMPARE(b.store.get(VoiceEngine::moveKey()), std::nullopt);
    QCOMPARE(call.people.relay.room(otherChannel), QStringList{idB});
    QTRY_COMPARE(entryOf(call.people.relay, idB)->channelId, otherChannel);
}

void VoiceSessionTest::previewJoinsAlone() {
    QTemporaryDir dir;
    preview::PreviewBackend backend(dir.path());
    SignUpRequest request;
    request.email = QStringLiteral("ada@example.org");
    request.password = QStringLiteral("correct horse");
    request.displayName = QStringLiteral("Ada");
    request.ageConfirmed = true;
    request.rulesAccepted = true;
    finish(backend.signUp(request), QStringLiteral("signUp"));
    QList<VoicePeer> roster;
    // Declared after roster, so the subscription is destroyed first.
    Subscription watch =
        backend.watchVoiceRoster(testServer, [&](const QList<VoicePeer>& peers) { roster = peers; });

    SessionStore store;
    // The engine runs straight on the preview backend with a 440 tone microphone, with no relay
    // fixture.
    VoiceEngine engine(backend, store, toneMedia(440), testChannel);
    engine.setServerId(testServer);
    engine.setIdentity(VoiceEngine::Identity{QStringLiteral("me"), QStringLiteral("Ada"), std::nullopt});
    engine.open();
    finish(engine.join(), QStringLiteral("join"));
    QVERIFY(engine.joined());
    // Alone, the join succeeds with no peers and no error, and the roster holds one entry in
    // testChannel.
    QVERIFY(engine.peers().isEmpty());
    QCOMPARE(engine.errorLine(), QString());
    QCOMPARE(roster.size(), 1);
    QCOMPARE(roster.first().channelId, testChannel);
    engine.toggleMute();
    engine.toggleDeafen();
    engine.toggleDeafen();
    // The toggles have 400 ms to raise an error, and none may appear. Nobody gets connected.
    QTest::qWait(400);
    QCOMPARE(engine.errorLine(), QString());
    QVERIFY(engine.connectedParticipants().isEmpty());
    engine.leave();
    QVERIFY(roster.isEmpty());
}

void VoiceSessionTest::microphoneThatCannotOpen() {
    People people;
    Person& a = people.add(idA, QStringLiteral("Ada"), 440);
    VoiceMediaConfig config = toneMedia(440);
    // An element name the media pipeline cannot create, so the microphone fails to open.
    config.microphone = QStringLiteral("no-such-element");
    SessionStore store;
    VoiceEngine engine(*a.backend, store, config, testChannel);
    engine.setServerId(testServer);
    engine.setIdentity(VoiceEngine::Identity{idA, QStringLiteral("Ada"), std::nullopt});
    engine.open();
    finish(engine.join(), QStringLiteral("join"));
    // The join finishes without joining and shows the microphone message followed by the
    // join-failure hint. Nothing is published, and the room stays empty.
    QVERIFY(!engine.joined() && !engine.joining());
    QCOMPARE(engine.errorLine(),
             QStringLiteral("The microphone could not be opened.") + VoiceEngine::joinFailureHint());
    QVERIFY(!entryOf(people.relay, idA));
    QVERIFY(people.relay.room(testChannel).isEmpty());
}

QTEST_GUILESS_MAIN(VoiceSessionTest)
#include "tst_VoiceSession.moc"
