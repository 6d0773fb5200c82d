#pragma once

// Where the hosted session is kept between runs: the platform's credential store (see
// KeychainCredentialStore). Secrets never go into a plain file.

#include <QByteArray>
#include <QCoroTask>
#include <QString>

#include <exception>
#include <optional>

namespace tavrel::hosted {

// The store could not be used: none exists on this computer, it is locked, or it refused.
class CredentialStoreError : public std::exception {
public:
    explicit CredentialStoreError(QString detail) : m_detail(std::move(detail)), m_utf8(m_detail.toUtf8()) {}
    const QString& detail() const { return m_detail; }
    const char* what() const noexcept override { return m_utf8.constData(); }

private:
    QString m_detail;
    QByteArray m_utf8;
};

class CredentialStore {
public:
    virtual ~CredentialStore() = default;

    // The secret kept under the name, or nothing when there is none. Each throws
    // CredentialStoreError when the store cannot be used.
    virtual QCoro::Task<std::optional<QByteArray>> read(QString name) = 0;
    virtual QCoro::Task<void> write(QString name, QByteArray secret) = 0;
    virtual QCoro::Task<void> remove(QString name) = 0;
};

} // namespace tavrel::hosted
