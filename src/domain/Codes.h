#pragma once

// Invite codes and text digests.

#include <QString>

namespace tavrel {

QString newInviteCode();
inline const QString kInviteAlphabet = QStringLiteral("ABCDEFGHJKLMNPQRSTUVWXYZ23456789");
QString sha256Hex(const QString& text);

} // namespace tavrel
