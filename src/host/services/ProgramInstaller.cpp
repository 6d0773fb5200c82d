/*
 * Installs a verified update package in one of two ways chosen at build time. On Windows
 * startInstaller() launches the package detached; elsewhere replaceProgram() unpacks the tar
 * archive into a directory beside the target and renames the new file over the old one, after
 * flushing it to disk on Unix. whyNotInstallable() checks ahead of time the name and folder
 * conditions the replacement depends on, and installerRestartsProgram() tells callers which way
 * ran.
 */
#include "ProgramInstaller.h"

#include "HostServiceError.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QProcess>
#include <QTemporaryDir>

#include <cstdio>

#ifdef Q_OS_UNIX
#include <fcntl.h>
#include <unistd.h>
#endif

namespace tavrel {

namespace {

[[noreturn]] void fail(const QString& why) {
    throw HostServiceError(why);
}

// The bytes reach the disk before the rename makes them the installed program.
void flushToDisk(const QString& filePath) {
#ifdef Q_OS_UNIX
    // fsync needs an open descriptor, and one opened read-only is enough for it.
    const int fd = ::open(QFile::encodeName(filePath).constData(), O_RDONLY);
    if (fd < 0)
        fail(QStringLiteral("cannot open the new program to flush it"));
    // The descriptor is closed before the result is checked, so it is released on failure too.
    const int synced = ::fsync(fd);
    ::close(fd);
    if (synced != 0)
        fail(QStringLiteral("cannot flush the new program to disk"));
#else
    // Outside Unix no flush is made before the rename.
    Q_UNUSED(filePath);
#endif
}

} // namespace

ProgramInstaller::ProgramInstaller(QString installTarget) : m_installTarget(std::move(installTarget)) {}

bool ProgramInstaller::installerRestartsProgram() {
#ifdef Q_OS_WIN
    return true;
#else
    return false;
#endif
}

QString ProgramInstaller::whyNotInstallable() const {
#ifdef Q_OS_WIN
    return {}; // the installer asks for the rights it needs
#else
    const QFileInfo target(m_installTarget);
    // An empty file name arises from an empty target path or one ending in a separator.
    if (target.fileName().isEmpty())
        return QStringLiteral("no installed program to replace");
    const QFileInfo folder(target.absolutePath());
    // Only the folder's write permission matters: the rename replaces the directory entry, not the
    // old file's contents.
    if (!folder.isDir() || !folder.isWritable())
        return QStringLiteral("%1 is not writable for this user").arg(folder.absoluteFilePath());
    return {};
#endif
}

void ProgramInstaller::install(const QString& packagePath) const {
#ifdef Q_OS_WIN
    startInstaller(packagePath);
#else
    replaceProgram(packagePath);
#endif
}

void ProgramInstaller::replaceProgram(const QString& packagePath) const {
    const QFileInfo target(m_installTarget);
    if (target.fileName().isEmpty())
        fail(QStringLiteral("no installed program to replace"));
    // Beside the target, so that the final rename stays on one file system.
    QTemporaryDir staging(
        target.absoluteDir().filePath(QStringLiteral(".%1-update-XXXXXX").arg(target.fileName())));
    // QTemporaryDir fills in the XXXXXX and removes the directory with whatever is left in it when
    // it goes out of scope, after success or after a throw.
    if (!staging.isValid())
        fail(QStringLiteral("cannot write beside %1: %2")
                 .arg(target.absoluteFilePath(), staging.errorString()));

    QProcess tar;
    tar.setProgram(QStringLiteral("tar"));
    // --no-same-owner gives the extracted files to the current user instead of the owners recorded
    // in the archive.
    tar.setArguments({QStringLiteral("-xzf"), packagePath, QStringLiteral("-C"), staging.path(),
                      QStringLiteral("--no-same-owner")});
    tar.start();
    // Up to two minutes; a timeout, a crash and a non-zero exit all fail, quoting tar's error
    // output.
    if (!tar.waitForFinished(120000) || tar.exitStatus() != QProcess::NormalExit || tar.exitCode() != 0)
        fail(QStringLiteral("cannot unpack the update package: %1")
                 .arg(QString::fromLocal8Bit(tar.readAllStandardError()).trimmed()));

    // Only the top-level entry named like the target is taken; any other entries go away with the
    // staging directory.
    const QString staged = staging.filePath(target.fileName());
    const QFileInfo stagedInfo(staged);
    // isFile follows symbolic links, so a link is refused first; directories and empty files are
    // refused as well.
    if (stagedInfo.isSymLink() || !stagedInfo.isFile() || stagedInfo.size() == 0)
        fail(QStringLiteral("the update package holds no program named %1").arg(target.fileName()));

    QFileDevice::Permissions permissions =
        QFileDevice::ReadOwner | QFileDevice::WriteOwner | QFileDevice::ExeOwner | QFileDevice::ReadUser |
        QFileDevice::WriteUser | QFileDevice::ExeUser | QFileDevice::ReadGroup | QFileDevice::ExeGroup |
        QFileDevice::ReadOther | QFileDevice::ExeOther;
    // An existing target keeps its own bits plus owner execute, so a 0644 program becomes 0744; a
    // first install gets 0755.
    if (target.exists())
        permissions =
            QFile::permissions(target.absoluteFilePath()) | QFileDevice::ExeOwner | QFileDevice::ExeUser;
    if (!QFile::setPermissions(staged, permissions))
        fail(QStringLiteral("cannot make the new program executable"));
    flushToDisk(staged);

    // rename(2) replaces the target in one step; QFile::rename would refuse an existing target.
    if (std::rename(QFile::encodeName(staged).constData(),
                    QFile::encodeName(target.absoluteFilePath()).constData()) != 0)
        fail(QStringLiteral("cannot replace %1").arg(target.absoluteFilePath()));
}

void ProgramInstaller::startInstaller(const QString& packagePath) const {
    bool started = false;
    // An .msi is not executable itself: msiexec /i installs it and /passive shows only progress,
    // without questions.
    if (packagePath.endsWith(QStringLiteral(".msi"), Qt::CaseInsensitive))
        started = QProcess::startDetached(
            QStringLiteral("msiexec"),
            {QStringLiteral("/i"), QDir::toNativeSeparators(packagePath), QStringLiteral("/passive")});
    else
        started = QProcess::startDetached(packagePath, {});
    // A detached start reports only whether the launch worked, not how the installer ends.
    if (!started)
        fail(QStringLiteral("cannot start the installer"));
}

} // namespace tavrel
