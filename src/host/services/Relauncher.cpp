/*
 * Starts a detached copy of the program with the stored arguments, then calls a quit callback that
 * by default asks the Qt event loop to exit.
 */
#include "Relauncher.h"

#include "HostServiceError.h"

#include <QCoreApplication>
#include <QMetaObject>
#include <QProcess>

namespace tavrel {

Relauncher::Relauncher(QString program, QStringList arguments, std::function<void()> quit)
    : m_program(std::move(program)), m_arguments(std::move(arguments)), m_quit(std::move(quit)) {
    // Linux names a replaced program file "… (deleted)"; the new file sits under the old name.
    const QString deleted = QStringLiteral(" (deleted)");
    // Stripping the suffix makes startDetached run the file that now sits at the original path.
    if (m_program.endsWith(deleted))
        m_program.chop(deleted.size());
    if (!m_quit)
        m_quit = [] {
            // Queued, so the quit happens once control is back in the event loop, after relaunch
            // has returned.
            QMetaObject::invokeMethod(QCoreApplication::instance(), &QCoreApplication::quit,
                                      Qt::QueuedConnection);
        };
}

void Relauncher::relaunch() const {
    if (m_program.isEmpty() || !QProcess::startDetached(m_program, m_arguments))
        throw HostServiceError(QStringLiteral("cannot start %1 again").arg(m_program));
    quit();
}

void Relauncher::quit() const {
    m_quit();
}

} // namespace tavrel
