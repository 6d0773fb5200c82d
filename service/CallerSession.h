#pragma once

#include "ApiRequest.h"
#include "Credentials.h"
#include "PgConnection.h"

namespace tavrel::service {

// Opens the transaction of one request exactly as PostgREST does: the caller's role and claims (and
// the request's method, path and headers) are transaction-local settings, so row-level security and
// auth.uid() see this caller and nobody else.
void beginAsCaller(PgConnection& conn, const Caller& caller, const ApiRequest& request, bool readOnly);
void beginAsCaller(PgConnection& conn, const Caller& caller, const QByteArray& method, const QString& path,
                   bool readOnly);

} // namespace tavrel::service
