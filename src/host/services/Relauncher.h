#pragma once

#include <QString>
#include <QStringList>

#include <functional>

namespace tavrel {

// Starts the program again, on its own, with the arguments it was started with, then ends this run.
class Relauncher {
public:
    // program and arguments are taken when the process starts, before an update may replace the
    // program file. quit ends this run (by default: leaves the event loop).
    Relauncher(QString program, QStringList arguments, std::function<void()> quit = {});

    // Throws HostServiceError when the new process cannot be started; this run then goes on.
    void relaunch() const;
    // Ends this run without starting another.
    void quit() const;

private:
    QString m_program;
    QStringList m_arguments;
    std::function<void()> m_quit;
};

} // namespace tavrel
