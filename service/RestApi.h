#pragma once

#include "ApiRequest.h"
#include "Credentials.h"
#include "PgConnection.h"
#include "QueryParser.h"

#include <memory>

namespace tavrel::service {

class PgPool;
class SchemaCache;
struct SchemaSnapshot;
struct TableInfo;
struct FunctionInfo;

// The REST interface over tables and procedures (/rest/v1), in PostgREST's dialect.
class RestApi {
public:
    RestApi(PgPool* pool, SchemaCache* schema);

    // `path` is what follows /rest/v1/.
    ApiResponse handle(const ApiRequest& request, const QString& path, const RequestIdentity& identity);

    static ApiResponse errorResponse(const RestError& error);
    // The statements a request on a table runs once its transaction is open, as this service plans them
    // (the benchmark runs them straight through libpq as its yardstick).
    static QList<PgStatement> tableStatements(const SchemaSnapshot& schema, const ApiRequest& request,
                                              const QString& table);
    static RestError fromPgError(const PgError& error, const QString& role);

    // Statements already planned, by the shape of the request (see RestApi.cpp).
    struct ReadPlans;

private:
    ApiResponse handleTable(const ApiRequest& request, const Caller& caller, const QString& name);
    ApiResponse handleRpc(const ApiRequest& request, const Caller& caller, const QString& name);
    const TableInfo& findTable(std::shared_ptr<const SchemaSnapshot>& snapshot, const QString& name);

    PgPool* m_pool;
    SchemaCache* m_schema;
    std::shared_ptr<ReadPlans> m_readPlans;
};

} // namespace tavrel::service
