// The one backend of a run: the preview backend unless the hosted service is configured; a hosted
// build that cannot reach its service says so in the network sentence.

#include "BackendChoice.h"
#include "FriendlyError.h"
#include "RunTask.h"
#include "TestMain.h"

#include <QTemporaryDir>
#include <QTest>

using namespace tavrel;

QString runScratchDirectory();

class BackendChoiceTest : public QObject {
    Q_OBJECT

    // The sentence a person would see for the task's failure, or "<no error>".
    template <typename T> static QString refusalOf(QCoro::Task<T> task) {
        const std::exception_ptr error = tavrel::test::settle(std::move(task)).error;
        return error ? friendlyError(error) : QStringLiteral("<no error>");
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

    void unreachableHostedServiceGivesTheNetworkSentence() {
        QTemporaryDir dir;
        // Nothing listens on port 9 of this machine.
        const auto backend =
            createBackend(BackendConfig{QStringLiteral("https://127.0.0.1:9"),
                                        QStringLiteral("sb_publishable_0123456789abcdefghij")},
                          dir.path());
        const QString sentence = QStringLiteral(
            "The app couldn't reach Supabase. Check the URL in your .env file and your internet connection.");
        QCOMPARE(refusalOf(backend->signIn(QStringLiteral("a@b.co"), QStringLiteral("password1"))), sentence);
        QCOMPARE(refusalOf(backend->signOut()), QStringLiteral("<no error>"));
        QCOMPARE(refusalOf(backend->listServers()), QStringLiteral("Sign in first."));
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
