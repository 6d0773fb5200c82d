#pragma once

#include <QString>

#include <stdexcept>

namespace tavrel::service {

// Why the service cannot start, in a sentence for whoever runs it, and the exit status to end with
// (0 when what stops it is the help text that was asked for).
class StartupError : public std::runtime_error {
public:
    explicit StartupError(const QString& message, int exitCode = 2)
        : std::runtime_error(message.toStdString()), m_message(message), m_exitCode(exitCode) {}
    const QString& message() const { return m_message; }
    int exitCode() const { return m_exitCode; }

private:
    QString m_message;
    int m_exitCode;
};

} // namespace tavrel::service
