#pragma once

#include <QString>

namespace tavrel {

// Installs a downloaded, already verified update package.
//
// On Linux the package is a gzip-compressed tar archive whose top level holds the new program file
// under the installed program's file name (for example "tavrelchat"). It is unpacked into a fresh
// directory beside the installed program and the new file is then renamed over the old one, so the
// installed program is at every moment either the old file or the whole new one.
//
// On Windows the package is the installer program (.exe, or .msi run by msiexec); it is started on
// its own and takes over from there.
class ProgramInstaller {
public:
    explicit ProgramInstaller(QString installTarget);

    const QString& installTarget() const { return m_installTarget; }

    // Throws HostServiceError and leaves the installed program untouched when it cannot install.
    // Blocks: run it off the UI thread.
    void install(const QString& packagePath) const;

    // Empty when install() could replace the installed program; else why not (its folder is not
    // writable for this user, as for a program installed by the system's package manager).
    QString whyNotInstallable() const;

    // Whether installing hands over to a separate installer that starts the program itself.
    static bool installerRestartsProgram();

private:
    void replaceProgram(const QString& packagePath) const;
    void startInstaller(const QString& packagePath) const;

    QString m_installTarget;
};

} // namespace tavrel
