#pragma once

#include <QString>

#include <exception>

namespace tavrel {

// A failure of a desktop host service (notification, update, relaunch). The text is for the log,
// never shown to the user: the callers show their own sentences.
class HostServiceError : public std::exception {
public:
    explicit HostServiceError(QString detail) : m_message(std::move(detail)), m_utf8(m_message.toUtf8()) {}

    const QString& message() const { return m_message; }
    const char* what() const noexcept override { return m_utf8.constData(); }

private:
    QString m_message;
    QByteArray m_utf8;
};

} // namespace tavrel
