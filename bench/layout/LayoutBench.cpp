// Benchmarks of the main layout (not tests: they print figures and never fail on them).
//
//   layout_bench prepare DIR
//       Makes DIR a data folder with an account signed in to the preview backend (a member of the
//       sample server), for the signed-in start-up benchmark (bench/app/startup … signed-in).
//
//   layout_bench open-server PROGRAM [CHANNELS CATEGORIES MEMBERS [ROUNDS]]
//       Gives the signed-in account a server of CHANNELS channels in CATEGORIES categories with
//       MEMBERS members (default 200, 30, 5000), starts PROGRAM (under a display; the wrapper
//       bench/layout/open-server provides one) in a 1400×900 window, and opens that server ROUNDS
//       times (default 7) from the sample server. Prints the time from the click on its tile to the
//       first frame with its whole channel list and member list in their views, and the program's
//       resident memory with the server open.

#include "AppDriver.h"
#include "PreviewBackend.h"
#include "PreviewDocument.h"
#include "PreviewStore.h"
#include "Time.h"

#include <QCoreApplication>
#include <QCoroTask>
#include <QDir>
#include <QFile>
#include <QJsonArray>
#include <QTemporaryDir>
#include <QThread>
#include <QUuid>

#include <algorithm>
#include <cstdio>
#include <optional>

using namespace tavrel;
using namespace tavrel::preview;
using tavrel::test::AppDriver;

namespace {

// QCoro::waitFor never returns when the task throws, so failures are caught inside and rethrown.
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

QString signedInFolder(const QString& folder) {
    QDir().mkpath(folder);
    PreviewBackend backend(folder);
    SignUpRequest request{QStringLiteral("bench@example.com"), QStringLiteral("correct horse"),
                          QStringLiteral("Bench Person"), true, true};
    wait(backend.signUp(std::move(request)));
    return folder;
}

struct BigServer {
    QString id;
    int rows = 0; // channel list rows with every category open
};

// Adds the server straight to the stored document: made through the backend one change at a time,
// thousands of members would take minutes to set up.
BigServer addBigServer(const QString& folder, int channels, int categories, int members) {
    PreviewStore store(folder, systemClock());
    BigServer big;
    big.id = QUuid::createUuid().toString(QUuid::WithoutBraces);
    const QString at = systemClock().nowIso();
    const auto id = [] { return QUuid::createUuid().toString(QUuid::WithoutBraces); };
    wait([](PreviewStore& store, BigServer& big, QString at, int channels, int categories, int members,
            std::function<QString()> id) -> QCoro::Task<void> {
        auto fill = [&](PreviewDocument& doc) {
            const QString owner = *doc.sessionUserId;
            Profile ownerProfile;
            for (const PreviewAccount& account : doc.users) {
                if (account.id == owner)
                    ownerProfile = account.profile;
            }
            doc.servers.append(
                Server{big.id, QStringLiteral("Big Server"), owner, QStringLiteral("BIGSERV2"), at});
            doc.members.append(MembershipEntry{big.id, owner, QStringLiteral("owner"), at, ownerProfile});
            QStringList categoryIds;
            for (int i = 0; i < categories; ++i) {
                categoryIds.append(id());
                doc.categories.append(
                    ChannelCategory{categoryIds.last(), big.id, QStringLiteral("Category %1").arg(i + 1), i});
            }
            // A tenth of the channels stand outside any category; the rest are shared out.
            const int loose = categories > 0 ? channels / 10 : channels;
            for (int i = 0; i < channels; ++i) {
                Channel channel;
                channel.id = id();
                channel.serverId = big.id;
                channel.name = QStringLiteral("channel-%1").arg(i + 1);
                channel.position = i;
                channel.createdAt = at;
                channel.kind = i % 10 == 9 ? QStringLiteral("voice") : QStringLiteral("text");
                if (i >= loose)
                    channel.categoryId = categoryIds.at((i - loose) % categories);
                doc.channels.append(channel);
            }
            for (int i = 1; i < members; ++i) {
                PreviewAccount account;
                account.id = id();
                account.email = QStringLiteral("member%1@bench.invalid").arg(i);
                account.profile.id = account.id;
                account.profile.displayName = QStringLiteral("Member %1").arg(i);
                account.profile.createdAt = at;
                doc.users.append(account);
                doc.members.append(
                    MembershipEntry{big.id, account.id, QStringLiteral("member"), at, account.profile});
            }
        };
        co_await store.change(std::move(fill));
    }(store, big, at, channels, categories, members, id));
    // Every channel and category header, and the "Drop a channel here" zone of each empty category.
    const int categorised = categories > 0 ? channels - channels / 10 : 0;
    big.rows = channels + categories + std::max(0, categories - categorised);
    return big;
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

int openServer(const QString& program, int channels, int categories, int members, int rounds) {
    QTemporaryDir data;
    signedInFolder(data.path());
    const BigServer big = addBigServer(data.path(), channels, categories, members);
    std::printf("server: %d channels in %d categories, %d members (%d channel list rows)\n", channels,
                categories, members, big.rows);

    AppDriver app(program, data.path());
    const QString grove = QStringLiteral("/s/") + seedIds::server;
    if (!app.start({QStringLiteral("--open"), grove})) {
        std::fprintf(stderr, "open-server: the program did not start\n%s", qPrintable(app.output()));
        return 1;
    }
    app.request({{QStringLiteral("cmd"), QStringLiteral("resize")},
                 {QStringLiteral("width"), 1400},
                 {QStringLiteral("height"), 900}});
    if (!app.waitForVisible(QStringLiteral("serverTile:Big Server")) ||
        !app.waitForVisible(QStringLiteral("memberRows"))) {
        std::fprintf(stderr, "open-server: the layout did not show\n%s", qPrintable(app.output()));
        return 1;
    }
    settle(1000);
    const double before = residentMegabytes(app.processId());

    const QJsonArray drawn{
        QJsonObject{{QStringLiteral("name"), QStringLiteral("channelList")},
                    {QStringLiteral("property"), QStringLiteral("count")},
                    {QStringLiteral("atLeast"), big.rows}},
        QJsonObject{{QStringLiteral("name"), QStringLiteral("memberRows")},
                    {QStringLiteral("property"), QStringLiteral("count")},
                    {QStringLiteral("atLeast"), members}},
    };
    std::vector<double> times;
    std::vector<double> cpuTimes;
    double opened = 0;
    for (int round = 1; round <= rounds; ++round) {
        app.click(QStringLiteral("serverTile:The Grove"));
        AppDriver::waitUntil(
            [&] { return app.property(QStringLiteral("memberRows"), QStringLiteral("count")).toInt() == 4; });
        settle(300);
        const QJsonObject timing =
            app.request({{QStringLiteral("cmd"), QStringLiteral("timedClick")},
                         {QStringLiteral("name"), QStringLiteral("serverTile:Big Server")},
                         {QStringLiteral("until"), drawn}});
        if (!timing.value(QStringLiteral("ok")).toBool()) {
            std::fprintf(stderr, "round %d: %s\n", round,
                         qPrintable(timing.value(QStringLiteral("error")).toString()));
            continue;
        }
        times.push_back(timing.value(QStringLiteral("ms")).toDouble());
        cpuTimes.push_back(timing.value(QStringLiteral("cpuMs")).toDouble());
        settle(1000);
        opened = std::max(opened, residentMegabytes(app.processId()));
        std::printf(
            "round %d: sidebar and member list drawn %.1f ms after the click (%.0f ms of processor time)\n",
            round, times.back(), cpuTimes.back());
    }
    app.quit();
    if (times.empty())
        return 1;
    std::sort(times.begin(), times.end());
    std::sort(cpuTimes.begin(), cpuTimes.end());
    std::printf(
        "median of %zu opens: %.1f ms (target under 150 ms), %.0f ms of processor time; resident memory "
        "%.1f MB with the sample server open, at most %.1f MB with this server open\n",
        times.size(), times.at(times.size() / 2), cpuTimes.at(cpuTimes.size() / 2), before, opened);
    return 0;
}

} // namespace

int main(int argc, char** argv) {
    QCoreApplication application(argc, argv);
    const QStringList arguments = application.arguments();
    const QString command = arguments.value(1);
    try {
        if (command == QLatin1String("prepare") && arguments.size() == 3) {
            signedInFolder(arguments.at(2));
            return 0;
        }
        if (command == QLatin1String("open-server") && arguments.size() >= 3) {
            const auto number = [&](int index, int fallback) {
                bool ok = false;
                const int value = arguments.value(index).toInt(&ok);
                return ok && value > 0 ? value : fallback;
            };
            return openServer(arguments.at(2), number(3, 200), number(4, 30), number(5, 5000), number(6, 7));
        }
    } catch (const std::exception& error) {
        std::fprintf(stderr, "layout_bench: %s\n", error.what());
        return 1;
    }
    std::fprintf(
        stderr,
        "usage: layout_bench prepare DIR | open-server PROGRAM [CHANNELS CATEGORIES MEMBERS [ROUNDS]]\n");
    return 2;
}
