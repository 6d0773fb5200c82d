// The one backend of a run: the preview backend unless the hosted service is configured; a build
// configured for the hosted service refuses every call with one clear sentence until it can reach it.

#include "BackendChoice.h"
#include "HostedUnavailableBackend.h"
#include "RunTask.h"
#include "TestMain.h"

#include <QTemporaryDir>
#include <QTest>

using namespace tavrel;
using tavrel::test::failureOf;

QString runScratchDirectory();

class BackendChoiceTest : public QObject {
    Q_OBJECT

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
        QCOMPARE(failureOf(backend.getSession()), sentence);
        QCOMPARE(failureOf(backend.signIn(QStringLiteral("a@b.co"), QStringLiteral("password1"))), sentence);
        QCOMPARE(failureOf(backend.listServers()), sentence);
        QCOMPARE(failureOf(backend.sendMessage(QStringLiteral("c"), QStringLiteral("hi"), {})), sentence);
        QVERIFY(!backend.onAuthChange([](const std::optional<Profile>&) {}).active());
    }

    void theRunKeepsOneBackend() {
        // The chosen backend lives until the application object goes, so its folder must too.
        const QString folder = runScratchDirectory();
        Backend& chosen = chooseBackend(folder + QStringLiteral("/first"));
        QCOMPARE(&chooseBackend(folder + QStringLiteral("/second")), &chosen);
    }
};

static const tavrel::test::TestClassRegistration<BackendChoiceTest> registration;

#include "BackendChoiceTest.moc"
