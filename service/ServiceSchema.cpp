#include "ServiceSchema.h"

#include "PgConnection.h"

namespace tavrel::service {

static const char kInstall[] = R"SQL(
CREATE SCHEMA IF NOT EXISTS tavrel_service;
REVOKE ALL ON SCHEMA tavrel_service FROM PUBLIC;
-- Changes too large for a notification payload wait here until the service has read them.
CREATE TABLE IF NOT EXISTS tavrel_service.changes (
  id bigserial PRIMARY KEY,
  payload text NOT NULL,
  created_at timestamptz NOT NULL DEFAULT now()
);
-- Left over from a time no service was listening: nobody will read them.
DELETE FROM tavrel_service.changes WHERE created_at < now() - interval '10 minutes';
CREATE OR REPLACE FUNCTION tavrel_service.capture_change() RETURNS trigger
LANGUAGE plpgsql SECURITY DEFINER SET search_path = pg_catalog, pg_temp AS $fn$
DECLARE
  payload text;
  change_id bigint;
BEGIN
  payload := jsonb_build_object(
    'schema', TG_TABLE_SCHEMA, 'table', TG_TABLE_NAME, 'type', TG_OP,
    'commit_timestamp', to_char(clock_timestamp() AT TIME ZONE 'UTC', 'YYYY-MM-DD"T"HH24:MI:SS.MS"Z"'),
    'record', CASE WHEN TG_OP = 'DELETE' THEN NULL ELSE to_jsonb(NEW) END,
    'old_record', CASE WHEN TG_OP = 'INSERT' THEN NULL ELSE to_jsonb(OLD) END)::text;
  IF octet_length(payload) < 7900 THEN
    PERFORM pg_notify('tavrel_changes', payload);
  ELSE
    INSERT INTO tavrel_service.changes (payload) VALUES (payload) RETURNING id INTO change_id;
    PERFORM pg_notify('tavrel_changes', '#' || change_id);
  END IF;
  RETURN NULL;
END
$fn$;
)SQL";

// Which of several callers may read one row: each caller's settings in turn (the role and claims
// CallerSession gives for realtime), so row-level security decides. One round trip however many
// subscribers a change has; NULL when the row is not there at all. The check is prepared once per
// table and session and planned once for all callers of one role (the policies are rewritten into the
// plan for that role; what they read of the caller is read as it runs), so a caller costs an execution,
// not a planning. Callable by the service only (the schema grants nothing to the API roles).
static const char kVisibility[] = R"SQL(
DROP FUNCTION IF EXISTS tavrel_service.visible_to(regclass, jsonb, text[], text[]);
CREATE OR REPLACE FUNCTION tavrel_service.visible_to(target regclass, row_image jsonb, settings text[])
RETURNS boolean[] LANGUAGE plpgsql AS $fn$
DECLARE
  key_match text;
  check_sql text;
  check_name text := 'tavrel_visible_' || target::oid;
  run_check text;
  result boolean[] := '{}';
  seen boolean;
  i int;
BEGIN
  SELECT string_agg(format('_t.%1$I IS NOT DISTINCT FROM _r.%1$I', a.attname), ' AND ')
    INTO key_match
    FROM pg_index x JOIN pg_attribute a ON a.attrelid = x.indrelid AND a.attnum = ANY (x.indkey)
   WHERE x.indrelid = target AND x.indisprimary;
  IF key_match IS NULL THEN
    RETURN array_fill(false, ARRAY[coalesce(array_length(settings, 1), 0)]);
  END IF;
  check_sql := format('SELECT EXISTS (SELECT 1 FROM %s AS _t, jsonb_populate_record(NULL::%s, $1) AS _r WHERE %s)',
                      target, target, key_match);
  -- A row that is gone (deleted again before this check) is seen by nobody, and says nothing of others.
  EXECUTE check_sql INTO seen USING row_image;
  IF NOT seen THEN
    RETURN NULL;
  END IF;
  -- A prepared statement outlives the transaction this runs in; a changed table is planned again by
  -- the server itself.
  IF NOT EXISTS (SELECT 1 FROM pg_prepared_statements p WHERE p.name = check_name) THEN
    EXECUTE format('PREPARE %I(jsonb) AS %s', check_name, check_sql);
  END IF;
  PERFORM set_config('plan_cache_mode', 'force_generic_plan', true);
  run_check := format('EXECUTE %I(%L::jsonb)', check_name, row_image);
  FOR i IN 1 .. coalesce(array_length(settings, 1), 0) LOOP
    BEGIN
      PERFORM set_config(s.key, s.value, true) FROM jsonb_each_text(settings[i]::jsonb) AS s;
      EXECUTE run_check INTO seen;
    EXCEPTION WHEN others THEN
      seen := false;
    END;
    PERFORM set_config(k, CASE WHEN k = 'role' THEN 'none' ELSE '' END, true)
       FROM jsonb_object_keys(settings[i]::jsonb) AS k;
    result := result || coalesce(seen, false);
  END LOOP;
  RETURN result;
END
$fn$;
REVOKE ALL ON FUNCTION tavrel_service.visible_to(regclass, jsonb, text[]) FROM PUBLIC;
)SQL";

// The facts row-level security of this project's database reads to decide who may see what: who is a
// member, who is banned from a server or the platform, who holds which role, what roles and access
// rules allow, where a channel sits. A change to one is announced on "tavrel_access", naming the
// person it concerns or nobody (everyone may be concerned), so that the realtime server authorises
// open rooms again and forgets its cached row decisions. Tables an older database lacks are skipped.
static const char kAccessFacts[] = R"SQL(
CREATE OR REPLACE FUNCTION tavrel_service.announce_access_change() RETURNS trigger
LANGUAGE plpgsql SECURITY DEFINER SET search_path = pg_catalog, pg_temp AS $fn$
DECLARE
  person text := TG_ARGV[0];
BEGIN
  IF person = '' THEN
    PERFORM pg_notify('tavrel_access', '{}');
    RETURN NULL;
  END IF;
  IF TG_OP <> 'INSERT' THEN
    PERFORM pg_notify('tavrel_access', jsonb_build_object('user', to_jsonb(OLD) ->> person)::text);
  END IF;
  IF TG_OP <> 'DELETE' THEN
    PERFORM pg_notify('tavrel_access', jsonb_build_object('user', to_jsonb(NEW) ->> person)::text);
  END IF;
  RETURN NULL;
END
$fn$;
DO $do$
DECLARE
  fact record;
BEGIN
  -- (table, column naming the person or '' for everyone, events always announced, update condition)
  FOR fact IN SELECT * FROM (VALUES
      ('profiles', 'id', 'DELETE',
       'OLD.banned_at IS DISTINCT FROM NEW.banned_at OR OLD.is_platform_admin IS DISTINCT FROM NEW.is_platform_admin'),
      ('servers', '', 'DELETE', 'OLD.owner_id IS DISTINCT FROM NEW.owner_id'),
      ('server_members', 'user_id', 'INSERT OR UPDATE OR DELETE', NULL),
      ('server_bans', 'user_id', 'INSERT OR UPDATE OR DELETE', NULL),
      ('member_roles', 'user_id', 'INSERT OR UPDATE OR DELETE', NULL),
      ('server_roles', '', 'DELETE', 'OLD.can_manage_voice IS DISTINCT FROM NEW.can_manage_voice'),
      ('channel_access', '', 'INSERT OR UPDATE OR DELETE', NULL),
      ('channels', '', 'DELETE',
       'OLD.server_id IS DISTINCT FROM NEW.server_id OR OLD.category_id IS DISTINCT FROM NEW.category_id '
       'OR OLD.kind IS DISTINCT FROM NEW.kind'),
      ('channel_categories', '', 'DELETE', NULL)) AS f(tab, person, events, update_when)
  LOOP
    CONTINUE WHEN to_regclass(format('public.%I', fact.tab)) IS NULL;
    EXECUTE format('CREATE OR REPLACE TRIGGER tavrel_access_change AFTER %s ON public.%I FOR EACH ROW '
                   'EXECUTE FUNCTION tavrel_service.announce_access_change(%L)',
                   fact.events, fact.tab, fact.person);
    CONTINUE WHEN fact.update_when IS NULL;
    -- Updates that change none of the facts stay quiet. A column an older database lacks leaves that
    -- condition out rather than failing.
    BEGIN
      EXECUTE format('CREATE OR REPLACE TRIGGER tavrel_access_update AFTER UPDATE ON public.%I FOR EACH ROW '
                     'WHEN (%s) EXECUTE FUNCTION tavrel_service.announce_access_change(%L)',
                     fact.tab, fact.update_when, fact.person);
    EXCEPTION WHEN undefined_column THEN
      RAISE WARNING 'tavrel-service: no access facts from updates of public.%: %', fact.tab, SQLERRM;
    END;
  END LOOP;
END
$do$;
)SQL";

// The realtime server's upkeep of realtime.messages, which is partitioned by day: partitions from
// yesterday to three days ahead, older ones dropped. An insert for a day without a partition fails.
static const char kPartitions[] = R"SQL(
CREATE OR REPLACE FUNCTION tavrel_service.keep_realtime_partitions() RETURNS void
LANGUAGE plpgsql SET search_path = pg_catalog, pg_temp AS $fn$
DECLARE
  day date;
  partition_name text;
  old record;
  owner_role text := (SELECT rolname FROM pg_roles WHERE rolname = 'supabase_realtime_admin');
BEGIN
  IF NOT EXISTS (SELECT 1 FROM pg_partitioned_table WHERE partrelid = to_regclass('realtime.messages')) THEN
    RETURN;
  END IF;
  FOR day IN SELECT generate_series(current_date - 1, current_date + 3, interval '1 day')::date LOOP
    partition_name := 'messages_' || to_char(day, 'YYYY_MM_DD');
    CONTINUE WHEN to_regclass(format('realtime.%I', partition_name)) IS NOT NULL;
    BEGIN
      EXECUTE format('CREATE TABLE realtime.%I PARTITION OF realtime.messages FOR VALUES FROM (%L) TO (%L)',
                     partition_name, day, day + 1);
      IF owner_role IS NOT NULL THEN
        EXECUTE format('ALTER TABLE realtime.%I OWNER TO %I', partition_name, owner_role);
      END IF;
    EXCEPTION WHEN duplicate_table THEN
      NULL; -- made meanwhile by another service
    END;
  END LOOP;
  FOR old IN SELECT c.relname FROM pg_inherits i JOIN pg_class c ON c.oid = i.inhrelid
             WHERE i.inhparent = 'realtime.messages'::regclass AND c.relname ~ '^messages_\d{4}_\d{2}_\d{2}$'
               AND to_date(substr(c.relname, 10), 'YYYY_MM_DD') < current_date - 1 LOOP
    EXECUTE format('DROP TABLE IF EXISTS realtime.%I', old.relname);
  END LOOP;
END
$fn$;
REVOKE ALL ON FUNCTION tavrel_service.keep_realtime_partitions() FROM PUBLIC;
)SQL";

static const char kSyncTriggers[] = R"SQL(
DO $do$
DECLARE
  r record;
BEGIN
  FOR r IN SELECT p.schemaname, p.tablename FROM pg_publication_tables p
           JOIN pg_namespace n ON n.nspname = p.schemaname
           JOIN pg_class c ON c.relnamespace = n.oid AND c.relname = p.tablename
           WHERE p.pubname = 'supabase_realtime' AND c.relkind IN ('r', 'p')
             AND NOT EXISTS (SELECT 1 FROM pg_trigger t WHERE t.tgrelid = c.oid AND t.tgname = 'tavrel_capture_change')
  LOOP
    EXECUTE format('CREATE TRIGGER tavrel_capture_change AFTER INSERT OR UPDATE OR DELETE ON %I.%I '
                   'FOR EACH ROW EXECUTE FUNCTION tavrel_service.capture_change()', r.schemaname, r.tablename);
  END LOOP;
  FOR r IN SELECT n.nspname AS schemaname, c.relname AS tablename FROM pg_trigger t
           JOIN pg_class c ON c.oid = t.tgrelid JOIN pg_namespace n ON n.oid = c.relnamespace
           WHERE t.tgname = 'tavrel_capture_change'
             AND NOT EXISTS (SELECT 1 FROM pg_publication_tables p WHERE p.pubname = 'supabase_realtime'
                             AND p.schemaname = n.nspname AND p.tablename = c.relname)
  LOOP
    EXECUTE format('DROP TRIGGER tavrel_capture_change ON %I.%I', r.schemaname, r.tablename);
  END LOOP;
END
$do$;
)SQL";

void ServiceSchema::install(PgConnection& conn) {
    conn.execScript(QByteArray("BEGIN;") + kInstall + kVisibility + kPartitions + "COMMIT;");
    syncCaptureTriggers(conn);
    syncAccessFacts(conn);
    keepRealtimePartitions(conn);
}

void ServiceSchema::syncAccessFacts(PgConnection& conn) {
    conn.execScript(QByteArray("BEGIN;") + kAccessFacts + "COMMIT;");
}

void ServiceSchema::keepRealtimePartitions(PgConnection& conn) {
    conn.execScript("SELECT tavrel_service.keep_realtime_partitions()");
}

void ServiceSchema::syncCaptureTriggers(PgConnection& conn) {
    conn.execScript(kSyncTriggers);
}

} // namespace tavrel::service
