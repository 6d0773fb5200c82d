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
//       appearances and three densities, with the spoiler hidden and shown and a video frame.
//
//   channel_bench open PROGRAM [MESSAGES [ROUNDS]]
//       With MESSAGES stored messages in #general (default 10000), opens #general from #welcome
//       ROUNDS times (default 7) and prints the time from the click to the first frame that shows
//       the first page.
//
//   channel_bench scroll PROGRAM [MESSAGES [IMAGES]]
//       Loads MESSAGES messages (default 2000, IMAGES of them with photos, default 100) into the view
//       with "Load earlier messages", prints the program's resident memory, then drags through the
//       whole list and prints the frame times the scene graph reported (run under a display with
//       the software renderer; the wrapper bench/channel/run provides both).

#include "AppDriver.h"
#include "KeyValueStore.h"
#include "MediaStore.h"
#include "PreviewBackend.h"
#include "PreviewDocument.h"
#include "PreviewStore.h"
#include "StoredMessage.h"
#include "Time.h"

#include <QBuffer>
#include <QCoreApplication>
#include <QCoroTask>
#include <QDir>
#include <QFile>
#include <QImage>
#include <QJsonArray>
#include <QJsonObject>
#include <QPainter>
#include <QRegularExpression>
#include <QTemporaryDir>

#include <algorithm>
#include <cstdio>
#include <vector>

using namespace tavrel;
using namespace tavrel::preview;
using tavrel::test::AppDriver;

namespace {

struct Failure {
    std::exception_ptr error;
};
QCoro::Task<Failure> caught(QCoro::Task<void> task) {
    try {
        co_await std::move(task);
    } catch (...) {
        co_return Failure{std::current_exception()};
    }
    co_return Failure{};
}
void wait(QCoro::Task<void> task) {
    if (const Failure failure = QCoro::waitFor(caught(std::move(task))); failure.error)
        std::rethrow_exception(failure.error);
}

QByteArray photo(int index) {
    QImage image(640, 400, QImage::Format_RGB32);
    image.fill(QColor::fromHsv((index * 37) % 360, 90, 160));
    QPainter painter(&image);
    painter.setPen(QPen(QColor::fromHsv((index * 37 + 180) % 360, 120, 220), 18));
    painter.drawEllipse(QPoint(320, 200), 120 + index % 60, 90);
    painter.end();
    QByteArray bytes;
    QBuffer buffer(&bytes);
    buffer.open(QIODevice::WriteOnly);
    image.save(&buffer, "JPEG", 80);
    return bytes;
}

Attachment storedFile(MediaStore& media, const QString& id, const QByteArray& bytes, const QString& type,
                      bool spoiler) {
    media.put(id, bytes, type);
    return Attachment{id, id, type, bytes.size(), spoiler, std::nullopt};
}

// The folder: an account signed in, `count` messages in #general (`images` with a photo), and a media
// channel with a spoiler photo, a video and a photo whose stored file is gone.
void prepare(const QString& folder, int count, int images) {
    QDir().mkpath(folder);
    {
        PreviewBackend backend(folder);
        SignUpRequest request{QStringLiteral("bench@example.com"), QStringLiteral("correct horse"),
                              QStringLiteral("Bench Person"), true, true};
        wait(backend.signUp(std::move(request)));
    }
    MediaStore media(folder);
    QFile clip(QStringLiteral(TAVREL_BENCH_CLIP));
    if (!clip.open(QIODevice::ReadOnly))
        throw std::runtime_error("cannot read the sample clip");
    const QByteArray video = clip.readAll();
    PreviewStore store(folder, systemClock());
    wait([](PreviewStore& store, MediaStore& media, QByteArray video, int count,
            int images) -> QCoro::Task<void> {
        auto fill = [&](PreviewDocument& doc) {
            const QDateTime start = QDateTime::currentDateTimeUtc().addSecs(-qint64(count) * 45 - 600);
            const QStringList authors{seedIds::demo1, seedIds::demo2, seedIds::demo3};
            const QStringList names{QStringLiteral("Rowan Hale"), QStringLiteral("Ivy Marsh"),
                                    QStringLiteral("Tobin Reed")};
            const int every = images > 0 ? std::max(1, count / images) : 0;
            for (int i = 0; i < count; ++i) {
                Message m;
                m.id = QStringLiteral("bench-%1").arg(i, 6, 10, QLatin1Char('0'));
                m.channelId = seedIds::general;
                m.authorId = authors.at((i / 3) % 3);
                m.author = PublicProfile{m.authorId, names.at((i / 3) % 3), {}};
                m.content = i == 0
                                ? QStringLiteral("The very first message.")
                                : QStringLiteral("Message %1: the beds by the east fence need water before "
                                                 "the weekend, and the fig wants a look.")
                                      .arg(i);
                m.createdAt = isoTimestamp(start.addSecs(qint64(i) * 45));
                if (every > 0 && i % every == every - 1 && i / every < images)
                    m.attachments.append(storedFile(media, QStringLiteral("bench-photo-%1").arg(i), photo(i),
                                                    QStringLiteral("image/jpeg"), false));
                doc.appendMessage(StoredMessage::fromMessage(m));
            }

            Channel clips;
            clips.id = QStringLiteral("00000000-0000-4000-8000-0000000000c9");
            clips.serverId = seedIds::server;
            clips.name = QStringLiteral("clips");
            clips.position = 3;
            clips.kind = QStringLiteral("media");
            clips.createdAt = isoTimestamp(start);
            doc.channels.append(clips);
            const QDateTime now = QDateTime::currentDateTimeUtc();
            const auto add = [&](const QString& id, int author, const QString& text, int minutesAgo,
                                 QList<Attachment> attachments) {
                Message m;
                m.id = id;
                m.channelId = clips.id;
                m.authorId = authors.at(author);
                m.author = PublicProfile{m.authorId, names.at(author), {}};
                m.content = text;
                m.createdAt = isoTimestamp(now.addSecs(-60 * minutesAgo));
                m.attachments = std::move(attachments);
                doc.appendMessage(StoredMessage::fromMessage(m));
            };
            add(QStringLiteral("clip-1"), 1, QStringLiteral("Guess what flowered. No peeking."), 30,
                {storedFile(media, QStringLiteral("clip-spoiler"), photo(7), QStringLiteral("image/jpeg"),
                            true)});
            add(QStringLiteral("clip-2"), 2, QStringLiteral("The ball test, as promised."), 20,
                {storedFile(media, QStringLiteral("clip-video"), video, QStringLiteral("video/webm"),
                            false)});
            Attachment gone{QStringLiteral("clip-gone"),
                            QStringLiteral("clip-gone"),
                            QStringLiteral("image/jpeg"),
                            1000,
                            false,
                            std::nullopt};
            add(QStringLiteral("clip-3"), 0, QStringLiteral("This one was lost in the move."), 10, {gone});
        };
        co_await store.change(std::move(fill));
    }(store, media, video, count, images));
}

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

QString channelAddress(const QString& channelId) {
    return QStringLiteral("/s/") + seedIds::server + QStringLiteral("/c/") + channelId;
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
    prepare(data.path(), count, 0);
    AppDriver app(program, data.path());
    if (!startAt(app, seedIds::welcome)) {
        std::fprintf(stderr, "open: the program did not start\n%s", qPrintable(app.output()));
        return 1;
    }
    std::vector<double> times;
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
        std::printf("round %d: first page of #general drawn %.1f ms after the click\n", round, times.back());
        settle(300);
        app.click(QStringLiteral("channelRow:welcome"));
        settle(300);
    }
    app.quit();
    std::sort(times.begin(), times.end());
    std::printf("%d stored messages: median of %zu opens %.1f ms (target under 50 ms), slowest %.1f ms\n",
                count, times.size(), times.at(times.size() / 2), times.back());
    return 0;
}

int scroll(const QString& program, int count, int images) {
    QTemporaryDir data;
    prepare(data.path(), count, images);
    AppDriver app(program, data.path());
    if (!startAt(app, seedIds::general)) {
        std::fprintf(stderr, "scroll: the program did not start\n%s", qPrintable(app.output()));
        return 1;
    }
    const auto loaded = [&] {
        return app.property(QStringLiteral("messageList"), QStringLiteral("count")).toInt();
    };
    const double opened = residentMegabytes(app.processId());
    while (app.visible(QStringLiteral("loadEarlierButton"))) {
        const int before = loaded();
        app.click(QStringLiteral("loadEarlierButton"));
        AppDriver::waitUntil([&] { return loaded() > before; }, 10000);
    }
    settle(500);
    const double full = residentMegabytes(app.processId());
    std::printf("%d messages loaded (%d with photos): resident memory %.1f MB (%.1f MB with the first page; "
                "target under 200 MB)\n",
                loaded(), images, full, opened);

    // Drag from the first message down to the newest, about half a screen at a time.
    const qsizetype outputBefore = app.output().size();
    const auto atEnd = [&] {
        return app.property(QStringLiteral("messageList"), QStringLiteral("atYEnd")).toBool();
    };
    int drags = 0;
    for (; drags < 4000 && !atEnd(); ++drags) {
        app.request({{QStringLiteral("cmd"), QStringLiteral("mouse")},
                     {QStringLiteral("name"), QStringLiteral("messageList")},
                     {QStringLiteral("action"), QStringLiteral("press")},
                     {QStringLiteral("dx"), 0},
                     {QStringLiteral("dy"), 250}});
        for (int step = 1; step <= 10; ++step)
            app.request({{QStringLiteral("cmd"), QStringLiteral("mouse")},
                         {QStringLiteral("name"), QStringLiteral("messageList")},
                         {QStringLiteral("action"), QStringLiteral("move")},
                         {QStringLiteral("dx"), 0},
                         {QStringLiteral("dy"), 250 - step * 50}});
        app.request({{QStringLiteral("cmd"), QStringLiteral("mouse")},
                     {QStringLiteral("name"), QStringLiteral("messageList")},
                     {QStringLiteral("action"), QStringLiteral("release")},
                     {QStringLiteral("dx"), 0},
                     {QStringLiteral("dy"), -250}});
        settle(30);
    }
    const double scrolled = residentMegabytes(app.processId());
    app.quit();

    static const QRegularExpression frameLine(
        QStringLiteral(R"(Frame rendered with '[^']*' renderloop in ([0-9.]+)\s*ms)"));
    std::vector<double> frames;
    for (auto it = frameLine.globalMatch(app.output().mid(outputBefore)); it.hasNext();)
        frames.push_back(it.next().captured(1).toDouble());
    std::printf("after %d drags down to the newest message: resident memory %.1f MB\n", drags, scrolled);
    if (frames.empty()) {
        std::printf("no frame times reported (is QSG_RENDER_TIMING set?)\n");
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
    prepare(seeded.path(), 120, 6);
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
    const QString clips = QStringLiteral("00000000-0000-4000-8000-0000000000c9");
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
    for (const QString density : {QStringLiteral("compact"), QStringLiteral("large")})
        shoot(QStringLiteral("general-") + density, seedIds::general, {1200, 800}, QStringLiteral("default"),
              density, {});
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
            prepare(arguments.at(2), number(3, 2000), number(4, 100));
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
