#pragma once

// Running a coroutine to its end from a test. QCoro::waitFor alone never returns from a task that
// throws and waits forever for one that never ends; these catch the failure inside a wrapper
// coroutine, hand it back after the wait, and give up after a timeout so a stuck task fails the
// test within seconds, naming the task.
//
//   const Server den = runTask(backend.createServer("Den"));        // value, or rethrows the failure
//   runTask(prompt.install(), "install", 30s);                      // a name and a longer timeout
//   QCOMPARE(failureOf(backend.leaveServer(id)), "That server is gone.");

#include "BackendError.h"

#include <QCoroTask>
#include <QEventLoop>
#include <QString>

#include <chrono>
#include <exception>
#include <memory>
#include <optional>
#include <source_location>
#include <stdexcept>
#include <type_traits>
#include <utility>
#include <variant>

namespace tavrel::test {

using namespace std::chrono_literals;

inline constexpr std::chrono::milliseconds kTaskTimeout = 5s;

// The limit of the helpers below when a call gives none: kTaskTimeout, unless the executable set
// another once in main() (tests whose every call crosses TLS to a test service need longer).
std::chrono::milliseconds defaultTaskTimeout();
void setDefaultTaskTimeout(std::chrono::milliseconds timeout);

// What a task ended with: its value (std::monostate for a task without one) or its failure.
template <typename T> struct Outcome {
    std::optional<std::conditional_t<std::is_void_v<T>, std::monostate, T>> value;
    std::exception_ptr error;
};

// Thrown, after the running test has been marked failed, when a task does not end in time.
class TaskTimedOut : public std::runtime_error {
public:
    using std::runtime_error::runtime_error;
};

namespace detail {

// Shared between the waiting test and the wrapper coroutine, which may outlive the wait when the
// task is stuck.
struct TaskWait {
    bool done = false;
    QEventLoop* loop = nullptr; // the loop waiting for the task, while one waits
    void finish();
};

// Runs the event loop until the task is done or the timeout passes; on a timeout marks the running
// test failed and throws TaskTimedOut.
void waitForTask(TaskWait& wait, const QString& name, std::chrono::milliseconds timeout,
                 const std::source_location& where);

template <typename T> struct Settling : TaskWait { Outcome<T> outcome; };

template <typename T> QCoro::Task<void> settleInto(QCoro::Task<T> task, std::shared_ptr<Settling<T>> state) {
    try {
        if constexpr (std::is_void_v<T>) {
            co_await std::move(task);
            state->outcome.value.emplace();
        } else {
            state->outcome.value.emplace(co_await std::move(task));
        }
    } catch (...) {
        state->outcome.error = std::current_exception();
    }
    state->finish();
}

} // namespace detail

// Runs the task to its end and gives what it ended with.
template <typename T>
Outcome<T> settle(QCoro::Task<T> task, const QString& name = {},
                  std::chrono::milliseconds timeout = defaultTaskTimeout(),
                  const std::source_location& where = std::source_location::current()) {
    auto state = std::make_shared<detail::Settling<T>>();
    detail::settleInto(std::move(task), state);
    detail::waitForTask(*state, name, timeout, where);
    return std::move(state->outcome);
}

// Runs the task to its end and gives its value, or rethrows its failure.
template <typename T>
T runTask(QCoro::Task<T> task, const QString& name = {},
          std::chrono::milliseconds timeout = defaultTaskTimeout(),
          const std::source_location& where = std::source_location::current()) {
    Outcome<T> outcome = settle(std::move(task), name, timeout, where);
    if (outcome.error)
        std::rethrow_exception(outcome.error);
    if constexpr (!std::is_void_v<T>)
        return std::move(*outcome.value);
}

// The sentence a failure carries: a BackendError's message, "<coded: …>" for one with a database
// code, "<other: …>" for any other failure, "<no error>" for none.
QString describeFailure(std::exception_ptr error);

// The sentence the task failed with (see describeFailure).
template <typename T>
QString failureOf(QCoro::Task<T> task, const QString& name = {},
                  std::chrono::milliseconds timeout = defaultTaskTimeout(),
                  const std::source_location& where = std::source_location::current()) {
    return describeFailure(settle(std::move(task), name, timeout, where).error);
}

} // namespace tavrel::test
