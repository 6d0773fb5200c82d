// Voice figures on this machine, with real webrtcbin pipelines connected on loopback; the
// signalling goes through the tests' in-process voice room, so only the media is measured.
//
//   voice_bench latency [bursts [jitter buffer ms]]
//                                  mouth-to-ear: a tone burst leaves one engine's microphone, until
//                                  its onset is heard at the other engine's speaker
//   voice_bench cpu [seconds]      CPU of a 4-way audio-only mesh in one process, then with one
//                                  720p screen share
//   voice_bench join [rounds]      from join until audio flows both ways between two engines
//
// Prints figures and exits 0 unless the engines could not connect at all.

#include "EngineFixture.h"

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QTest>

#include <sys/resource.h>

#include <algorithm>
#include <chrono>
#include <cstdio>

using namespace tavrel;
using namespace tavrel::testing;

namespace {

// Upper bound in milliseconds for every wait on a connection, a first burst or a screen arriving;
// a wait that runs past it makes the mode print to stderr and return 1.
constexpr int connectMs = 30000;

// Steady clock in nanoseconds, so changes to the wall clock during a run cannot stretch or shrink
// the join timings taken from it.
qint64 nowNs() {
    return std::chrono::duration_cast<std::chrono::nanoseconds>(
               std::chrono::steady_clock::now().time_since_epoch())
        .count();
}

// CPU time of the whole process, user plus system, summed over all its threads. The seconds and
// microseconds are added separately before dividing, e.g. 2 s + 300000 µs and 0 s + 800000 µs give
// 2 + 1.1 = 3.1 s.
double cpuSeconds() {
    rusage usage{};
    getrusage(RUSAGE_SELF, &usage);
    return double(usage.ru_utime.tv_sec + usage.ru_stime.tv_sec) +
           double(usage.ru_utime.tv_usec + usage.ru_stime.tv_usec) / 1e6;
}

// Takes the list by value so sorting leaves the caller's order alone. Empty gives 0, an odd count
// gives the middle value, and an even count averages the two middle ones: {1, 3, 5, 7} gives (3 +
// 5) / 2 = 4.
double median(QList<double> values) {
    if (values.isEmpty())
        return 0;
    std::sort(values.begin(), values.end());
    const qsizetype middle = values.size() / 2;
    return values.size() % 2 ? values.at(middle) : (values.at(middle - 1) + values.at(middle)) / 2;
}

// The label is padded to 34 columns so the rows of one mode line up.
void printSpread(const char* what, const QList<double>& values, const char* unit) {
    if (values.isEmpty()) {
        std::printf("%-34s no samples\n", what);
        return;
    }
    std::printf("%-34s median %.1f %s, min %.1f, max %.1f (n=%lld)\n", what, median(values), unit,
                *std::min_element(values.begin(), values.end()),
                *std::max_element(values.begin(), values.end()), static_cast<long long>(values.size()));
}

bool hearEachOther(const std::vector<Person*>& people, int timeoutMs = connectMs) {
    return QTest::qWaitFor(
        [&] {
            for (Person* listener : people) {
                for (Person* speaker : people) {
                    if (listener != speaker && !listener->heard.hears(speaker->id, speaker->tone))
                        return false;
                }
            }
            return true;
        },
        timeoutMs);
}

// Finds the onsets of bursts in a stream of chunks: the time of the first sample above the threshold
// after at least `quietNs` below it.
class OnsetDetector {
public:
    explicit OnsetDetector(double threshold) : m_threshold(threshold) {}

    // Each sample's time is counted back from the chunk's arrival, one sample period per step. For
    // example, with 480 samples at 48000 Hz, sample 0 is placed 479/48000 s (about 9.98 ms) before
    // receivedNs. Only samples whose magnitude reaches the threshold move m_lastLoudNs, so brief
    // dips inside a burst never split it.
    void add(const AudioChunk& chunk) {
        const qsizetype count = chunk.samples.size();
        for (qsizetype i = 0; i < count; ++i) {
            // The chunk reached the monitor as its last sample was due.
            const qint64 at = chunk.receivedNs - qint64(double(count - 1 - i) * 1e9 / chunk.rate);
            if (std::abs(chunk.samples.at(i)) < m_threshold)
                continue;
            // Because m_lastLoudNs starts at 0, the first loud sample becomes an onset whenever
            // its time is more than 200 ms past the clock's epoch.
            if (at - m_lastLoudNs > quietNs)
                onsets.append(at);
            m_lastLoudNs = at;
        }
    }

    // A 40 ms tick every 500 ms leaves about 460 ms of silence between bursts, well over this gap.
    // Samples of one tick are never more than 200 ms apart, so each burst yields one onset.
    static constexpr qint64 quietNs = 200'000'000;
    QList<qint64> onsets;

private:
    double m_threshold;
    qint64 m_lastLoudNs = 0;
};

// Only b carries the tick source. The spoken detector reads b's own microphone through the
// monitor, and the heard detector reads what a decodes from b. Both times come from the chunks'
// receivedNs, so the difference between them is the delay.
int latency(int bursts, std::optional<int> jitterBufferMs) {
    People people;
    Person& a = people.add(idA, QStringLiteral("Ada"), 440);
    Person& b = people.add(idB, QStringLiteral("Bo"), 660);
    // b speaks in bursts: a 1 kHz tick of 40 ms every half second. a hears them.
    OnsetDetector spoken(0.05);
    OnsetDetector heard(0.05);
    VoiceMediaConfig config = toneMedia(1000);
    config.microphone =
        QStringLiteral("audiotestsrc is-live=true wave=ticks freq=1000 sine-periods-per-tick=40 "
                       "tick-interval=500000000 volume=0.5 samplesperbuffer=480");
    config.microphoneMonitor = [&](const AudioChunk& chunk) { spoken.add(chunk); };
    // Without the argument, the value set by toneMedia stays. It is copied to the listening side
    // either way, so both engines buffer the same amount and the figure printed is the one in
    // effect.
    if (jitterBufferMs)
        config.jitterBufferMs = *jitterBufferMs;
    VoiceMediaConfig listening = toneMedia(440);
    listening.jitterBufferMs = config.jitterBufferMs;
    listening.audioMonitor = [&](const AudioChunk& chunk) {
        if (chunk.participantId == idB)
            heard.add(chunk);
    };
    a.engine = std::make_unique<VoiceEngine>(*a.backend, a.store, listening, testChannel);
    a.engine->setServerId(testServer);
    a.engine->setIdentity(VoiceEngine::Identity{idA, QStringLiteral("Ada"), std::nullopt});
    a.engine->open();
    a.engine->join();
    b.engine = std::make_unique<VoiceEngine>(*b.backend, b.store, config, testChannel);
    b.engine->setServerId(testServer);
    b.engine->setIdentity(VoiceEngine::Identity{idB, QStringLiteral("Bo"), std::nullopt});
    b.engine->open();
    b.engine->join();
    // Waiting for two heard onsets, not one, lets the media path settle before the measured window
    // starts.
    if (!QTest::qWaitFor([&] { return heard.onsets.size() >= 2; }, connectMs)) {
        std::fprintf(stderr, "no burst arrived\n");
        return 1;
    }
    // Measure from here: both detectors start on the same burst.
    spoken.onsets.clear();
    heard.onsets.clear();
    // Covers the requested bursts at one per 500 ms plus 600 ms, so the last burst can still be
    // heard. For 20 bursts this is 10.6 s.
    QTest::qWait(bursts * 500 + 600);

    QList<double> delays;
    // Each sent onset is paired with the first heard onset at or after it and under 400 ms later.
    // That window is shorter than the 500 ms spacing, so a burst cannot be paired with the one
    // after it. Unmatched bursts only lower the "matched" count.
    for (qint64 sent : std::as_const(spoken.onsets)) {
        auto match = std::find_if(heard.onsets.begin(), heard.onsets.end(),
                                  [&](qint64 at) { return at >= sent && at - sent < 400'000'000; });
        if (match != heard.onsets.end())
            delays.append(double(*match - sent) / 1e6);
    }
    std::printf(
        "mouth-to-ear on loopback (microphone tee to the other speaker's sink, jitter buffer %d ms)\n",
        config.jitterBufferMs);
    printSpread("  burst onset delay", delays, "ms");
    std::printf("  bursts sent %lld, matched %lld\n", static_cast<long long>(spoken.onsets.size()),
                static_cast<long long>(delays.size()));
    // Fails only when not one burst was matched; a partial match still reports the figures.
    return delays.isEmpty() ? 1 : 0;
}

// Returns a percentage of one core: CPU seconds over wall seconds, times 100. For example, 3 s of
// CPU in 10 s of wall time is 30 %, and four fully busy cores show 400 %. The first second is
// waited out, not counted, and qWait keeps the event loop and the engines running while measuring.
double measureCpu(int seconds) {
    QTest::qWait(1000); // settle
    const double cpuBefore = cpuSeconds();
    QElapsedTimer wall;
    wall.start();
    QTest::qWait(seconds * 1000);
    return (cpuSeconds() - cpuBefore) / (double(wall.nsecsElapsed()) / 1e9) * 100;
}

// Every engine must list exactly n − 1 peers, and report "connected" or "completed" for each other
// person. A duplicate or stale peer entry changes the count and keeps this false.
bool allConnected(const std::vector<Person*>& people) {
    for (Person* person : people) {
        if (person->engine->peers().size() != qsizetype(people.size() - 1))
            return false;
        for (Person* other : people) {
            if (other != person &&
                !QStringList({"connected", "completed"}).contains(person->engine->connectionState(other->id)))
                return false;
        }
    }
    return true;
}

// Four engines in one process, each sending its own tone. Only the first is given the 720p ball
// pattern as a screen source, and it is not started until the audio-only figure has been taken.
int cpu(int seconds) {
    const QString screen = QStringLiteral("videotestsrc is-live=true pattern=ball ! capsfilter "
                                          "caps=video/x-raw,width=1280,height=720,framerate=15/1");
    People people;
    const QString idD = QStringLiteral("d0000000-0000-4000-8000-00000000000d");
    std::vector<Person*> everyone{
        &people.add(idA, QStringLiteral("Ada"), 440), &people.add(idB, QStringLiteral("Bo"), 550),
        &people.add(idC, QStringLiteral("Cy"), 660), &people.add(idD, QStringLiteral("Di"), 770)};
    // As in the program: no one listens to the decoded audio but the speakers.
    for (Person* person : everyone) {
        person->engine = std::make_unique<VoiceEngine>(
            *person->backend, person->store,
            toneMedia(person->tone, person == everyone.front() ? screen : QString()), testChannel);
        person->engine->setServerId(testServer);
        person->engine->setIdentity(VoiceEngine::Identity{person->id, person->name, std::nullopt});
        person->engine->open();
        person->engine->join();
    }
    if (!QTest::qWaitFor([&] { return allConnected(everyone); }, connectMs)) {
        std::fprintf(stderr, "the mesh did not connect\n");
        return 1;
    }
    const int peers = int(everyone.size());
    // Each pair of engines shares one connection: 4 × 3 / 2 = 6.
    const int links = peers * (peers - 1) / 2;
    const double audio = measureCpu(seconds);
    std::printf("4-way mesh in one process, %d s each (%% of one core; %d engines, %d connections)\n",
                seconds, peers, links);
    std::printf("  audio only:  total %.1f %%, per participant %.1f %%, per participant and peer %.1f %%\n",
                audio, audio / peers, audio / peers / (peers - 1));

    everyone.front()->engine->startScreenShare();
    // The shared figure is taken only after each of the other three engines lists a screen, so
    // decoding is part of what is measured.
    const bool screensArrive = QTest::qWaitFor(
        [&] {
            for (Person* person : everyone) {
                if (person != everyone.front() && person->engine->screenList().isEmpty())
                    return false;
            }
            return true;
        },
        connectMs);
    if (!screensArrive) {
        std::fprintf(stderr, "the screen share did not arrive\n");
        return 1;
    }
    const double shared = measureCpu(seconds);
    std::printf(
        "  with one 1280x720 15 fps share (encoded once, decoded by 3): total %.1f %%, per participant "
        "%.1f %%\n",
        shared, shared / peers);
    return 0;
}

// Every round builds fresh People, so the engines of the previous round are gone before the next
// starts. a is fully joined before the clock starts, and b is opened beforehand, so only b's join
// until audio is timed.
int join(int rounds) {
    QList<double> firstAudio;
    QList<double> bothWays;
    for (int round = 0; round < rounds; ++round) {
        People people;
        Person& a = people.add(idA, QStringLiteral("Ada"), 440);
        Person& b = people.add(idB, QStringLiteral("Bo"), 660);
        a.open().join();
        if (!QTest::qWaitFor([&] { return a.engine->joined(); }, connectMs))
            return 1;
        b.open();
        const qint64 started = nowNs();
        b.engine->join();
        qint64 first = 0;
        // The time to first audio is taken on the first poll where either direction hears, so its
        // resolution is that of qWaitFor's polling.
        const bool connected = QTest::qWaitFor(
            [&] {
                const bool ab = b.heard.hears(idA, 440);
                const bool ba = a.heard.hears(idB, 660);
                if (!first && (ab || ba))
                    first = nowNs();
                return ab && ba;
            },
            connectMs);
        if (!connected) {
            std::fprintf(stderr, "round %d did not connect\n", round);
            return 1;
        }
        // The timings are milliseconds from b's join; for example, first − started = 850,000,000
        // ns records 850.0 ms.
        firstAudio.append(double(first - started) / 1e6);
        bothWays.append(double(nowNs() - started) / 1e6);
    }
    std::printf("join to audio, two engines (the second joins an engine already in the channel)\n");
    printSpread("  until one side hears the tone", firstAudio, "ms");
    printSpread("  until both hear each other", bothWays, "ms");
    std::printf("  (a tone is counted as heard once 100 ms of it are in; that 100 ms is included)\n");
    return 0;
}

} // namespace

// Info logging of the voice categories is turned off through the environment before the
// application object reads its logging rules. A missing or non-numeric count becomes 0, which
// selects the defaults: 20 bursts, 10 seconds or 5 rounds. A jitter buffer is passed only when a
// fourth argument exists, and a non-number there becomes 0.
int main(int argc, char** argv) {
    qputenv("QT_LOGGING_RULES", "tavrel.voice*.info=false");
    QCoreApplication application(argc, argv);
    const QStringList arguments = application.arguments();
    const QString mode = arguments.value(1);
    const int amount = arguments.value(2).toInt();
    if (mode == QLatin1String("latency"))
        return latency(amount > 0 ? amount : 20,
                       arguments.size() > 3 ? std::optional(arguments.value(3).toInt()) : std::nullopt);
    if (mode == QLatin1String("cpu"))
        return cpu(amount > 0 ? amount : 10);
    if (mode == QLatin1String("join"))
        return join(amount > 0 ? amount : 5);
    std::fprintf(stderr,
                 "usage: voice_bench latency [bursts [jitter buffer ms]] | cpu [seconds] | join [rounds]\n");
    // Exit code 2 marks an unknown or missing mode, apart from the 1 that the modes return when
    // engines fail to connect.
    return 2;
}
