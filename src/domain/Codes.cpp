/*
 * Makes invite codes from eight system-random bytes, and turns text into the lowercase hex SHA-256
 * digest of its UTF-8 bytes.
 */
#include "Codes.h"

#include <QCryptographicHash>
#include <QRandomGenerator>

namespace tavrel {

QString newInviteCode() {
    quint32 words[2];
    QRandomGenerator::system()->fillRange(words);
    const auto* bytes = reinterpret_cast<const unsigned char*>(words);
    QString code;
    code.reserve(8);
    for (int i = 0; i < 8; ++i)
        code.append(kInviteAlphabet.at(bytes[i] % 32));
    return code;
}

QString sha256Hex(const QString& text) {
    return QString::fromLatin1(QCryptographicHash::hash(text.toUtf8(), QCryptographicHash::Sha256).toHex());
}

} // namespace tavrel
