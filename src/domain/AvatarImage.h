#pragma once

#include <QByteArray>
#include <QCoroTask>
#include <QString>

namespace tavrel {

// Prepares an avatar picture off the UI thread; see prepareAvatarImageNow for the rule.
QCoro::Task<QByteArray> prepareAvatarImage(QByteArray fileBytes, QString mimeType);

} // namespace tavrel
