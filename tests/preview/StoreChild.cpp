// A second process on a preview data directory, started by the tests:
//
//   preview_store_child DIR TIME send
//       signs in and sends numbered messages as fast as it can, printing "done N" after each send
//       has completed, until the test kills it (the crash-safety test);
//   preview_store_child DIR TIME channels SERVER PREFIX COUNT
//       signs in, prints "ready", waits for a line on its input, then creates COUNT channels named
//       PREFIX-0, PREFIX-1, … in SERVER and prints "created N" (two of these race each other).
//
// TIME is the clock the backend starts at; the account is crash@example.org.

#include "PreviewBackend.h"
#include "PreviewDocument.h"

#include <QCoreApplication>
#include <QCoroTask>
#include <QTimer>

#include <cstdio>
#include <iostream>
#include <optional>
#include <string>

using namespace tavrel;
using namespace tavrel::preview;

namespace {

void say(const QString& line) {
    std::printf("%s\n", qPrintable(line));
    std::fflush(stdout);
}

QCoro::Task<QString> signIn(PreviewBackend& backend) {
    std::optional<Profile> session = co_await backend.getSession();
    if (!session) {
        co_await backend.signIn(QStringLiteral("crash@example.org"), QStringLiteral("correct horse"));
        session = co_await backend.getSession();
    }
    co_return session->id;
}

QCoro::Task<void> sendForever(PreviewBackend& backend, ManualClock& clock) {
    const QString me = co_await signIn(backend);
    int next = 0;
    std::optional<QString> before;
    // Count the messages earlier runs completed, so numbering carries on where they stopped.
    while (true) {
        const MessagePage page = co_await backend.listMessages(seedIds::general, before);
        for (const Message& m : page.messages)
            next += m.authorId == me ? 1 : 0;
        if (!page.hasMore)
            break;
        before = page.messages.first().createdAt;
    }
    clock.advanceMs(qint64(next) * 2000 + 60000);
    say(QStringLiteral("ready %1").arg(next));
    while (true) {
        co_await backend.sendMessage(seedIds::general, QString::number(next), {});
        say(QStringLiteral("done %1").arg(next));
        ++next;
        clock.advanceMs(2000); // stay clear of the send limit
    }
}

QCoro::Task<void> createChannels(PreviewBackend& backend, QString serverId, QString prefix, int count) {
    co_await signIn(backend);
    say(QStringLiteral("ready"));
    std::string go;
    std::getline(std::cin, go);
    for (int i = 0; i < count; ++i)
        co_await backend.createChannel(serverId, QStringLiteral("%1-%2").arg(prefix).arg(i), {});
    say(QStringLiteral("created %1").arg(count));
}

} // namespace

int main(int argc, char** argv) {
    QCoreApplication app(argc, argv);
    const QStringList args = app.arguments();
    if (args.size() < 4)
        return 2;
    ManualClock clock(QDateTime::fromString(args.at(2), Qt::ISODateWithMs));
    PreviewBackend backend(args.at(1), clock);
    const bool sending = args.at(3) == QLatin1String("send");
    if (!sending && !(args.at(3) == QLatin1String("channels") && args.size() == 7))
        return 2;
    // Started from the event loop, so that finishing ends the loop even when nothing had to wait.
    // The task outlives the start, as it waits (for the first load) and its continuation refers to it.
    std::optional<QCoro::Task<void>> task;
    QTimer::singleShot(0, &app, [&] {
        task = sending ? sendForever(backend, clock)
                       : createChannels(backend, args.at(4), args.at(5), args.at(6).toInt());
        task->then([] { QCoreApplication::exit(0); },
                   [](const std::exception& e) {
                       std::fprintf(stderr, "failed: %s\n", e.what());
                       QCoreApplication::exit(1);
                   });
    });
    return app.exec();
}
