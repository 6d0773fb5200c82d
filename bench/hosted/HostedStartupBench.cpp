// Cold start of a signed-in hosted client: the real tavrelchat program, started against
// tavrel-service on loopback over TLS (a throwaway PostgreSQL behind it), its session already in the
// credential store, until its first frame shows the main layout with the account's server open.
//
//   hosted_startup_bench PROGRAM [RUNS]        (default 5; run it through bench/hosted/startup,
//                                               which gives it a display and a keyring)
//
// Each run has a fresh data folder and a fresh account with one server, signed in beforehand
// through the credential store entry the program reads for that folder. Prints every run and the
// median; never fails on the figures. With TAVREL_BENCH_SHOT=FILE.png a run that shows no main
// layout leaves a picture of the screen there; with TAVREL_BENCH_PHASES=1 each run also lists when
// the program passed its start-up phases.

#include "HostedBackend.h"
#include "HostedStack.h"
#include "HostedTestSupport.h"
#include "KeychainCredentialStore.h"

#include <QCoreApplication>
#include <QDir>
#include <QProcess>
#include <QRegularExpression>
#include <QSslCertificate>
#include <QTemporaryDir>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <optional>

using namespace tavrel;
using namespace tavrel::hosted;
using namespace tavrel::testing;

namespace {

struct Run {
    double drawnMs = 0;
    double processorMs = 0;
    QStringList phases; // "  123.4 ms views loaded", in order
};

// Signs a new account in for the program that will use this data folder, and gives it a server.
void prepareAccount(const HostedProject& project, const QString& dataDirectory, int run) {
    ServiceOptions options;
    options.url = QUrl(project.url());
    options.key = project.anonKey();
    options.extraCaCertificates = QSslCertificate::fromPath(project.caCertificatePath());
    // The entry name the program uses for a project and data folder.
    options.sessionName =
        QStringLiteral("hosted session %1 %2").arg(project.url(), QDir(dataDirectory).absolutePath());
    HostedBackend backend(options, std::make_unique<KeychainCredentialStore>());
    const QString name = QStringLiteral("Starter %1").arg(run);
    runTask(
        backend.signUp(SignUpRequest{uniqueEmail(QStringLiteral("starter")), kPassword, name, true, true}));
    runTask(backend.createServer(QStringLiteral("Bench %1").arg(run)));
    // The session is written to the store in the background: wait until it is there.
    KeychainCredentialStore store;
    if (!waitFor([&] { return runTask(store.read(options.sessionName)).has_value(); }))
        std::fprintf(stderr, "the session never reached the credential store\n");
}

std::optional<Run> startOnce(const QString& program, const HostedProject& project,
                             const QString& dataDirectory) {
    QProcess app;
    QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
    environment.insert(QStringLiteral("TAVREL_STARTUP_PROBE"), QStringLiteral("1"));
    environment.remove(QStringLiteral("QT_QPA_PLATFORM"));
    app.setProcessEnvironment(environment);
    app.setProcessChannelMode(QProcess::SeparateChannels);
    const QStringList arguments{QStringLiteral("--data-dir"),   dataDirectory,
                                QStringLiteral("--hosted-url"), project.url(),
                                QStringLiteral("--hosted-key"), project.anonKey(),
                                QStringLiteral("--hosted-ca"),  project.caCertificatePath()};
    const long long startNs = std::chrono::duration_cast<std::chrono::nanoseconds>(
                                  std::chrono::system_clock::now().time_since_epoch())
                                  .count();
    app.start(program, arguments);

    static const QRegularExpression drawn(
        QStringLiteral("^tavrelchat: (main layout|sign-in) drawn at (\\d+)$"),
        QRegularExpression::MultilineOption);
    static const QRegularExpression processor(QStringLiteral("^tavrelchat: processor time (\\d+) ms$"),
                                              QRegularExpression::MultilineOption);
    QByteArray output;
    std::optional<Run> result;
    const bool done = waitFor(
        [&] {
            output += app.readAllStandardError();
            const QString text = QString::fromUtf8(output);
            const QRegularExpressionMatch frame = drawn.match(text);
            const QRegularExpressionMatch time = processor.match(text);
            if (frame.hasMatch() && time.hasMatch()) {
                if (frame.captured(1) == QLatin1String("main layout")) {
                    const long long ns = frame.captured(2).toLongLong() - startNs;
                    result = Run{double(ns) / 1e6, time.captured(1).toDouble(), {}};
                    static const QRegularExpression phase(QStringLiteral("^tavrelchat: (.*) at (\\d+)$"),
                                                          QRegularExpression::MultilineOption);
                    for (const QRegularExpressionMatch& m : phase.globalMatch(text)) {
                        const double at = double(m.captured(2).toLongLong() - startNs) / 1e6;
                        result->phases << QStringLiteral("%1 ms %2").arg(at, 8, 'f', 1).arg(m.captured(1));
                    }
                }
                return true;
            }
            return app.state() == QProcess::NotRunning;
        },
        30000);
    if (!result && qEnvironmentVariableIsSet("TAVREL_BENCH_SHOT"))
        QProcess::execute(QStringLiteral("import"), {QStringLiteral("-window"), QStringLiteral("root"),
                                                     qEnvironmentVariable("TAVREL_BENCH_SHOT")});
    app.terminate();
    if (!app.waitForFinished(10000)) {
        app.kill();
        app.waitForFinished();
    }
    if (!result) {
        std::fprintf(stderr, "%s\n",
                     done ? "the program did not show the main layout (signed out, or it ended):"
                          : "the program drew nothing within 30 s:");
        std::fprintf(stderr, "%s\n", (output + app.readAllStandardError()).constData());
    }
    return result;
}

double median(std::vector<double> values) {
    std::sort(values.begin(), values.end());
    const std::size_t n = values.size();
    return n % 2 ? values[n / 2] : (values[n / 2 - 1] + values[n / 2]) / 2;
}

} // namespace

int main(int argc, char** argv) {
    QCoreApplication application(argc, argv);
    if (argc < 2) {
        std::fprintf(stderr, "usage: hosted_startup_bench PROGRAM [RUNS]\n");
        return 2;
    }
    const QString program = QString::fromLocal8Bit(argv[1]);
    const int runs = argc > 2 ? std::max(1, QString::fromLatin1(argv[2]).toInt()) : 5;

    HostedStack stack;
    QString error;
    if (!stack.start(&error)) {
        std::fprintf(stderr, "the project did not start: %s\n", qPrintable(error));
        return 1;
    }
    QTemporaryDir work;
    std::vector<double> times;
    std::vector<double> processor;
    for (int run = 1; run <= runs; ++run) {
        const QString data = work.filePath(QStringLiteral("data-%1").arg(run));
        QDir().mkpath(data);
        prepareAccount(stack.project(), data, run);
        const std::optional<Run> measured = startOnce(program, stack.project(), data);
        if (!measured)
            continue;
        std::printf("run %d: main layout drawn after %.0f ms (%.0f ms of processor time)\n", run,
                    measured->drawnMs, measured->processorMs);
        if (qEnvironmentVariable("TAVREL_BENCH_PHASES") == QLatin1String("1"))
            for (const QString& phase : measured->phases)
                std::printf("    %s\n", qPrintable(phase));
        std::fflush(stdout);
        times.push_back(measured->drawnMs);
        processor.push_back(measured->processorMs);
    }
    stack.stop();
    if (times.empty()) {
        std::fprintf(stderr, "no run finished\n");
        return 1;
    }
    std::printf("hosted client, signed in, tavrel-service on loopback over TLS\n"
                "median of %zu runs: main layout drawn after %.0f ms (target under 500 ms), %.0f ms of "
                "processor time\n",
                times.size(), median(times), median(processor));
    return 0;
}
