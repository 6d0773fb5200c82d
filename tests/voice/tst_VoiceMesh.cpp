/*
 * Tests voice engines on real pipelines connected on loopback, with VoiceRelay in one process
 * standing in for the service. Each test adds people with distinct tones from the fixture's
 * People, opens and joins them, and waits until every pair hears each other. It then exercises one
 * behaviour: who offers, leaving and rejoining, crossing offers while both start sharing screens,
 * screen frames from a private X display, a peer that vanishes, threads after leave, and malformed
 * signals injected through deliver(). relay.sent() lets a test inspect which signals passed.
 */
#include "EngineFixture.h"
#include "PrivateDisplay.h"

#include <QDir>
#include <QElapsedTimer>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QProcess>
#include <QRegularExpression>
#include <QStandardPaths>
#include <QTemporaryDir>
#include <QTest>

using namespace tavrel;
using namespace tavrel::testing;

namespace {

constexpr int connectMs = 20000;
// A live 320x240 bouncing-ball test video at 15 frames per second stands in for a screen.
const QString testScreen = QStringLiteral("videotestsrc is-live=true pattern=ball ! capsfilter "
                                          "caps=video/x-raw,width=320,height=240,framerate=15/1");

// Each entry in /proc/self/task is one thread of this process, so this works only on Linux.
int threadCount() {
    return QDir(QStringLiteral("/proc/self/task")).entryList(QDir::Dirs | QDir::NoDotAndDotDot).size();
}

bool allHear(const std::vector<Person*>& people) {
    for (Person* listener : people) {
        for (Person* speaker : people) {
            if (listener != speaker && !listener->heard.hears(speaker->id, speaker->tone))
                return false;
        }
    }
    return true;
}

} // namespace

// Engines on real webrtcbin pipelines, connected on loopback through an in-process voice room.
class VoiceMeshTest : public QObject {
    Q_OBJECT
private slots:
    void meshCarriesEachTone_data();
    void meshCarriesEachTone();
    void leavingAndRejoining();
    void crossingOffersSettle();
    void screenShareArrivesAsFrames();
    void vanishedPeerIsDropped();
    void leaveEndsEveryThread();
    void hostileSignalsAreDropped_data();
    void hostileSignalsAreDropped();
};

void VoiceMeshTest::meshCarriesEachTone_data() {
    QTest::addColumn<int>("size");
    QTest::newRow("two") << 2;
    QTest::newRow("three") << 3;
}

void VoiceMeshTest::meshCarriesEachTone() {
    QFETCH(int, size);
    // Three people are always added, but resize() keeps only the first size of them. In the
    // two-person row, Cy is never opened or joined.
    People people;
    std::vector<Person*> everyone{&people.add(idA, QStringLiteral("Ada"), 440),
                                  &people.add(idB, QStringLiteral("Bo"), 660),
                                  &people.add(idC, QStringLiteral("Cy"), 880)};
    everyone.resize(size);
    for (Person* person : everyone) {
        person->open();
        person->engine->join();
    }
    QTRY_VERIFY_WITH_TIMEOUT(allHear(everyone), connectMs);
    for (Person* listener : everyone) {
        QCOMPARE(listener->engine->peers().size(), size - 1);
        QCOMPARE(listener->engine->errorLine(), QString());
        for (Person* other : everyone) {
            if (other != listener)
                QVERIFY(QStringList({"connected", "completed"})
                            .contains(listener->engine->connectionState(other->id)));
        }
    }
    // Only the greater id of each pair offered: nobody's first description crossed another's.
    for (const VoiceRelay::Sent& sent : people.relay.sent()) {
        // The check uses QString ordering of the two ids, once for each offer recorded in the
        // whole run.
        if (sent.payload.value("kind").toString() == QLatin1String("offer"))
            QVERIFY2(sent.from > sent.to, qPrintable(sent.from + " offered to " + sent.to));
    }
}

void VoiceMeshTest::leavingAndRejoining() {
    People people;
    Person& a = people.add(idA, QStringLiteral("Ada"), 440);
    Person& b = people.add(idB, QStringLiteral("Bo"), 660);
    // open() returns the Person, so join() can be chained onto it.
    a.open().join();
    b.open().join();
    QTRY_VERIFY_WITH_TIMEOUT(a.heard.hears(idB, 660) && b.heard.hears(idA, 440), connectMs);

    // b, the one who offered, leaves: a forgets the connection.
    b.engine->leave();
    QTRY_VERIFY_WITH_TIMEOUT(a.engine->peers().isEmpty(), connectMs);
    QCOMPARE(a.engine->connectedParticipants(), QStringList());

    // And comes back with a fresh engine: both hear each other again.
    a.heard.clear();
    b.heard.clear();
    b.open().join();
    QTRY_VERIFY_WITH_TIMEOUT(a.heard.hears(idB, 660) && b.heard.hears(idA, 440), connectMs);

    // a leaves and rejoins on the same engine: b offers again.
    a.engine->leave();
    QTRY_VERIFY_WITH_TIMEOUT(b.engine->connectedParticipants().isEmpty(), connectMs);
    a.heard.clear();
    b.heard.clear();
    // This time the engine is reused: join() follows leave() on the same object.
    a.engine->join();
    QTRY_VERIFY_WITH_TIMEOUT(a.heard.hears(idB, 660) && b.heard.hears(idA, 440), connectMs);
    QCOMPARE(a.engine->errorLine(), QString());
    QCOMPARE(b.engine->errorLine(), QString());
}

void VoiceMeshTest::crossingOffersSettle() {
    People people;
    Person& a = people.add(idA, QStringLiteral("Ada"), 440);
    Person& b = people.add(idB, QStringLiteral("Bo"), 660);
    a.open(testChannel, testScreen).join();
    b.open(testChannel, testScreen).join();
    QTRY_VERIFY_WITH_TIMEOUT(a.heard.hears(idB, 660) && b.heard.hears(idA, 440), connectMs);
    // Only signals sent after this point belong to the screen share, so the scan below starts
    // here.
    const qsizetype before = people.relay.sent().size();

    // Both start sharing in the same turn of the event loop, so both offer before either answers.
    a.engine->startScreenShare();
    b.engine->startScreenShare();
    // sharing() turns true at once, before any renegotiation is done.
    QVERIFY(a.engine->sharing() && b.engine->sharing());
    QTRY_VERIFY_WITH_TIMEOUT(
        a.engine->screenList() == QStringList{idB} && b.engine->screenList() == QStringList{idA}, connectMs);
    // Audio must still flow once both renegotiations have settled, so the tones are heard afresh.
    a.heard.clear();
    b.heard.clear();
    QTRY_VERIFY_WITH_TIMEOUT(a.heard.hears(idB, 660) && b.heard.hears(idA, 440), connectMs);

    // The greater id's offer stood; a's own offer either went out and was given up, or was given up
    // before it went out, when b's arrived while a was still making it.
    int offersFromB = 0;
    // Only b's offers are counted, because an offer from a may or may not have gone out.
    for (qsizetype i = before; i < people.relay.sent().size(); ++i) {
        const VoiceRelay::Sent& sent = people.relay.sent().at(i);
        if (sent.payload.value("kind").toString() == QLatin1String("offer") && sent.from == idB)
            ++offersFromB;
    }
    QVERIFY(offersFromB >= 1);
    QCOMPARE(a.engine->connectedParticipants(), QStringList{idB});
    QCOMPARE(b.engine->connectedParticipants(), QStringList{idA});
    QCOMPARE(a.engine->errorLine(), QString());
    QCOMPARE(b.engine->errorLine(), QString());
}

void VoiceMeshTest::screenShareArrivesAsFrames() {
    // A private 640x480 X display with 24-bit depth. The test is skipped without Xvfb and fails
    // when it cannot start.
    const tavrel::test::PrivateDisplay x11(QStringLiteral("640x480x24"));
    if (!x11.installed())
        QSKIP("Xvfb is not installed");
    QVERIFY2(!x11.name().isEmpty(), "Xvfb did not start");
    const QString display = x11.name();

    People people;
    Person& a = people.add(idA, QStringLiteral("Ada"), 440);
    Person& b = people.add(idB, QStringLiteral("Bo"), 660);
    // ximagesrc reads the private display, and use-damage=false has it grab whole frames instead
    // of changed regions.
    const QString screen = QStringLiteral("ximagesrc display-name=%1 use-damage=false").arg(display);
    a.open(testChannel, screen).join();
    // b opens with no screen source; it only watches.
    b.open().join();
    QTRY_VERIFY_WITH_TIMEOUT(a.heard.hears(idB, 660) && b.heard.hears(idA, 440), connectMs);

    a.engine->startScreenShare();
    QCOMPARE(a.engine->errorLine(), QString());
    QVERIFY(a.engine->sharing());
    QTRY_VERIFY_WITH_TIMEOUT(b.engine->screenList() == QStringList{idA}, connectMs);
    b.engine->watchScreen(idA);
    QCOMPARE(b.engine->watched(), idA);
    QTRY_VERIFY_WITH_TIMEOUT(!b.engine->watchedFrame().isNull(), connectMs);
    // The received frame keeps the full size of the shared display.
    QCOMPARE(b.engine->watchedFrame().size(), QSize(640, 480));

    // Stopping the share ends it at the other side, and the viewer closes.
    a.engine->stopScreenShare();
    QVERIFY(!a.engine->sharing());
    QTRY_VERIFY_WITH_TIMEOUT(b.engine->screenList().isEmpty(), connectMs);
    // When the share ends, the viewer clears its watched id.
    QCOMPARE(b.engine->watched(), QString());
    QVERIFY(b.heard.hears(idA, 440));
}

void VoiceMeshTest::vanishedPeerIsDropped() {
    People people;
    Person& a = people.add(idA, QStringLiteral("Ada"), 440);
    Person& b = people.add(idB, QStringLiteral("Bo"), 660);
    Person& c = people.add(idC, QStringLiteral("Cy"), 880);
    std::vector<Person*> everyone{&a, &b, &c};
    for (Person* person : everyone)
        person->open().join();
    QTRY_VERIFY_WITH_TIMEOUT(allHear(everyone), connectMs);

    // Cy's program dies: its pipeline is gone without a leave, and the room still lists Cy.
    QElapsedTimer clock;
    clock.start();
    // The relay hears of the vanishing before the engine is destroyed. Any leave that teardown
    // sends is then ignored, and the room still lists Cy.
    people.relay.vanish(idC);
    c.engine.reset();
    // No leave arrives, so each engine must notice the silence itself. The wait allows the
    // engine's silence limit plus time to connect.
    QTRY_VERIFY_WITH_TIMEOUT(!a.engine->connectedParticipants().contains(idC) &&
                                 !b.engine->connectedParticipants().contains(idC),
                             VoiceEngine::silenceLimitMs + connectMs);
    qInfo("the connections to the vanished peer went after %lld ms", qint64(clock.elapsed()));
    // The connection is gone, but the room still lists Cy, so a's peer list still holds two ids.
    QCOMPARE(a.engine->peers().size(), 2);
    QCOMPARE(a.engine->errorLine(), QString());
    QCOMPARE(b.engine->errorLine(), QString());

    // Its audio output went with its connection; the others still hear each other.
    const qint64 heardFromC = a.heard.total(idC);
    a.heard.clear();
    b.heard.clear();
    QTRY_VERIFY_WITH_TIMEOUT(a.heard.hears(idB, 660) && b.heard.hears(idA, 440), connectMs);
    QCOMPARE(a.heard.total(idC), heardFromC);
    QVERIFY(QStringList({"connected", "completed"}).contains(a.engine->connectionState(idB)));

    // When the room finally drops Cy, the list follows.
    people.relay.forget(idC);
    QTRY_COMPARE(a.engine->peers().size(), 1);
    QTRY_COMPARE(b.engine->peers().size(), 1);
}

void VoiceMeshTest::leaveEndsEveryThread() {
    // Idle threads of earlier calls in this program end on their own after a while; the count is taken
    // once it has held still for two seconds, so their going cannot hide the call's own threads.
    QElapsedTimer still, waited;
    still.start();
    waited.start();
    // The count is polled every 200 ms, and any change restarts the still clock. The loop ends
    // after two unchanged seconds, or after 30 seconds in all.
    for (int last = threadCount(); still.elapsed() < 2000 && waited.elapsed() < 30000;) {
        QTest::qWait(200);
        if (const int now = threadCount(); now != last) {
            last = now;
            still.restart();
        }
    }
    // This baseline is taken after the idle threads have settled.
    const int before = threadCount();
    {
        People people;
        Person& a = people.add(idA, QStringLiteral("Ada"), 440);
        Person& b = people.add(idB, QStringLiteral("Bo"), 660);
        a.open(testChannel, testScreen).join();
        b.open().join();
        QTRY_VERIFY_WITH_TIMEOUT(a.heard.hears(idB, 660) && b.heard.hears(idA, 440), connectMs);
        a.engine->startScreenShare();
        QTRY_VERIFY_WITH_TIMEOUT(!b.engine->screenList().isEmpty(), connectMs);
        // Two connected engines, with one of them sharing a screen, must add threads above the
        // baseline.
        QVERIFY(threadCount() > before);
        a.engine->leave();
        b.engine->leave();
        // leave() also ends the screen share.
        QVERIFY(!a.engine->sharing());
    }
    // GStreamer's shared thread pools keep a few idle threads for a while before they end.
    QTRY_VERIFY_WITH_TIMEOUT(threadCount() <= before + 2, 20000);
}

// Each row pairs a signal payload with whether its sender is someone the receiver has no session
// with. <many> and <huge> are filled in later, the same way as <sdp>.
void VoiceMeshTest::hostileSignalsAreDropped_data() {
    QTest::addColumn<bool>("fromStranger");
    QTest::addColumn<QByteArray>("payload"); // "<sdp>" stands for a real description of the call

    auto row = [](const char* name, bool stranger, const char* json) {
        QTest::newRow(name) << stranger << QByteArray(json);
    };
    row("no kind", false, R"({"description": {"type": "offer", "sdp": "<sdp>"}})");
    row("a kind that is a number", false, R"({"kind": 3})");
    row("an unknown kind", false, R"({"kind": "bye"})");
    row("an offer without a description", false, R"({"kind": "offer"})");
    row("an offer described as an answer", false,
        R"({"kind": "offer", "description": {"type": "answer", "sdp": "<sdp>"}})");
    row("an offer of text that is no description", false,
        R"({"kind": "offer", "description": {"type": "offer", "sdp": "v=0
nothing here
"}})");
    // <huge> becomes "v=0" and a line break followed by one MiB of 'a'.
    row("an offer of a megabyte", false,
        R"({"kind": "offer", "description": {"type": "offer", "sdp": "<huge>"}})");
    // <many> becomes the real offer with its media sections repeated.
    row("an offer with many media lines", false,
        R"({"kind": "offer", "description": {"type": "offer", "sdp": "<many>"}})");
    row("an answer nobody asked for", false,
        R"({"kind": "answer", "description": {"type": "answer", "sdp": "<sdp>"}})");
    row("a candidate without its line", false, R"({"kind": "ice", "candidate": {"sdpMLineIndex": 0}})");
    row("a candidate line that is not one", false,
        R"({"kind": "ice", "candidate": {"candidate": "hello", "sdpMLineIndex": 0}})");
    // The candidate carries a username fragment that does not belong to the current session.
    row("a candidate of another session", false,
        R"({"kind": "ice", "candidate": {"candidate": "candidate:1 1 UDP 2015363327 127.0.0.1 9 typ host",
            "sdpMLineIndex": 0, "usernameFragment": "stale"}})");
    row("a candidate for a media line that is not there", false,
        R"({"kind": "ice", "candidate": {"candidate": "candidate:1 1 UDP 2015363327 127.0.0.1 9 typ host",
            "sdpMLineIndex": 40}})");
    row("a candidate with a negative media line", false,
        R"({"kind": "ice", "candidate": {"candidate": "candidate:1 1 UDP 2015363327 127.0.0.1 9 typ host",
            "sdpMLineIndex": -1}})");
    row("a candidate from someone without a session", true,
        R"({"kind": "ice", "candidate": {"candidate": "candidate:1 1 UDP 2015363327 127.0.0.1 9 typ host",
            "sdpMLineIndex": 0}})");
    row("an answer from someone without a session", true,
        R"({"kind": "answer", "description": {"type": "answer", "sdp": "<sdp>"}})");
    row("an unusable offer from a stranger", true,
        R"({"kind": "offer", "description": {"type": "offer", "sdp": "v=0
"}})");
}

void VoiceMeshTest::hostileSignalsAreDropped() {
    QFETCH(bool, fromStranger);
    QFETCH(QByteArray, payload);
    People people;
    Person& a = people.add(idA, QStringLiteral("Ada"), 440);
    Person& b = people.add(idB, QStringLiteral("Bo"), 660);
    a.open().join();
    b.open().join();
    QTRY_VERIFY_WITH_TIMEOUT(a.heard.hears(idB, 660) && b.heard.hears(idA, 440), connectMs);

    // The last offer recorded in the log supplies a real description for the placeholders.
    QString sdp;
    for (const VoiceRelay::Sent& sent : people.relay.sent()) {
        if (sent.payload.value("kind").toString() == QLatin1String("offer"))
            sdp = sent.payload.value("description").toObject().value("sdp").toString();
    }
    QVERIFY(!sdp.isEmpty());
    QString many = sdp;
    // Everything from the first "m=" line to the end is the media part. Appending it six times
    // gives seven copies.
    const qsizetype firstMedia = sdp.indexOf(QLatin1String("m="));
    for (int i = 0; i < 6; ++i)
        many += sdp.mid(firstMedia);
    QByteArray json = payload;
    // Encoding the text as a one-element JSON array gives ["…"]. mid(2).chopped(2) strips the ["
    // and "], leaving the escaped body, which is spliced between the payload's own quotes.
    json.replace("<sdp>", QJsonDocument(QJsonArray{sdp}).toJson(QJsonDocument::Compact).mid(2).chopped(2));
    json.replace("<many>", QJsonDocument(QJsonArray{many}).toJson(QJsonDocument::Compact).mid(2).chopped(2));
    json.replace("<huge>", "v=0\r\n" + QByteArray(1024 * 1024, 'a'));
    QJsonParseError error;
    const QJsonObject signal = QJsonDocument::fromJson(json, &error).object();
    QVERIFY2(error.error == QJsonParseError::NoError, qPrintable(error.errorString()));

    const QString sender = fromStranger ? QStringLiteral("d0000000-0000-4000-8000-00000000000d") : idB;
    // The engine must log a warning starting with "dropped" for each row. Without it, QTest fails
    // the row for a missing message.
    QTest::ignoreMessage(QtWarningMsg, QRegularExpression(QStringLiteral("^(tavrel.voice: )?dropped .*")));
    // The signal goes straight into the relay under the sender's name, so a receives it as though
    // it came from the room.
    people.relay.deliver(testChannel, sender, idA, signal);
    // The wait covers the queued delivery and the engine's handling before the checks run.
    QTest::qWait(300);

    // After the drop, a must still be error-free, connected only to b, and hearing b's tone.
    QCOMPARE(a.engine->errorLine(), QString());
    QCOMPARE(a.engine->connectedParticipants(), QStringList{idB});
    QVERIFY(QStringList({"connected", "completed"}).contains(a.engine->connectionState(idB)));
    a.heard.clear();
    b.heard.clear();
    QTRY_VERIFY_WITH_TIMEOUT(a.heard.hears(idB, 660) && b.heard.hears(idA, 440), connectMs);
}

QTEST_GUILESS_MAIN(VoiceMeshTest)
#include "tst_VoiceMesh.moc"
