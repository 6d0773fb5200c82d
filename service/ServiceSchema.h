#pragma once

namespace tavrel::service {

class PgConnection;

// The service's own objects in the database (schema tavrel_service): the change-capture function and
// its triggers on every table of publication supabase_realtime, the announcements of changes to the
// facts that decide access, and the day partitions of realtime.messages. Idempotent; run at start, the
// triggers and facts again whenever the schema is reloaded, the partitions every hour.
class ServiceSchema {
public:
    static void install(PgConnection& conn);
    static void syncCaptureTriggers(PgConnection& conn);
    static void syncAccessFacts(PgConnection& conn);
    static void keepRealtimePartitions(PgConnection& conn);
};

} // namespace tavrel::service
