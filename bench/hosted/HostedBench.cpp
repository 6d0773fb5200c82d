// Measures how long a message takes from one person's sendMessage until the other person's
// onMessages listener holds it as an upsert, through the real client stack (HostedBackend,
// ServiceClient, TLS) and tavrel-service on loopback with a throwaway PostgreSQL:
//
//   hosted_bench [messages]          (default 200, after 10 not counted)
//
// Prints the median, 99th percentile and largest time of the whole road, and of sendMessage alone.

#include "HostedBackend.h"
#include "HostedStack.h"
#include "HostedTestSupport.h"

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QEventLoop>
#include <QSslCertificate>
#include <QTimer>

#include <algorithm>
#include <cstdio>

using namespace tavrel;
using namespace tavrel::hosted;
using namespace tavrel::testing;

namespace {

std::unique_ptr<HostedBackend> backendFor(const HostedProject& project) {
    ServiceOptions options;
    options.url = QUrl(project.url());
    options.key = project.anonKey();
    options.extraCaCertificates = QSslCertificate::fromPath(project.caCertificatePath());
    return std::make_unique<HostedBackend>(options, nullptr);
}

QString signUp(HostedBackend& backend, const QString& name) {
    SignUpRequest request{uniqueEmail(name), kPassword, name, true, true};
    runTask(backend.signUp(request));
    return runTask(backend.getSession())->id;
}

double percentile(std::vector<double> values, double p) {
    std::sort(values.begin(), values.end());
    const std::size_t index = std::min(values.size() - 1, std::size_t(p * double(values.size() - 1) + 0.5));
    return values[index];
}

void print(const char* what, const std::vector<double>& values) {
    std::printf("%-34s p50 %7.2f ms   p99 %7.2f ms   max %7.2f ms   (%zu)\n", what, percentile(values, 0.5),
                percentile(values, 0.99), *std::max_element(values.begin(), values.end()), values.size());
}

} // namespace

int main(int argc, char** argv) {
    QCoreApplication app(argc, argv);
    const int count = argc > 1 ? std::max(1, QString::fromLatin1(argv[1]).toInt()) : 200;
    const int warmUp = 10;

    HostedStack stack;
    QString error;
    if (!stack.start(&error)) {
        std::fprintf(stderr, "the project did not start: %s\n", qPrintable(error));
        return 1;
    }
    auto sender = backendFor(stack.project());
    auto receiver = backendFor(stack.project());
    signUp(*sender, QStringLiteral("Sender"));
    signUp(*receiver, QStringLiteral("Receiver"));
    const Server server = runTask(sender->createServer(QStringLiteral("Bench")));
    runTask(receiver->joinServer(server.inviteCode));
    const QString channel = runTask(sender->listChannels(server.id)).first().id;

    QElapsedTimer clock;
    clock.start();
    QHash<QString, qint64> arrived; // message id -> nanoseconds on the clock
    QEventLoop* waiting = nullptr;  // the loop waiting for a message, while one waits
    Subscription watch = receiver->onMessages(channel, [&](const MessageChange& change) {
        if (change.type != MessageChange::Type::Upsert)
            return;
        arrived.insert(change.id, clock.nsecsElapsed());
        if (waiting)
            waiting->quit();
    });
    // Runs the event loop until the message is there; no polling pause adds to the figure.
    auto waitForArrival = [&](const QString& id) {
        QEventLoop loop;
        QTimer limit;
        limit.setSingleShot(true);
        QObject::connect(&limit, &QTimer::timeout, &loop, &QEventLoop::quit);
        limit.start(20000);
        waiting = &loop;
        while (!arrived.contains(id) && limit.isActive())
            loop.exec();
        waiting = nullptr;
        return arrived.contains(id);
    };
    if (!waitFor([&] { return receiver->client().realtime().isJoined("messages-" + channel); })) {
        std::fprintf(stderr, "the receiver never joined its channel\n");
        return 1;
    }

    std::vector<double> road;
    std::vector<double> sends;
    for (int i = 0; i < warmUp + count; ++i) {
        const qint64 start = clock.nsecsElapsed();
        const Message sent = runTask(sender->sendMessage(channel, QStringLiteral("message %1").arg(i), {}));
        const qint64 returned = clock.nsecsElapsed();
        if (!waitForArrival(sent.id)) {
            std::fprintf(stderr, "message %d never arrived\n", i);
            return 1;
        }
        if (i < warmUp)
            continue;
        road.push_back(double(arrived.value(sent.id) - start) / 1e6);
        sends.push_back(double(returned - start) / 1e6);
    }
    std::printf("hosted backend, %d messages, tavrel-service on loopback over TLS\n", count);
    print("send until the other's upsert", road);
    print("sendMessage alone", sends);
    watch.cancel();
    receiver.reset();
    sender.reset();
    stack.stop();
    return 0;
}
