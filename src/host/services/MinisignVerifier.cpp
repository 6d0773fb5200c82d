/*
 * Verifies minisign signatures with libsodium's Ed25519 routines. The constructor turns the public
 * key text, plain or Base64, into its key id and raw key. verifyFile() parses the four-line
 * signature text, requires a matching key id, verifies either the whole file or its BLAKE2b-512
 * hash according to the algorithm tag, then checks the global signature over the file signature
 * followed by the trusted comment. Every helper throws HostServiceError through fail() instead of
 * returning an error, so any failure aborts the whole check.
 */
#include "MinisignVerifier.h"

#include "HostServiceError.h"

#include <QFile>
#include <QStringList>

#include <sodium.h>

namespace tavrel {

namespace {

// A decoded key line is 2 algorithm bytes, 8 key-id bytes and the 32-byte key, 42 in all; a
// signature line is 2 + 8 + 64 = 74 bytes.
constexpr qsizetype algorithmSize = 2;
constexpr qsizetype keyIdSize = 8;
constexpr qsizetype publicKeySize = crypto_sign_PUBLICKEYBYTES;
constexpr qsizetype signatureSize = crypto_sign_BYTES;
constexpr qsizetype prehashSize = crypto_generichash_BYTES_MAX; // 64: BLAKE2b-512
const QString untrustedPrefix = QStringLiteral("untrusted comment:");
const QString trustedPrefix = QStringLiteral("trusted comment: ");

[[noreturn]] void fail(const QString& why) {
    throw HostServiceError(why);
}

// The text itself when it already reads as minisign text, otherwise its Base64 decoding.
QString minisignText(const QString& given, const QString& what) {
    const QString trimmed = given.trimmed();
    // Minisign text opens with its untrusted comment line, so that prefix is what tells plain text
    // from Base64.
    if (trimmed.startsWith(untrustedPrefix))
        return trimmed;
    const auto decoded =
        QByteArray::fromBase64Encoding(trimmed.toLatin1(), QByteArray::AbortOnBase64DecodingErrors);
    if (!decoded || decoded.decoded.isEmpty())
        fail(QStringLiteral("the %1 is neither minisign text nor its Base64").arg(what));
    // The decoded text must itself open with the untrusted comment, so Base64 of anything else is
    // refused.
    const QString text = QString::fromUtf8(*decoded).trimmed();
    if (!text.startsWith(untrustedPrefix))
        fail(QStringLiteral("the %1 has no untrusted comment line").arg(what));
    return text;
}

QStringList lines(const QString& text) {
    QStringList result;
    // Dropping a trailing carriage return lets text with CRLF line endings parse the same as text
    // with LF.
    for (QString line : text.split(QLatin1Char('\n'))) {
        if (line.endsWith(QLatin1Char('\r')))
            line.chop(1);
        result.append(line);
    }
    return result;
}

QByteArray decodeField(const QString& line, qsizetype size, const QString& what) {
    const auto decoded =
        QByteArray::fromBase64Encoding(line.trimmed().toLatin1(), QByteArray::AbortOnBase64DecodingErrors);
    // The size must match exactly: a key line decoding to 41 or 43 bytes instead of 42 fails.
    if (!decoded || decoded.decoded.size() != size)
        fail(QStringLiteral("the %1 is malformed").arg(what));
    return *decoded;
}

bool verifies(const QByteArray& signature, const QByteArray& message, const QByteArray& publicKey) {
    // Returns 0 only when the signature is valid for this exact message under this key.
    return crypto_sign_verify_detached(reinterpret_cast<const unsigned char*>(signature.constData()),
                                       reinterpret_cast<const unsigned char*>(message.constData()),
                                       static_cast<unsigned long long>(message.size()),
                                       reinterpret_cast<const unsigned char*>(publicKey.constData())) == 0;
}

QByteArray readWhole(const QString& filePath) {
    QFile file(filePath);
    if (!file.open(QIODevice::ReadOnly))
        fail(QStringLiteral("cannot read %1").arg(filePath));
    return file.readAll();
}

QByteArray blake2b512(const QString& filePath) {
    QFile file(filePath);
    if (!file.open(QIODevice::ReadOnly))
        fail(QStringLiteral("cannot read %1").arg(filePath));
    crypto_generichash_state state;
    crypto_generichash_init(&state, nullptr, 0, prehashSize);
    // 64 KiB pieces, so a large package is hashed without holding it whole in memory.
    QByteArray chunk(1 << 16, Qt::Uninitialized);
    for (;;) {
        const qint64 got = file.read(chunk.data(), chunk.size());
        // A negative count is a read error; zero is the end of the file.
        if (got < 0)
            fail(QStringLiteral("cannot read %1").arg(filePath));
        if (got == 0)
            break;
        crypto_generichash_update(&state, reinterpret_cast<const unsigned char*>(chunk.constData()),
                                  static_cast<unsigned long long>(got));
    }
    QByteArray hash(prehashSize, Qt::Uninitialized);
    crypto_generichash_final(&state, reinterpret_cast<unsigned char*>(hash.data()), prehashSize);
    return hash;
}

} // namespace

MinisignVerifier::MinisignVerifier(const QString& publicKey) {
    // sodium_init returns 1 when already initialised, so only a negative result is an error.
    if (sodium_init() < 0)
        fail(QStringLiteral("libsodium could not start"));
    const QStringList keyLines = lines(minisignText(publicKey, QStringLiteral("public key")));
    if (keyLines.size() < 2)
        fail(QStringLiteral("the public key has no key line"));
    const QByteArray key =
        decodeField(keyLines[1], algorithmSize + keyIdSize + publicKeySize, QStringLiteral("public key"));
    // The key line always carries "Ed", whichever form the signatures use.
    if (key.left(algorithmSize) != "Ed")
        fail(QStringLiteral("the public key is not an Ed25519 minisign key"));
    m_keyId = key.mid(algorithmSize, keyIdSize);
    m_publicKey = key.mid(algorithmSize + keyIdSize);
}

QString MinisignVerifier::verifyFile(const QString& filePath, const QString& signature) const {
    const QStringList sigLines = lines(minisignText(signature, QStringLiteral("signature")));
    // Lines expected: untrusted comment, signature, trusted comment, global signature; lines after
    // the fourth are ignored.
    if (sigLines.size() < 4 || !sigLines[2].startsWith(trustedPrefix))
        fail(QStringLiteral("the signature does not have its four lines"));
    const QByteArray sig =
        decodeField(sigLines[1], algorithmSize + keyIdSize + signatureSize, QStringLiteral("signature"));
    const QByteArray algorithm = sig.left(algorithmSize);
    const QByteArray keyId = sig.mid(algorithmSize, keyIdSize);
    const QByteArray fileSignature = sig.mid(algorithmSize + keyIdSize);
    // The key id is compared before the file is read, so a package signed with another key fails
    // without being hashed.
    if (keyId != m_keyId)
        fail(QStringLiteral("the package was signed with another key"));

    QByteArray message;
    // "Ed" signs the file as it is, read whole into memory; "ED" signs its 64-byte BLAKE2b hash.
    if (algorithm == "Ed")
        message = readWhole(filePath);
    else if (algorithm == "ED")
        message = blake2b512(filePath);
    else
        fail(QStringLiteral("unknown signature algorithm"));
    if (!verifies(fileSignature, message, m_publicKey))
        fail(QStringLiteral("the package signature does not verify"));

    const QString trustedComment = sigLines[2].mid(trustedPrefix.size());
    // The global signature line is the bare 64-byte signature, with no algorithm or key id in
    // front.
    const QByteArray globalSignature =
        decodeField(sigLines[3], signatureSize, QStringLiteral("comment signature"));
    // Signing the file signature together with the comment binds the comment to this signature, so
    // it cannot be carried over to another file's signature.
    if (!verifies(globalSignature, fileSignature + trustedComment.toUtf8(), m_publicKey))
        fail(QStringLiteral("the trusted comment signature does not verify"));
    return trustedComment;
}

} // namespace tavrel
