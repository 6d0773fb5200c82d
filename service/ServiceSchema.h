#pragma once

namespace tavrel::service {

class PgConnection;

// The service's own objects in the database (schema tavrel_service): the change-capture function and
// its triggers on every table of publication supabase_realtime, and the announcements of changes to the
// facts that decide access. Idempotent; run at start and whenever the schema is reloaded.
class ServiceSchema {
public:
    static void install(PgConnection& conn);
    static void syncCaptureTriggers(PgConnection& conn);
    static void syncAccessFacts(PgConnection& conn);
};

} // namespace tavrel::service
