#pragma once

#include "Error.h"

#include <optional>

namespace tavrel {

// The error every backend operation fails with when it refuses: a sentence meant for the user and,
// when the hosted database produced it, its SQLSTATE code.
class BackendError : public Error {
public:
    explicit BackendError(QString message, std::optional<QString> code = std::nullopt)
        : Error(std::move(message)), m_code(std::move(code)) {}

    static QString name() { return QStringLiteral("BackendError"); }
    const std::optional<QString>& code() const { return m_code; }

private:
    std::optional<QString> m_code;
};

// A failure to reach a service over the network (not a refusal by the service).
class NetworkError : public Error {
public:
    explicit NetworkError(QString detail) : Error(QStringLiteral("NetworkError: ") + detail) {}
};

// A failure of local storage (the key-value store or the media store).
class StorageError : public Error {
public:
    using Error::Error;
};

} // namespace tavrel
