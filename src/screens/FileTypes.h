#pragma once

#include <QString>

namespace tavrel {

// The type of a local file as its content says, since a name can lie; by its name only when the
// content says nothing.
QString fileMimeType(const QString& path);

} // namespace tavrel
