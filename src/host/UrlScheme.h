#pragma once

#include <QString>

namespace tavrel {

// The desktop entry that makes this program the handler of "tavrelchat:" links on a freedesktop
// desktop; execPath is the program to start.
QString desktopEntry(const QString& execPath);

// Writes the entry for this program into the user's applications folder and makes it the handler
// of "tavrelchat:" links. Returns a sentence saying what was done, or throws std::runtime_error.
QString registerUrlScheme(const QString& execPath);

} // namespace tavrel
