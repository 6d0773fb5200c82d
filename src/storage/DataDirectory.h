#pragma once

#include <QString>
#include <QStringList>

namespace tavrel {

// Where this run keeps its files: --data-dir DIR (or --data-dir=DIR) on the command line, else
// TAVREL_DATA_DIR, else the platform's application-data location. Two clients, and every test, run
// apart by giving different directories.
QString resolveDataDirectory(const QStringList& arguments);

} // namespace tavrel
