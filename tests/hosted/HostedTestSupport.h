#pragma once

// Helpers of the hosted tests: run a task to its end with a time limit, wait for a condition on the
// event loop, and make accounts on the shared test project.

#include "BackendError.h"

#include <QCoroTask>
#include <QString>
#include <QTest>
#include <QUuid>

#include <exception>
#include <memory>
#include <optional>
#include <stdexcept>

namespace tavrel::testing {

template <typename T> struct TaskState {
    std::optional<T> value;
    std::exception_ptr error;
    bool done = false;
};

template <typename T> QCoro::Task<void> collect(QCoro::Task<T> task, std::shared_ptr<TaskState<T>> state) {
    try {
        if constexpr (std::is_void_v<T>) {
            co_await std::move(task);
        } else {
            state->value = co_await std::move(task);
        }
    } catch (...) {
        state->error = std::current_exception();
    }
    state->done = true;
}

struct Nothing {};

// Runs the task on the event loop until it ends; rethrows its failure. A task that does not end
// within the limit fails the test's step with an exception naming the limit.
template <typename T> T runTask(QCoro::Task<T> task, int limitMs = 30000) {
    using Stored = std::conditional_t<std::is_void_v<T>, Nothing, T>;
    auto state = std::make_shared<TaskState<Stored>>();
    if constexpr (std::is_void_v<T>) {
        [](QCoro::Task<void> inner, std::shared_ptr<TaskState<Stored>> s) -> QCoro::Task<void> {
            try {
                co_await std::move(inner);
            } catch (...) {
                s->error = std::current_exception();
            }
            s->done = true;
        }(std::move(task), state);
    } else {
        collect<T>(std::move(task), state);
    }
    if (!QTest::qWaitFor([&] { return state->done; }, limitMs))
        throw std::runtime_error("the task did not end within " + std::to_string(limitMs) + " ms");
    if (state->error)
        std::rethrow_exception(state->error);
    if constexpr (!std::is_void_v<T>)
        return std::move(*state->value);
}

// The sentence a task failed with: a BackendError's message ("<coded: …>" when it carries a
// code), "<other: …>" for another failure, "<no error>" when it succeeded.
template <typename T> QString failureOf(QCoro::Task<T> task) {
    try {
        runTask(std::move(task));
    } catch (const BackendError& error) {
        if (error.code())
            return QStringLiteral("<coded: %1>").arg(error.message());
        return error.message();
    } catch (const std::exception& error) {
        return QStringLiteral("<other: %1>").arg(QString::fromUtf8(error.what()));
    }
    return QStringLiteral("<no error>");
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
