// Measures the preview backend on stores of growing size. For each size (default 1000, 10000 and
// 100000 messages) a store is filled in one process and measured in another, so the peak memory
// reported is the backend's own:
//
//   preview_bench [sizes...]
//
// Prints, per size: the first load (and the longest the event loop stood still during it), the
// median of listMessages (newest page, and a page with `before`), sendMessage (and its slowest
// run), listServers and listMembers, and the measuring process's peak memory.

#include "KeyValueStore.h"
#include "PreviewBackend.h"
#include "PreviewDocument.h"
#include "PreviewJson.h"
#include "PreviewStore.h"

#include <QCoreApplication>
#include <QCoroTask>
#include <QDir>
#include <QElapsedTimer>
#include <QFileInfo>
#include <QJsonArray>
#include <QJsonDocument>
#include <QProcess>
#include <QTemporaryDir>
#include <QTimer>

#include <sys/resource.h>

#include <algorithm>
#include <cstdio>
#include <functional>
#include <optional>

using namespace tavrel;
using namespace tavrel::preview;

namespace {

const QDateTime kStart(QDate(2026, 3, 2), QTime(12, 0), Qt::UTC);

// QCoro::waitFor never returns when the task throws, so failures are caught inside and rethrown.
template <typename T>
QCoro::Task<std::pair<std::optional<T>, std::exception_ptr>> caught(QCoro::Task<T> task) {
    try {
        co_return {co_await task, nullptr};
    } catch (...) {
        co_return {std::nullopt, std::current_exception()};
    }
}
struct Failure {
    std::exception_ptr error;
};
QCoro::Task<Failure> caught(QCoro::Task<void> task) {
    try {
        co_await task;
    } catch (...) {
        co_return Failure{std::current_exception()};
    }
    co_return Failure{};
}
template <typename T> T wait(QCoro::Task<T> task) {
    auto [value, error] = QCoro::waitFor(caught(std::move(task)));
    if (error)
        std::rethrow_exception(error);
    return *value;
}
void wait(QCoro::Task<void> task) {
    if (const Failure failure = QCoro::waitFor(caught(std::move(task))); failure.error)
        std::rethrow_exception(failure.error);
}

double medianMs(int repetitions, const std::function<void()>& action, double* slowest = nullptr) {
    std::vector<double> times;
    for (int i = 0; i < repetitions; ++i) {
        QElapsedTimer timer;
        timer.start();
        action();
        times.push_back(timer.nsecsElapsed() / 1e6);
    }
    std::sort(times.begin(), times.end());
    if (slowest)
        *slowest = times.back();
    return times.at(times.size() / 2);
}

long peakKiB() {
    rusage usage{};
    getrusage(RUSAGE_SELF, &usage);
    return usage.ru_maxrss;
}

// Writes a document holding the seed, one signed-in account and `count` messages spread over the
// sample server's three channels (most of them in "general").
int fill(const QString& dir, int count) {
    ManualClock clock(kStart);
    {
        PreviewBackend backend(dir, clock);
        wait(
            backend.signUp(SignUpRequest{QStringLiteral("bench@example.org"), QStringLiteral("correct horse"),
                                         QStringLiteral("Bench Mark"), true, true}));
    }
    KeyValueStore store(QDir(dir).filePath(KeyValueStore::fileName()));
    auto doc = *PreviewDocument::fromJsonText(*store.get(PreviewStore::documentKey()));
    const QStringList authors{seedIds::demo1, seedIds::demo2, seedIds::demo3};
    const QStringList names{QStringLiteral("Rowan Hale"), QStringLiteral("Ivy Marsh"),
                            QStringLiteral("Tobin Reed")};
    for (int i = 0; i < count; ++i) {
        Message m;
        m.id = QStringLiteral("bench-%1").arg(i);
        m.channelId = i % 10 == 0 ? seedIds::seedlings : i % 10 == 1 ? seedIds::welcome : seedIds::general;
        m.authorId = authors.at(i % 3);
        m.content =
            QStringLiteral("Message %1: the beds by the east fence need water before the weekend.").arg(i);
        m.createdAt = isoTimestamp(kStart.addSecs(-qint64(count - i) * 30));
        m.author = PublicProfile{m.authorId, names.at(i % 3), {}};
        doc.appendMessage(StoredMessage::fromMessage(m));
    }
    store.set(PreviewStore::documentKey(), QString::fromUtf8(doc.toJsonText()));
    return 0;
}

int measure(const QString& dir, int count) {
    ManualClock clock(kStart.addSecs(3600));
    PreviewBackend backend(dir, clock);
    // While the first load runs, a timer ticking every millisecond shows how long the event loop
    // (the UI thread, in the program) went without turning.
    QElapsedTimer timer;
    qint64 lastTurn = 0;
    qint64 longestStall = 0;
    QTimer ticks;
    ticks.setInterval(1);
    QObject::connect(&ticks, &QTimer::timeout, [&] {
        const qint64 now = timer.nsecsElapsed();
        longestStall = std::max(longestStall, now - lastTurn);
        lastTurn = now;
    });
    timer.start();
    ticks.start();
    wait(backend.getSession());
    const double firstLoad = timer.nsecsElapsed() / 1e6;
    ticks.stop();
    const double stall = std::max(longestStall, timer.nsecsElapsed() - lastTurn) / 1e6;

    const MessagePage newest = wait(backend.listMessages(seedIds::general, std::nullopt));
    const QString before = newest.messages.first().createdAt;
    const double listFirst =
        medianMs(51, [&] { wait(backend.listMessages(seedIds::general, std::nullopt)); });
    const double listBefore = medianMs(51, [&] { wait(backend.listMessages(seedIds::general, before)); });
    const double servers = medianMs(51, [&] { wait(backend.listServers()); });
    const double members = medianMs(51, [&] { wait(backend.listMembers(seedIds::server)); });
    int sent = 0;
    double slowestSend = 0;
    const double send = medianMs(
        count >= 100000 ? 11 : 31,
        [&] {
            wait(backend.sendMessage(seedIds::general, QStringLiteral("Benchmark message %1").arg(sent++),
                                     {}));
            clock.advanceMs(2000);
        },
        &slowestSend);
    const double peak = peakKiB() / 1024.0; // before the size check below, which reads the text again
    const qint64 storedBytes = QFileInfo(QDir(dir).filePath(KeyValueStore::fileName())).size();
    std::printf("%8d messages | first load %8.1f ms (longest event-loop stall %7.1f ms) | listMessages %6.2f "
                "ms, with before %6.2f ms | "
                "sendMessage %7.2f ms (slowest %7.2f) | listServers %6.3f ms | listMembers %6.3f ms | store "
                "file %6.1f MB | "
                "peak %7.1f MiB\n",
                count, firstLoad, stall, listFirst, listBefore, send, slowestSend, servers, members,
                storedBytes / 1e6, peak);
    std::fflush(stdout);
    return 0;
}

} // namespace

int main(int argc, char** argv) {
    QCoreApplication app(argc, argv);
    const QStringList args = app.arguments();
    if (args.size() == 4 && args.at(1) == QLatin1String("--fill"))
        return fill(args.at(2), args.at(3).toInt());
    if (args.size() == 4 && args.at(1) == QLatin1String("--measure"))
        return measure(args.at(2), args.at(3).toInt());

    QList<int> sizes;
    for (int i = 1; i < args.size(); ++i)
        sizes << args.at(i).toInt();
    if (sizes.isEmpty())
        sizes = {1000, 10000, 100000};
    for (int size : sizes) {
        QTemporaryDir dir;
        for (const char* step : {"--fill", "--measure"}) {
            QProcess process;
            process.setProcessChannelMode(QProcess::ForwardedChannels);
            process.start(app.applicationFilePath(),
                          {QString::fromLatin1(step), dir.path(), QString::number(size)});
            if (!process.waitForFinished(-1) || process.exitCode() != 0) {
                std::fprintf(stderr, "%s %d failed\n", step, size);
                return 1;
            }
        }
    }
    return 0;
}
