#pragma once

#include <QByteArray>
#include <QString>

namespace tavrel {

// Checks minisign signatures against one public key: the legacy form ("Ed", the file signed as it
// is) and the prehashed form ("ED", its BLAKE2b-512 hash signed), and in both the signature of the
// trusted comment. Every failure throws HostServiceError.
class MinisignVerifier {
public:
    // publicKey is the key's two-line text (an untrusted comment, then the key) or the Base64 of
    // that text, as the update settings keep it.
    explicit MinisignVerifier(const QString& publicKey);

    // signature is the text of a .minisig file, or its Base64. Reads the file in pieces for the
    // prehashed form. Returns the trusted comment.
    QString verifyFile(const QString& filePath, const QString& signature) const;

    QByteArray keyId() const { return m_keyId; }

private:
    QByteArray m_keyId;
    QByteArray m_publicKey;
};

} // namespace tavrel
