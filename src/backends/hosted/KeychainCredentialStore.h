#pragma once

// The platform's credential store through QtKeychain: the Secret Service (GNOME Keyring, KWallet)
// on Linux, the Credential Manager on Windows, the Keychain on macOS. Never falls back to a file.

#include "CredentialStore.h"

#include <chrono>

namespace tavrel::hosted {

class KeychainCredentialStore : public CredentialStore {
public:
    // A store that does not answer within the wait (a prompt nobody answers) counts as unusable.
    explicit KeychainCredentialStore(QString serviceName = QStringLiteral("TavrelChat"),
                                     std::chrono::milliseconds wait = std::chrono::seconds(60));

    QCoro::Task<std::optional<QByteArray>> read(QString name) override;
    QCoro::Task<void> write(QString name, QByteArray secret) override;
    QCoro::Task<void> remove(QString name) override;

private:
    QString m_service;
    std::chrono::milliseconds m_wait;
};

} // namespace tavrel::hosted
