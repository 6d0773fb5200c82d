#pragma once

// Runs RestQuery requests against the project's REST interface as the signed-in user.

#include "RestQuery.h"
#include "ServiceFailure.h"
#include "ServiceOptions.h"

#include <QCoroTask>

namespace tavrel::hosted {

class AuthClient;
class HttpTransport;

class RestClient {
public:
    RestClient(const ServiceOptions& options, HttpTransport& http, AuthClient& auth);

    // The answer's rows: a list, one row (single), or one row or Null (maybe-single). A failure of
    // the service, or no answer at all (`network`), comes back as the result's error.
    QCoro::Task<ServiceResult> run(RestQuery query);

private:
    ServiceOptions m_options;
    HttpTransport& m_http;
    AuthClient& m_auth;
};

// The failure a maybe-single read gives when more than one row came back.
ServiceFailure moreThanOneRow(qsizetype rows);

} // namespace tavrel::hosted
