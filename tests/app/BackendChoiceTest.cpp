// The one backend of a run: the preview backend unless the hosted service is configured; a build
// configured for the hosted service refuses every call with one clear sentence until it can reach it.

#include "BackendChoice.h"
#include "HostedUnavailableBackend.h"

#include <QTemporaryDir>
#include <QTest>

using namespace tavrel;

QString runScratchDirectory();

class BackendChoiceTest : public QObject {
    Q_OBJECT

    template <typename Call> static QString refusalOf(Call call) {
        QString message;
        bool done = false;
        auto run = [&]() -> QCoro::Task<void> {
            try {
                co_await call();
            } catch (const BackendError& error) {
                message = error.message();
            }
            done = true;
        };
        run();
        if (!QTest::qWaitFor([&] { return done; }))
            return QStringLiteral("<no answer>");
        return message;
    }

private slots:
    void choosesByConfiguration() {
        QTemporaryDir dir;
        const auto preview =
            createBackend(BackendConfig{QStringLiteral("http://127.0.0.1:54321"),
                                        QStringLiteral("sb_publishable_0123456789abcdefghij")},
                          dir.path());
        QCOMPARE(modeText(preview->mode()), QStringLiteral("preview"));

        const auto hosted =
            createBackend(BackendConfig{QStringLiteral("https://tavrel.example.net"),
                                        QStringLiteral("sb_publishable_0123456789abcdefghij")},
                          dir.path());
        QCOMPARE(modeText(hosted->mode()), QStringLiteral("supabase"));
    }

    void unreachableHostedServiceRefusesEveryCall() {
        HostedUnavailableBackend backend;
        const QString sentence = HostedUnavailableBackend::refusal();
        QCOMPARE(refusalOf([&] { return backend.getSession(); }), sentence);
        QCOMPARE(
            refusalOf([&] { return backend.signIn(QStringLiteral("a@b.co"), QStringLiteral("password1")); }),
            sentence);
        QCOMPARE(refusalOf([&] { return backend.listServers(); }), sentence);
        QCOMPARE(
            refusalOf([&] { return backend.sendMessage(QStringLiteral("c"), QStringLiteral("hi"), {}); }),
            sentence);
        QVERIFY(!backend.onAuthChange([](const std::optional<Profile>&) {}).active());
    }

    void theRunKeepsOneBackend() {
        // The chosen backend lives until the application object goes, so its folder must too.
        const QString folder = runScratchDirectory();
        Backend& chosen = chooseBackend(folder + QStringLiteral("/first"));
        QCOMPARE(&chooseBackend(folder + QStringLiteral("/second")), &chosen);
    }
};

int runBackendChoiceTest(int argc, char** argv) {
    BackendChoiceTest test;
    return QTest::qExec(&test, argc, argv);
}

#include "BackendChoiceTest.moc"
