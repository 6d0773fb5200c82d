#pragma once

// Helpers for the preview backend tests: read the stored document, and set up accounts and servers.
// Tasks run to their end with runTask and failureOf from the shared test support.

#include "KeyValueStore.h"
#include "PreviewBackend.h"
#include "PreviewStore.h"
#include "RunTask.h"
#include "Time.h"

#include <QDir>
#include <QJsonDocument>
#include <QJsonObject>
#include <QTemporaryDir>
#include <QTest>

#include <memory>
#include <optional>

namespace tavrel::preview::testing {

using test::failureOf;
using test::runTask;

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
        runTask(backend->signUp(request));
        return runTask(backend->getSession())->id;
    }
    void signIn(const QString& name) {
        runTask(backend->signIn(name.toLower().remove(QLatin1Char(' ')) + QStringLiteral("@example.org"),
                                QStringLiteral("correct horse")));
    }
    // Sends a message, then moves the clock on so the send limit never gets in the way.
    Message send(const QString& channelId, const QString& text, QList<OutgoingFile> files = {}) {
        Message message = runTask(backend->sendMessage(channelId, text, std::move(files)));
        clock.advanceMs(2000);
        return message;
    }
    QString firstChannel(const QString& serverId) {
        return runTask(backend->listChannels(serverId)).first().id;
    }
};

} // namespace tavrel::preview::testing
