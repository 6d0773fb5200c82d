#pragma once

#include <QByteArray>
#include <QCoroTask>
#include <QString>

namespace tavrel {

// Avatar picture: cover-cropped 256x256 JPEG (quality 86), transparency on black, at most 900000 bytes.
QByteArray prepareAvatarImageNow(const QByteArray& fileBytes, const QString& mimeType);

// Prepares an avatar picture off the UI thread; see prepareAvatarImageNow for the rule.
QCoro::Task<QByteArray> prepareAvatarImage(QByteArray fileBytes, QString mimeType);

} // namespace tavrel
