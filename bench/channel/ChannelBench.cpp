// Benchmarks of the channel view in the real program (they print figures and never fail on them).
//
//   channel_bench prepare DIR [MESSAGES [IMAGES]]
//       Makes DIR a data folder with an account signed in to the preview backend and MESSAGES
//       messages (default 2000) in the sample server's #general, IMAGES of them (default 100) with
//       a photo; also a media channel "clips" holding a spoiler photo, a video and a photo whose
//       file is missing. For looking at the view by hand and for the screenshots.
//
//   channel_bench shots PROGRAM DIR
//       Screenshots of #general and the media channel at 1200×800 and 880×640 in the three
//       appearances and three densities, with the spoiler hidden and shown and a video frame. Run it
//       under a display (xvfb-run -a) or with QT_QPA_PLATFORM=offscreen; the video shows its first
//       frame with both.
//
//   channel_bench open PROGRAM [MESSAGES [ROUNDS]]
//       With MESSAGES stored messages in #general (default 10000), opens #general from #welcome
//       ROUNDS times (default 7) and prints the time from the click to the first frame that shows
//       the first page.
//
//   channel_bench scroll PROGRAM [MESSAGES [IMAGES]]
//       Loads MESSAGES messages (default 2000, IMAGES of them with photos, default 100) into the view
//       with "Load earlier messages", prints the program's resident memory, then turns the mouse wheel
//       through the whole list and prints the frame times the scene graph reported (run under a display with
//       the software renderer; the wrapper bench/channel/run provides both).

#include "AppDriver.h"
#include "ChannelFixture.h"
#include "KeyValueStore.h"
#include "PreviewDocument.h"

#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QJsonArray>
#include <QJsonObject>
#include <QRegularExpression>
#include <QSize>
#include <QTemporaryDir>

#include <algorithm>
#include <cstdio>
#include <vector>

using namespace tavrel;
using namespace tavrel::preview;
using namespace tavrel::test;

namespace {

double residentMegabytes(qint64 pid) {
    QFile status(QStringLiteral("/proc/%1/status").arg(pid));
    if (!status.open(QIODevice::ReadOnly))
        return 0;
    for (const QByteArray& line : status.readAll().split('\n')) {
        if (line.startsWith("VmRSS:"))
            return line.mid(6).trimmed().split(' ').first().toDouble() / 1024.0;
    }
    return 0;
}

void settle(int ms) {
    AppDriver::waitUntil([] { return false; }, ms);
}

bool startAt(AppDriver& app, const QString& channelId) {
    if (!app.start({QStringLiteral("--open"), channelAddress(channelId)}))
        return false;
    app.request({{QStringLiteral("cmd"), QStringLiteral("resize")},
                 {QStringLiteral("width"), 1200},
                 {QStringLiteral("height"), 800}});
    return app.waitForVisible(QStringLiteral("messageList"));
}

int openChannel(const QString& program, int count, int rounds) {
    QTemporaryDir data;
    fillChannelFolder(data.path(), count, 0, QStringLiteral(TAVREL_BENCH_CLIP));
    AppDriver app(program, data.path());
    if (!startAt(app, seedIds::welcome)) {
        std::fprintf(stderr, "open: the program did not start\n%s", qPrintable(app.output()));
        return 1;
    }
    std::vector<double> times;
    std::vector<double> cpuTimes; // the program's processor time, which a busy machine inflates less
    for (int round = 1; round <= rounds; ++round) {
        const QJsonObject answer =
            app.request({{QStringLiteral("cmd"), QStringLiteral("timedClick")},
                         {QStringLiteral("name"), QStringLiteral("channelRow:general")},
                         {QStringLiteral("until"),
                          QJsonArray{QJsonObject{{QStringLiteral("name"), QStringLiteral("messageList")},
                                                 {QStringLiteral("property"), QStringLiteral("count")},
                                                 {QStringLiteral("atLeast"), 40}}}}});
        if (!answer.value(QStringLiteral("ok")).toBool()) {
            std::fprintf(stderr, "open: %s\n", qPrintable(answer.value(QStringLiteral("error")).toString()));
            return 1;
        }
        times.push_back(answer.value(QStringLiteral("ms")).toDouble());
        cpuTimes.push_back(answer.value(QStringLiteral("cpuMs")).toDouble());
        std::printf(
            "round %d: first page of #general drawn %.1f ms after the click (%.1f ms of processor time)\n",
            round, times.back(), cpuTimes.back());
        settle(300);
        app.click(QStringLiteral("channelRow:welcome"));
        settle(300);
    }
    app.quit();
    std::sort(times.begin(), times.end());
    std::sort(cpuTimes.begin(), cpuTimes.end());
    std::printf(
        "%d stored messages: median of %zu opens %.1f ms (target under 50 ms), slowest %.1f ms; median "
        "processor time %.1f ms\n",
        count, times.size(), times.at(times.size() / 2), times.back(), cpuTimes.at(cpuTimes.size() / 2));
    return 0;
}

int scroll(const QString& program, int count, int images) {
    QTemporaryDir data;
    fillChannelFolder(data.path(), count, images, QStringLiteral(TAVREL_BENCH_CLIP));
    AppDriver app(program, data.path());
    if (!startAt(app, seedIds::general)) {
        std::fprintf(stderr, "scroll: the program did not start\n%s", qPrintable(app.output()));
        return 1;
    }
    const auto loaded = [&] { return loadedMessages(app); };
    const double opened = residentMegabytes(app.processId());
    while (app.visible(QStringLiteral("loadEarlierButton"))) {
        if (!loadEarlierPage(app)) {
            std::fprintf(stderr, "scroll: earlier messages did not load\n%s", qPrintable(app.output()));
            return 1;
        }
    }
    settle(500);
    const double full = residentMegabytes(app.processId());
    std::printf("%d messages loaded (%d with photos): resident memory %.1f MB (%.1f MB with the first page; "
                "target under 200 MB)\n",
                loaded(), images, full, opened);

    // From the first message down to the newest with the mouse wheel, three notches at a time (dragging
    // over the messages selects their text, as it does for a person). The end is where the list stops
    // moving.
    const qsizetype outputBefore = app.output().size();
    const auto position = [&] {
        return app.property(QStringLiteral("messageList"), QStringLiteral("contentY")).toDouble();
    };
    int turns = 0;
    for (int still = 0; turns < 20000 && still < 5; ++turns) {
        const double before = position();
        app.wheel(QStringLiteral("messageList"), -360);
        settle(20);
        still = position() == before ? still + 1 : 0;
    }
    const double scrolled = residentMegabytes(app.processId());
    app.quit();

    static const QRegularExpression frameLine(
        QStringLiteral(R"(Frame rendered with '[^']*' renderloop in ([0-9.]+)\s*ms)"));
    std::vector<double> frames;
    for (auto it = frameLine.globalMatch(app.output().mid(outputBefore)); it.hasNext();)
        frames.push_back(it.next().captured(1).toDouble());
    std::printf("after %d wheel turns down to the newest message: resident memory %.1f MB\n", turns,
                scrolled);
    if (frames.empty()) {
        std::printf("no frame times reported (is qt.scenegraph.time.renderloop logging on?)\n");
        return 0;
    }
    std::sort(frames.begin(), frames.end());
    const auto at = [&](double share) {
        return frames.at(std::min(frames.size() - 1, size_t(share * frames.size())));
    };
    std::printf("%zu frames while scrolling: median %.2f ms, p95 %.2f ms, p99 %.2f ms (target under 16 ms), "
                "slowest %.2f ms\n",
                frames.size(), at(0.5), at(0.95), at(0.99), frames.back());
    return 0;
}

int shots(const QString& program, const QString& folder) {
    QDir().mkpath(folder);
    QTemporaryDir seeded;
    fillChannelFolder(seeded.path(), 120, 6, QStringLiteral(TAVREL_BENCH_CLIP));
    int failures = 0;
    const auto shoot = [&](const QString& name, const QString& channelId, QSize size,
                           const QString& appearance, const QString& density,
                           const std::function<void(AppDriver&)>& before) {
        QTemporaryDir data;
        for (const QString& file : QDir(seeded.path()).entryList(QDir::Files))
            QFile::copy(QDir(seeded.path()).filePath(file), QDir(data.path()).filePath(file));
        {
            KeyValueStore store(QDir(data.path()).filePath(KeyValueStore::fileName()));
            store.set(QStringLiteral("tavrelchat-appearance"), appearance);
            store.set(QStringLiteral("tavrelchat-density"), density);
        }
        AppDriver app(program, data.path());
        if (!app.start({QStringLiteral("--open"), channelAddress(channelId)}) ||
            !app.waitForVisible(QStringLiteral("messageList"))) {
            std::fprintf(stderr, "shots: %s did not show\n%s", qPrintable(name), qPrintable(app.output()));
            ++failures;
            return;
        }
        app.request({{QStringLiteral("cmd"), QStringLiteral("resize")},
                     {QStringLiteral("width"), size.width()},
                     {QStringLiteral("height"), size.height()}});
        settle(800);
        if (before)
            before(app);
        settle(1200);
        const QString path = QDir(folder).filePath(name + QStringLiteral(".png"));
        const bool saved = app.grab(path);
        app.quit();
        failures += saved ? 0 : 1;
        std::printf("%s %s\n", saved ? "wrote" : "could not write", qPrintable(path));
    };
    const QString clips = clipsChannelId();
    for (const QString appearance :
         {QStringLiteral("default"), QStringLiteral("dark"), QStringLiteral("light")}) {
        shoot(QStringLiteral("general-") + appearance, seedIds::general, {1200, 800}, appearance,
              QStringLiteral("normal"), {});
        shoot(QStringLiteral("general-narrow-") + appearance, seedIds::general, {880, 640}, appearance,
              QStringLiteral("normal"), {});
        shoot(QStringLiteral("clips-") + appearance, clips, {1200, 800}, appearance, QStringLiteral("normal"),
              {});
        shoot(QStringLiteral("clips-shown-") + appearance, clips, {1200, 800}, appearance,
              QStringLiteral("normal"), [](AppDriver& app) { app.click(QStringLiteral("spoilerCover")); });
    }
    for (const QString appearance :
         {QStringLiteral("default"), QStringLiteral("dark"), QStringLiteral("light")}) {
        for (const QString density : {QStringLiteral("compact"), QStringLiteral("large")})
            shoot(QStringLiteral("general-") + density + QLatin1Char('-') + appearance, seedIds::general,
                  {1200, 800}, appearance, density, {});
    }
    shoot(QStringLiteral("clips-narrow"), clips, {880, 640}, QStringLiteral("default"),
          QStringLiteral("normal"), {});
    return failures == 0 ? 0 : 1;
}

} // namespace

int main(int argc, char** argv) {
    QCoreApplication application(argc, argv);
    const QStringList arguments = application.arguments();
    const QString command = arguments.value(1);
    const auto number = [&](int index, int fallback) {
        bool ok = false;
        const int value = arguments.value(index).toInt(&ok);
        return ok && value >= 0 ? value : fallback;
    };
    try {
        if (command == QLatin1String("prepare") && arguments.size() >= 3) {
            fillChannelFolder(arguments.at(2), number(3, 2000), number(4, 100),
                              QStringLiteral(TAVREL_BENCH_CLIP));
            return 0;
        }
        if (command == QLatin1String("shots") && arguments.size() >= 4)
            return shots(arguments.at(2), arguments.at(3));
        if (command == QLatin1String("open") && arguments.size() >= 3)
            return openChannel(arguments.at(2), number(3, 10000), std::max(1, number(4, 7)));
        if (command == QLatin1String("scroll") && arguments.size() >= 3)
            return scroll(arguments.at(2), number(3, 2000), number(4, 100));
    } catch (const std::exception& error) {
        std::fprintf(stderr, "channel_bench: %s\n", error.what());
        return 1;
    }
    std::fprintf(stderr, "usage: channel_bench prepare DIR [MESSAGES [IMAGES]] | shots PROGRAM DIR | open "
                         "PROGRAM [MESSAGES [ROUNDS]] | "
                         "scroll PROGRAM [MESSAGES [IMAGES]]\n");
    return 2;
}
