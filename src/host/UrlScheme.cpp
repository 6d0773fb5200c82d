/*
 * Builds the freedesktop desktop entry that starts this program for tavrelchat: links and installs
 * it in the user's applications folder. The executable path is quoted for the Exec key, and the
 * file is replaced atomically. When xdg-mime and update-desktop-database are found, they are run
 * so the desktop learns of the handler. The returned sentence tells the person whether the handler
 * was set or what to run by hand.
 */
#include "UrlScheme.h"

#include <QDir>
#include <QFile>
#include <QProcess>
#include <QSaveFile>
#include <QStandardPaths>

#include <stdexcept>

namespace tavrel {

namespace {

// Quoting of an Exec argument as desktop entries want it.
QString quoteExecArgument(const QString& argument) {
    QString quoted;
    for (const QChar c : argument) {
        // Inside the double quotes these four characters take a backslash; for example /opt/a$b
        // becomes "/opt/a\$b".
        if (c == QLatin1Char('"') || c == QLatin1Char('`') || c == QLatin1Char('$') || c == QLatin1Char('\\'))
            quoted += QLatin1Char('\\');
        quoted += c;
    }
    // A literal percent sign is written twice, so it is not read as a field code.
    quoted.replace(QLatin1Char('%'), QStringLiteral("%%"));
    return QLatin1Char('"') + quoted + QLatin1Char('"');
}

} // namespace

QString desktopEntry(const QString& execPath) {
    return QStringLiteral("[Desktop Entry]\n"
                          "Type=Application\n"
                          "Name=TavrelChat\n"
                          "Comment=TavrelChat is a community chat app for servers and text channels.\n"
                          "Exec=%1 %u\n"
                          "Icon=tavrelchat\n"
                          "Terminal=false\n"
                          "Categories=Network;Chat;InstantMessaging;\n"
                          "MimeType=x-scheme-handler/tavrelchat;\n"
                          "StartupWMClass=tavrelchat\n")
        .arg(quoteExecArgument(execPath));
}

QString registerUrlScheme(const QString& execPath) {
    const QString folder = QStandardPaths::writableLocation(QStandardPaths::GenericDataLocation) +
                           QStringLiteral("/applications");
    if (!QDir().mkpath(folder))
        throw std::runtime_error("Could not create the applications folder.");
    const QString path = folder + QStringLiteral("/tavrelchat.desktop");
    QSaveFile file(path);
    // QSaveFile only renames its temporary file on commit, so an existing entry stays untouched
    // unless every step succeeds.
    if (!file.open(QIODevice::WriteOnly) || file.write(desktopEntry(execPath).toUtf8()) < 0 || !file.commit())
        throw std::runtime_error("Could not write the desktop entry.");

    QString result = QStringLiteral("Wrote %1.").arg(path);
    const QString xdgMime = QStandardPaths::findExecutable(QStringLiteral("xdg-mime"));
    // A missing or failing xdg-mime does not throw; the entry is still written and the message
    // names the command to run.
    if (!xdgMime.isEmpty() &&
        QProcess::execute(xdgMime, {QStringLiteral("default"), QStringLiteral("tavrelchat.desktop"),
                                    QStringLiteral("x-scheme-handler/tavrelchat")}) == 0) {
        result += QStringLiteral(" tavrelchat: links now open this program.");
    } else {
        result += QStringLiteral(" xdg-mime was not available; log out and in again or run "
                                 "\"xdg-mime default tavrelchat.desktop x-scheme-handler/tavrelchat\".");
    }
    const QString updateDatabase = QStandardPaths::findExecutable(QStringLiteral("update-desktop-database"));
    // Its exit status is ignored; it only refreshes the desktop's cache of handlers for the
    // folder.
    if (!updateDatabase.isEmpty())
        QProcess::execute(updateDatabase, {folder});
    return result;
}

} // namespace tavrel
