// Voice engines on the real hosted service: accounts made on a throwaway project (PostgreSQL and
// tavrel-service over TLS), members of one server with a voice channel, find each other through the
// service's voice room, exchange their signals through it and hear each other's test tone over
// webrtcbin on loopback; each one's roster entry reaches the others through the service.

#include "HostedBackend.h"
#include "HostedStack.h"
#include "RunTask.h"
#include "SessionStore.h"
#include "ToneMeter.h"
#include "VoiceEngine.h"

#include <QSslCertificate>
#include <QTest>
#include <QUuid>

#include <memory>
#include <vector>

using namespace tavrel;
using namespace tavrel::testing;
using namespace std::chrono_literals;

namespace {

// This is the upper bound, in ms, for each wait on audio, peers or rosters through the hosted
// service.
constexpr int connectMs = 30000;

// A Participant lives behind a unique_ptr, so the raw pointer in its roster callback and the
// reference in its audio monitor stay valid while the vector grows.
struct Participant {
    QString name;
    double tone = 0;
    QString id;
    std::unique_ptr<hosted::HostedBackend> backend;
    SessionStore store;
    // This collects the audio chunks that the engine's monitor passes in, and allHear() asks it
    // which tones were heard from whom.
    ToneMeter heard;
    // The engine is declared after backend, store and heard, so it is destroyed before everything
    // it was given.
    std::unique_ptr<VoiceEngine> engine;
    QList<VoicePeer> roster;
    // Declared last, this subscription is destroyed first, so no roster update can arrive once the
    // Participant's other fields begin to go.
    Subscription rosterWatch;
};

// The service's certificate is added as an extra CA so that TLS to the throwaway project succeeds.
// The short timeouts keep a failed request or join from stalling a row.
hosted::ServiceOptions optionsFor(const HostedProject& project) {
    hosted::ServiceOptions options;
    options.url = QUrl(project.url());
    options.key = project.anonKey();
    options.extraCaCertificates = QSslCertificate::fromPath(project.caCertificatePath());
    options.requestTimeout = 15s;
    options.heartbeatInterval = 5s;
    options.joinTimeout = 5s;
    return options;
}

// Each microphone is a live sine at the member's tone, so a listener can tell its speakers apart
// by frequency. The speaker output is thrown away, in clock time. The monitor captures member by
// reference, so the member must outlive the engine.
VoiceMediaConfig toneOf(Participant& member) {
    VoiceMediaConfig config;
    config.microphone =
        QStringLiteral("audiotestsrc is-live=true wave=sine freq=%1 volume=0.3 samplesperbuffer=480")
            .arg(member.tone);
    config.speaker = QStringLiteral("fakesink sync=true");
    config.loopbackCandidates = true;
    config.stunServer = defaultStunServer();
    config.audioMonitor = [&member](const AudioChunk& chunk) { member.heard.add(chunk); };
    return config;
}

// This is true only when each listener hears each other member's tone under that member's id.
// Three members mean six pairs to check.
bool allHear(const std::vector<std::unique_ptr<Participant>>& members) {
    for (const auto& listener : members) {
        for (const auto& speaker : members) {
            if (listener != speaker && !listener->heard.hears(speaker->id, speaker->tone))
                return false;
        }
    }
    return true;
}

} // namespace

class VoiceHostedTest : public QObject {
    Q_OBJECT

    HostedStack m_stack;

    // Each person is a new account on a fresh backend, with a session read back to learn the
    // account id.
    std::unique_ptr<Participant> signUp(const QString& name, double tone) {
        auto member = std::make_unique<Participant>();
        member->name = name;
        member->tone = tone;
        member->backend = std::make_unique<hosted::HostedBackend>(optionsFor(m_stack.project()), nullptr);
        // The address joins the name to 12 characters of a new UUID, so reruns against the same
        // project never collide.
        const QString email = name.toLower() + QLatin1Char('-') +
                              QUuid::createUuid().toString(QUuid::Id128).left(12) +
                              QStringLiteral("@example.org");
        SignUpRequest request{email, QStringLiteral("correct horse battery"), name, true, true};
        test::runTask(member->backend->signUp(request), QStringLiteral("signUp"), 30s);
        member->id = test::runTask(member->backend->getSession(), QStringLiteral("getSession"), 30s)->id;
        return member;
    }

private slots:
    // The hosted stack starts once for every row and stops in cleanupTestCase().
    void initTestCase() {
        QString error;
        QVERIFY2(m_stack.start(&error), qPrintable(error));
    }

    void cleanupTestCase() { m_stack.stop(); }

    void meshThroughTheService_data() {
        QTest::addColumn<int>("size");
        QTest::newRow("two") << 2;
        QTest::newRow("three") << 3;
    }

    void meshThroughTheService() {
        QFETCH(int, size);
        // Names and tones are fixed, and size takes the first two or three of them.
        const QList<std::pair<QString, double>> people{{"Ana", 440}, {"Bo", 660}, {"Cy", 880}};
        std::vector<std::unique_ptr<Participant>> members;
        for (int i = 0; i < size; ++i)
            members.push_back(signUp(people[i].first, people[i].second));

        // The first makes a server with a voice channel; the others join it with its invite code.
        hosted::HostedBackend& owner = *members.front()->backend;
        const Server server = test::runTask(owner.createServer(QStringLiteral("Hall")), {}, 30s);
        const Channel voice = test::runTask(owner.createChannel(server.id, QStringLiteral("talk"),
                                                                ChannelOptions{QStringLiteral("voice"), {}}),
                                            {}, 30s);
        // The owner, members[0], is already in the server. The others join with its invite code.
        for (int i = 1; i < size; ++i)
            test::runTask(members[i]->backend->joinServer(server.inviteCode), {}, 30s);

        for (auto& member : members) {
            Participant* raw = member.get();
            // The roster watch starts before the engine joins, so this person's first roster entry
            // is caught too.
            member->rosterWatch = member->backend->watchVoiceRoster(
                server.id, [raw](const QList<VoicePeer>& roster) { raw->roster = roster; });
            // The engine receives its server id and identity before open() and join().
            member->engine =
                std::make_unique<VoiceEngine>(*member->backend, member->store, toneOf(*member), voice.id);
            member->engine->setServerId(server.id);
            member->engine->setIdentity(VoiceEngine::Identity{member->id, member->name, std::nullopt});
            member->engine->open();
            member->engine->join();
        }

        // The engine connections are checked only after every pair hears each other.
        QTRY_VERIFY_WITH_TIMEOUT(allHear(members), connectMs);
        for (const auto& listener : members) {
            QCOMPARE(listener->engine->errorLine(), QString());
            // A listener's peer list leaves out the listener, so it holds size - 1 ids.
            QCOMPARE(listener->engine->peers().size(), size - 1);
            for (const auto& other : members) {
                if (other != listener)
                    QVERIFY(QStringList({"connected", "completed"})
                                .contains(listener->engine->connectionState(other->id)));
            }
            // Everyone's roster shows everyone in the channel.
            QTRY_VERIFY_WITH_TIMEOUT(listener->roster.size() == size, connectMs);
            // Every entry names the voice channel, so each one came from an engine that has joined
            // it.
            for (const VoicePeer& entry : listener->roster)
                QCOMPARE(entry.channelId, voice.id);
        }

        // Leaving is heard through the service: the others drop the one who left.
        members.back()->engine->leave();
        // Only those who stayed are checked. With three members, each keeps one peer, and two
        // roster entries remain.
        for (int i = 0; i < size - 1; ++i) {
            QTRY_VERIFY_WITH_TIMEOUT(members[i]->engine->peers().size() == size - 2, connectMs);
            QVERIFY(!members[i]->engine->connectedParticipants().contains(members.back()->id));
            QTRY_VERIFY_WITH_TIMEOUT(members[i]->roster.size() == size - 1, connectMs);
        }
        // Engines are destroyed inside the test body, before their backends and stores go with the
        // Participants.
        for (auto& member : members)
            member->engine.reset();
    }
};

QTEST_GUILESS_MAIN(VoiceHostedTest)
#include "tst_VoiceHosted.moc"
