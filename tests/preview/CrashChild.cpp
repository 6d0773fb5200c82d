// Started by the crash-safety test: signs in to the preview store in the given data directory and
// sends numbered messages as fast as it can, printing "done N" after each send has completed,
// until the test kills it.

#include "PreviewBackend.h"
#include "PreviewDocument.h"

#include <QCoreApplication>
#include <QCoroTask>

#include <cstdio>

using namespace tavrel;
using namespace tavrel::preview;

namespace {

QCoro::Task<void> sendForever(PreviewBackend& backend, ManualClock& clock) {
    if (!co_await backend.getSession())
        co_await backend.signIn(QStringLiteral("crash@example.org"), QStringLiteral("correct horse"));
    int next = 0;
    const QString me = (co_await backend.getSession())->id;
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
    std::printf("ready %d\n", next);
    std::fflush(stdout);
    while (true) {
        co_await backend.sendMessage(seedIds::general, QString::number(next), {});
        std::printf("done %d\n", next);
        std::fflush(stdout);
        ++next;
        clock.advanceMs(2000); // stay clear of the send limit
    }
}

} // namespace

int main(int argc, char** argv) {
    QCoreApplication app(argc, argv);
    if (argc < 3)
        return 2;
    ManualClock clock(QDateTime::fromString(QString::fromLatin1(argv[2]), Qt::ISODateWithMs));
    PreviewBackend backend(QString::fromLocal8Bit(argv[1]), clock);
    auto task = sendForever(backend, clock);
    task.then([] { QCoreApplication::exit(0); },
              [](const std::exception& e) {
                  std::fprintf(stderr, "failed: %s\n", e.what());
                  QCoreApplication::exit(1);
              });
    return app.exec();
}
