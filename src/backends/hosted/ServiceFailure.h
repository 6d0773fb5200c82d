#pragma once

// What the service answers: data, or a failure with its message and code, as its clients see them.

#include <QJsonValue>
#include <QString>

#include <optional>

namespace tavrel::hosted {

struct ServiceFailure {
    QString message;
    std::optional<QString> code; // the database's SQLSTATE, or the service's own error code
    int status = 0;              // the HTTP status; 0 when the service could not be reached
    bool network = false;        // no answer at all: connection refused, TLS failure, time-out

    static ServiceFailure unreachable(QString detail) {
        ServiceFailure failure;
        failure.message = std::move(detail);
        failure.network = true;
        return failure;
    }
};

struct ServiceResult {
    QJsonValue data;                     // the answer's JSON (Null when it had no body)
    std::optional<ServiceFailure> error; // set when the request failed
    int status = 0;

    bool ok() const { return !error.has_value(); }
};

} // namespace tavrel::hosted
