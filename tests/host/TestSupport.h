#pragma once

#include <QCoroTask>
#include <QProcess>
#include <QString>
#include <QStringList>

#include <exception>
#include <optional>

namespace tavrel::test {

// Waits for a task and hands back its result or rethrows its failure (QCoro::waitFor alone never
// returns from a task that throws).
template <typename T> T runTask(QCoro::Task<T> task) {
    std::exception_ptr error;
    std::optional<T> result;
    auto wrapper = [&]() -> QCoro::Task<void> {
        try {
            result.emplace(co_await std::move(task));
        } catch (...) {
            error = std::current_exception();
        }
    };
    QCoro::waitFor(wrapper());
    if (error)
        std::rethrow_exception(error);
    return std::move(*result);
}

inline void runTask(QCoro::Task<void> task) {
    std::exception_ptr error;
    auto wrapper = [&]() -> QCoro::Task<void> {
        try {
            co_await std::move(task);
        } catch (...) {
            error = std::current_exception();
        }
    };
    QCoro::waitFor(wrapper());
    if (error)
        std::rethrow_exception(error);
}

// Runs a command to its end; true when it exits with 0.
inline bool runCommand(const QString& program, const QStringList& arguments, QString* output = nullptr) {
    QProcess process;
    process.setProcessChannelMode(QProcess::MergedChannels);
    process.setStandardInputFile(QProcess::nullDevice());
    process.start(program, arguments);
    const bool finished = process.waitForFinished(60000);
    if (output)
        *output = QString::fromLocal8Bit(process.readAll());
    return finished && process.exitStatus() == QProcess::NormalExit && process.exitCode() == 0;
}

} // namespace tavrel::test
