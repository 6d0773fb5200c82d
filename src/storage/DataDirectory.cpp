/*
 * Resolves the data directory from the command line first, then the environment, then the
 * platform's application-data location.
 */
#include "DataDirectory.h"

#include <QDir>
#include <QStandardPaths>

namespace tavrel {

QString resolveDataDirectory(const QStringList& arguments) {
    const QString flag = QStringLiteral("--data-dir");
    // Starts at 1 to skip the program name. The first matching flag wins, and a bare --data-dir
    // given as the last argument is ignored.
    for (qsizetype i = 1; i < arguments.size(); ++i) {
        const QString& arg = arguments.at(i);
        if (arg == flag && i + 1 < arguments.size())
            return QDir(arguments.at(i + 1)).absolutePath();
        if (arg.startsWith(flag + QLatin1Char('=')))
            return QDir(arg.mid(flag.size() + 1)).absolutePath();
    }
    const QString fromEnvironment = qEnvironmentVariable("TAVREL_DATA_DIR");
    if (!fromEnvironment.isEmpty())
        return QDir(fromEnvironment).absolutePath();
    return QStandardPaths::writableLocation(QStandardPaths::AppDataLocation);
}

} // namespace tavrel
