/*
 * Runs QtKeychain jobs under one service name. read, write and remove each create a job for the
 * given key and run it through finish, which enforces the wait. Each then maps the job's result to
 * a value, to nothing, or to a thrown CredentialStoreError. The calling coroutine owns the job
 * through a unique_ptr. A missing entry reads as nullopt, and removing a missing entry is not an
 * error.
 */
#include "KeychainCredentialStore.h"

#include <QCoroSignal>
#include <qt6keychain/keychain.h>

#include <memory>

namespace tavrel::hosted {

namespace {

// Starts the job and waits for it; gives false when it did not finish in time.
QCoro::Task<bool> finish(QKeychain::Job* job, std::chrono::milliseconds wait) {
    // The caller's unique_ptr deletes the job; auto-deletion would delete it a second time after
    // finished.
    job->setAutoDelete(false);
    // With the fallback off, a platform without a usable store reports an error on the job, which
    // the callers throw.
    job->setInsecureFallback(false);
    job->start();
    // The timed qCoro form gives an empty optional when the signal does not come within the wait.
    const auto finished = co_await qCoro(job, &QKeychain::Job::finished, wait);
    co_return finished.has_value();
}

} // namespace

KeychainCredentialStore::KeychainCredentialStore(QString serviceName, std::chrono::milliseconds wait)
    : m_service(std::move(serviceName)), m_wait(wait) {}

QCoro::Task<std::optional<QByteArray>> KeychainCredentialStore::read(QString name) {
    auto job = std::make_unique<QKeychain::ReadPasswordJob>(m_service);
    job->setKey(name);
    // Reaching the wait, for example on an unanswered unlock prompt, throws rather than returning
    // nothing, so the caller can tell a timed-out store from a missing secret.
    const bool finished = co_await finish(job.get(), m_wait);
    if (!finished)
        throw CredentialStoreError(QStringLiteral("The credential store did not answer."));
    // A missing entry is a normal outcome; every other job error throws with the job's own text.
    if (job->error() == QKeychain::EntryNotFound)
        co_return std::nullopt;
    if (job->error() != QKeychain::NoError)
        throw CredentialStoreError(job->errorString());
    co_return job->binaryData();
}

QCoro::Task<void> KeychainCredentialStore::write(QString name, QByteArray secret) {
    auto job = std::make_unique<QKeychain::WritePasswordJob>(m_service);
    job->setKey(name);
    job->setBinaryData(secret);
    const bool finished = co_await finish(job.get(), m_wait);
    if (!finished)
        throw CredentialStoreError(QStringLiteral("The credential store did not answer."));
    if (job->error() != QKeychain::NoError)
        throw CredentialStoreError(job->errorString());
}

QCoro::Task<void> KeychainCredentialStore::remove(QString name) {
    auto job = std::make_unique<QKeychain::DeletePasswordJob>(m_service);
    job->setKey(name);
    const bool finished = co_await finish(job.get(), m_wait);
    if (!finished)
        throw CredentialStoreError(QStringLiteral("The credential store did not answer."));
    // Removing an entry that is not there counts as success, so a remove can be repeated.
    if (job->error() != QKeychain::NoError && job->error() != QKeychain::EntryNotFound)
        throw CredentialStoreError(job->errorString());
}

} // namespace tavrel::hosted
