#pragma once

// Failures to the sentences a person sees: known technical failures become plain sentences, any
// other failure shows its own message.

#include <QString>
#include <QVariant>

#include <exception>

namespace tavrel {

QString friendlyError(const std::exception& error);
QString friendlyError(std::exception_ptr error);
// A value that may be a record with `code` and `message` fields (QVariantMap / QJsonObject), or anything
// else.
QString friendlyErrorOfValue(const QVariant& value);
QString friendlyErrorFrom(const QString& code, const QString& message);

} // namespace tavrel
