// The shared coroutine runner: a task's value comes back, its failure is rethrown, and a task that
// never ends fails the test within its timeout, naming the task.

#include "RunTask.h"

#include <QCoroTimer>
#include <QElapsedTimer>
#include <QTest>
#include <QTimer>

using namespace tavrel;
using namespace tavrel::test;

namespace {

// Ends only after a 10 ms timer, so its value can arrive only through the event loop that the
// runner spins.
QCoro::Task<int> later(int value) {
    QTimer pause;
    pause.setSingleShot(true);
    pause.start(10);
    co_await pause;
    co_return value;
}

QCoro::Task<void> refusesLater() {
    co_await later(0);
    // Thrown after a suspension, so the failure reaches the runner through the wrapper's catch,
    // not at the call.
    throw BackendError(QStringLiteral("That server is gone."));
}

QCoro::Task<int> neverEnds() {
    QTimer never;
    never.setSingleShot(true);
    // An hour is far beyond any timeout here, so only the runner's limit can end the wait.
    never.start(std::chrono::hours(1));
    co_await never;
    co_return 1;
}

} // namespace

class RunTaskTest : public QObject {
    Q_OBJECT

private slots:
    void givesTheValueOrTheFailure() {
        QCOMPARE(runTask(later(7)), 7);
        QVERIFY_THROWS_EXCEPTION(BackendError, runTask(refusesLater()));
        QCOMPARE(failureOf(refusesLater()), QStringLiteral("That server is gone."));
        QCOMPARE(failureOf(later(1)), QStringLiteral("<no error>"));
        QCOMPARE(describeFailure(std::make_exception_ptr(BackendError(QStringLiteral("No."), "23505"))),
                 QStringLiteral("<coded: No.>"));
    }

    void aStuckTaskFailsWithinItsTimeoutNamingIt() {
        QElapsedTimer clock;
        clock.start();
        QString message;
        // With Continue, the qFail from the runner counts as an expected failure and the checks
        // below still run.
        QEXPECT_FAIL("", "the runner marks the test failed before it throws", Continue);
        try {
            // The 100 ms limit, with the check below 5000 ms, shows the runner gave up at this
            // timeout and not at the default.
            runTask(neverEnds(), QStringLiteral("neverEnds"), 100ms);
        } catch (const TaskTimedOut& timedOut) {
            message = QString::fromUtf8(timedOut.what());
        }
        QVERIFY2(message.contains(QStringLiteral("\"neverEnds\"")), qPrintable(message));
        // The caller's file comes from std::source_location captured in runTask's default
        // argument.
        QVERIFY2(message.contains(QStringLiteral("tst_run_task.cpp")), qPrintable(message));
        QVERIFY(clock.elapsed() < 5000);
    }
};

QTEST_GUILESS_MAIN(RunTaskTest)
#include "tst_run_task.moc"
