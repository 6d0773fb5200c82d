#pragma once

// Runs a backend call to its end and keeps its value or its failure, so a view model can check that
// it still exists before it looks at the answer.

#include <QCoroTask>

#include <exception>
#include <optional>

namespace tavrel {

template <typename T> struct Attempt {
    std::optional<T> value;
    std::exception_ptr failure;

    explicit operator bool() const { return !failure; }
};

template <typename T> QCoro::Task<Attempt<T>> attempt(QCoro::Task<T> task) {
    Attempt<T> outcome;
    try {
        outcome.value = co_await task;
    } catch (...) {
        outcome.failure = std::current_exception();
    }
    co_return outcome;
}

inline QCoro::Task<Attempt<bool>> attempt(QCoro::Task<void> task) {
    Attempt<bool> outcome;
    try {
        co_await task;
        outcome.value = true;
    } catch (...) {
        outcome.failure = std::current_exception();
    }
    co_return outcome;
}

} // namespace tavrel
