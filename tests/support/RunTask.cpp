/*
 * Keeps the process-wide default timeout and the blocking wait behind settle, runTask and
 * failureOf, and turns a captured failure into the sentence tests compare. The wrapper coroutine
 * calls TaskWait::finish when the task ends. waitForTask runs a nested event loop that either
 * finish or a single-shot timer quits. TaskWait::loop is set only while that loop runs, so a
 * finish that comes after a timeout only marks the task done.
 */
#include "RunTask.h"

#include <QEventLoop>
#include <QFileInfo>
#include <QTest>
#include <QTimer>

namespace tavrel::test {

namespace {
// The default argument of settle, runTask and failureOf is evaluated at each call, so a
// setDefaultTaskTimeout in main() reaches every later call that gives no timeout.
std::chrono::milliseconds g_defaultTimeout = kTaskTimeout;
}

std::chrono::milliseconds defaultTaskTimeout() {
    return g_defaultTimeout;
}

void setDefaultTaskTimeout(std::chrono::milliseconds timeout) {
    g_defaultTimeout = timeout;
}

namespace detail {

void TaskWait::finish() {
    // done is set before the loop quits, so the check after exec in waitForTask sees it.
    done = true;
    if (loop)
        loop->quit();
}

void waitForTask(TaskWait& wait, const QString& name, std::chrono::milliseconds timeout,
                 const std::source_location& where) {
    // If the wrapper already set done during the call to settleInto, no loop runs at all.
    if (!wait.done) {
        QEventLoop loop;
        QTimer limit;
        limit.setSingleShot(true);
        QObject::connect(&limit, &QTimer::timeout, &loop, &QEventLoop::quit);
        limit.start(timeout);
        wait.loop = &loop;
        loop.exec();
        // Cleared so that a stuck task finishing later cannot quit a loop that no longer exists.
        wait.loop = nullptr;
    }
    // Both quits end exec the same way, so done is what tells a finish from a timeout.
    if (wait.done)
        return;
    const QString place = QStringLiteral("%1:%2")
                              .arg(QFileInfo(QString::fromUtf8(where.file_name())).fileName())
                              .arg(where.line());
    const QString task = name.isEmpty() ? QStringLiteral("The task at %1").arg(place)
                                        : QStringLiteral("The task \"%1\" (%2)").arg(name, place);
    const QByteArray message =
        QStringLiteral("%1 did not finish within %2 ms.").arg(task).arg(timeout.count()).toUtf8();
    // The test is marked failed at the caller's place before the throw leaves the test function.
    QTest::qFail(message.constData(), where.file_name(), int(where.line()));
    throw TaskTimedOut(message.toStdString());
}

} // namespace detail

QString describeFailure(std::exception_ptr error) {
    if (!error)
        return QStringLiteral("<no error>");
    try {
        std::rethrow_exception(error);
    } catch (const BackendError& failure) {
        if (failure.code())
            return QStringLiteral("<coded: %1>").arg(failure.message());
        return failure.message();
    } catch (const std::exception& failure) {
        return QStringLiteral("<other: %1>").arg(QString::fromUtf8(failure.what()));
    } catch (...) {
    }
    // Reached only for a thrown value that is neither a BackendError nor a std::exception.
    return QStringLiteral("<unknown>");
}

} // namespace tavrel::test
