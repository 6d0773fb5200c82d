#pragma once

// Helpers of the hosted tests: run a task to its end (the shared runner of tests/support, with a
// limit fit for a round trip to the test project), wait for a condition on the event loop, and
// make accounts on the shared test project.

#include "RunTask.h"

#include <QCoroTask>
#include <QString>
#include <QTest>
#include <QUuid>

#include <chrono>
#include <source_location>

namespace tavrel::testing {

using namespace std::chrono_literals;

// Every call crosses TLS to the service and PostgreSQL, on machines that may be busy.
inline constexpr std::chrono::milliseconds kServiceTaskTimeout = 30s;

// Runs the task to its end and gives its value, or rethrows its failure; a task that does not end
// within the limit fails the test, naming the task.
template <typename T>
T runTask(QCoro::Task<T> task, const QString& name = {},
          std::chrono::milliseconds timeout = kServiceTaskTimeout,
          const std::source_location& where = std::source_location::current()) {
    return test::runTask(std::move(task), name, timeout, where);
}

// The sentence a task failed with: a BackendError's message ("<coded: …>" when it carries a
// code), "<other: …>" for another failure, "<no error>" when it succeeded.
template <typename T>
QString failureOf(QCoro::Task<T> task, const QString& name = {},
                  std::chrono::milliseconds timeout = kServiceTaskTimeout,
                  const std::source_location& where = std::source_location::current()) {
    return test::failureOf(std::move(task), name, timeout, where);
}

// Runs the event loop until the condition holds; false when it did not within the limit. The limit
// is generous: the machines running the tests may be busy.
template <typename Condition> bool waitFor(Condition condition, int limitMs = 20000) {
    return QTest::qWaitFor(condition, limitMs);
}

inline QString uniqueEmail(const QString& name) {
    return name.toLower() + QLatin1Char('-') + QUuid::createUuid().toString(QUuid::Id128).left(12) +
           QStringLiteral("@example.org");
}

inline const QString kPassword = QStringLiteral("correct horse battery");

} // namespace tavrel::testing
