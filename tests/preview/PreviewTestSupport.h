#pragma once

// Helpers for the preview backend tests: run a task to completion on the event loop (catching its
// failure, since QCoro::waitFor never returns when a task throws), read the stored document, and
// set up accounts and servers.

#include "KeyValueStore.h"
#include "PreviewBackend.h"
#include "PreviewStore.h"
#include "Time.h"

#include <QCoroTask>
#include <QDir>
#include <QJsonDocument>
#include <QJsonObject>
#include <QTemporaryDir>
#include <QTest>

#include <exception>
#include <memory>
#include <optional>

namespace tavrel::preview::testing {

template <typename T> struct Outcome {
    std::optional<T> value;
    std::exception_ptr error;
};

template <typename T> QCoro::Task<Outcome<T>> capture(QCoro::Task<T> task) {
    Outcome<T> outcome;
    try {
        outcome.value = co_await task;
    } catch (...) {
        outcome.error = std::current_exception();
    }
    co_return outcome;
}

inline QCoro::Task<Outcome<bool>> capture(QCoro::Task<void> task) {
    Outcome<bool> outcome;
    try {
        co_await task;
        outcome.value = true;
    } catch (...) {
        outcome.error = std::current_exception();
    }
    co_return outcome;
}

// Runs the task to its end and gives its value, or rethrows its failure.
template <typename T> T run(QCoro::Task<T> task) {
    auto outcome = QCoro::waitFor(capture(std::move(task)));
    if (outcome.error)
        std::rethrow_exception(outcome.error);
    return *outcome.value;
}

inline void run(QCoro::Task<void> task) {
    auto outcome = QCoro::waitFor(capture(std::move(task)));
    if (outcome.error)
        std::rethrow_exception(outcome.error);
}

// The message the task failed with: the BackendError's sentence, "<other: …>" for another failure,
// or "<no error>" when it succeeded.
template <typename T> QString failureOf(QCoro::Task<T> task) {
    auto outcome = QCoro::waitFor(capture(std::move(task)));
    if (!outcome.error)
        return QStringLiteral("<no error>");
    try {
        std::rethrow_exception(outcome.error);
    } catch (const BackendError& error) {
        if (error.code())
            return QStringLiteral("<coded: %1>").arg(error.message());
        return error.message();
    } catch (const std::exception& error) {
        return QStringLiteral("<other: %1>").arg(QString::fromUtf8(error.what()));
    }
    return QStringLiteral("<unknown>");
}

inline QDateTime testStart() {
    return QDateTime(QDate(2026, 3, 2), QTime(12, 0), Qt::UTC);
}

// A data directory, a clock that moves only when told, and a backend on them.
struct PreviewFixture {
    QTemporaryDir dir;
    ManualClock clock{testStart()};
    std::unique_ptr<PreviewBackend> backend = std::make_unique<PreviewBackend>(dir.path(), clock);

    PreviewBackend& b() { return *backend; }

    void restart() {
        backend.reset();
        backend = std::make_unique<PreviewBackend>(dir.path(), clock);
    }

    std::optional<QString> storedText() const {
        KeyValueStore store(QDir(dir.path()).filePath(KeyValueStore::fileName()));
        return store.get(PreviewStore::documentKey());
    }
    void setStoredText(const QString& text) const {
        KeyValueStore store(QDir(dir.path()).filePath(KeyValueStore::fileName()));
        store.set(PreviewStore::documentKey(), text);
    }
    QJsonObject storedDocument() const {
        const auto text = storedText();
        return text ? QJsonDocument::fromJson(text->toUtf8()).object() : QJsonObject();
    }

    // Signs up (and so signs in) a new account; gives its id.
    QString signUp(const QString& name, const QString& email = {}) {
        SignUpRequest request;
        request.email = email.isEmpty()
                            ? name.toLower().remove(QLatin1Char(' ')) + QStringLiteral("@example.org")
                            : email;
        request.password = QStringLiteral("correct horse");
        request.displayName = name;
        request.ageConfirmed = true;
        request.rulesAccepted = true;
        run(backend->signUp(request));
        return run(backend->getSession())->id;
    }
    void signIn(const QString& name) {
        run(backend->signIn(name.toLower().remove(QLatin1Char(' ')) + QStringLiteral("@example.org"),
                            QStringLiteral("correct horse")));
    }
    // Sends a message, then moves the clock on so the send limit never gets in the way.
    Message send(const QString& channelId, const QString& text, QList<OutgoingFile> files = {}) {
        Message message = run(backend->sendMessage(channelId, text, std::move(files)));
        clock.advanceMs(2000);
        return message;
    }
    QString firstChannel(const QString& serverId) { return run(backend->listChannels(serverId)).first().id; }
};

} // namespace tavrel::preview::testing
