#pragma once

#include "ApiRequest.h"
#include "Credentials.h"
#include "PgConnection.h"

namespace tavrel::service {

// The one place that decides how a caller reaches the database: the role a transaction runs as and
// the settings that row-level policies, auth.uid() and realtime.topic() read.
class CallerSession {
public:
    enum class Access { ReadOnly, ReadWrite };

    // Opens the transaction of one REST or storage request exactly as the hosted REST layer does: the
    // role's own settings (ALTER ROLE ... SET, such as the API roles' statement timeouts), the caller's
    // role and claims, and the request's method, path and headers, all transaction-local, so row-level
    // security and auth.uid() see this caller and nobody else.
    static void begin(PgConnection& conn, const Caller& caller, const ApiRequest& request, Access access);
    // The same as the first statements of a batch, so that the whole transaction is one round trip.
    static void open(std::vector<PgStatement>& batch, const Caller& caller, const ApiRequest& request,
                     Access access);

    // Inside an open transaction, acts as the caller the way the hosted realtime server does for its
    // checks: the role, the claims as a whole and as the older `sub` and `role` settings, and the
    // channel's topic (without its "realtime:" prefix).
    static void actAsRealtime(PgConnection& conn, const Caller& caller, const QString& topic);
    // The same settings as one JSON object, for a statement that takes many callers in turn.
    static QByteArray realtimeSettings(const Caller& caller, const QString& topic = {});
};

} // namespace tavrel::service
