#pragma once

#include <QString>

#include <exception>
#include <optional>

namespace tavrel {

// The error every backend operation fails with when it refuses: a sentence meant for the user and,
// when the hosted database produced it, its SQLSTATE code.
class BackendError : public std::exception {
public:
    explicit BackendError(QString message, std::optional<QString> code = std::nullopt)
        : m_message(std::move(message)), m_code(std::move(code)), m_utf8(m_message.toUtf8()) {}

    static QString name() { return QStringLiteral("BackendError"); }
    const QString& message() const { return m_message; }
    const std::optional<QString>& code() const { return m_code; }
    const char* what() const noexcept override { return m_utf8.constData(); }

private:
    QString m_message;
    std::optional<QString> m_code;
    QByteArray m_utf8;
};

// A failure to reach a service over the network (not a refusal by the service).
class NetworkError : public std::exception {
public:
    explicit NetworkError(QString detail)
        : m_message(QStringLiteral("NetworkError: ") + detail), m_utf8(m_message.toUtf8()) {}

    const QString& message() const { return m_message; }
    const char* what() const noexcept override { return m_utf8.constData(); }

private:
    QString m_message;
    QByteArray m_utf8;
};

// A failure of local storage (the key-value store or the media store).
class StorageError : public std::exception {
public:
    explicit StorageError(QString detail) : m_message(std::move(detail)), m_utf8(m_message.toUtf8()) {}

    const QString& message() const { return m_message; }
    const char* what() const noexcept override { return m_utf8.constData(); }

private:
    QString m_message;
    QByteArray m_utf8;
};

} // namespace tavrel
