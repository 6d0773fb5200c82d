#pragma once

#include "RunTask.h"

#include <QProcess>
#include <QString>
#include <QStringList>

namespace tavrel::test {

// Runs a command to its end; true when it exits with 0.
inline bool runCommand(const QString& program, const QStringList& arguments, QString* output = nullptr) {
    QProcess process;
    process.setProcessChannelMode(QProcess::MergedChannels);
    process.setStandardInputFile(QProcess::nullDevice());
    process.start(program, arguments);
    const bool finished = process.waitForFinished(60000);
    if (output)
        *output = QString::fromLocal8Bit(process.readAll());
    return finished && process.exitStatus() == QProcess::NormalExit && process.exitCode() == 0;
}

} // namespace tavrel::test
