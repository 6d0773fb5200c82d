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
// subscribers a change has. Callable by the service only (the schema grants nothing to the API roles).
static const char kVisibility[] = R"SQL(
DROP FUNCTION IF EXISTS tavrel_service.visible_to(regclass, jsonb, text[], text[]);
CREATE OR REPLACE FUNCTION tavrel_service.visible_to(target regclass, row_image jsonb, settings text[])
RETURNS boolean[] LANGUAGE plpgsql AS $fn$
DECLARE
  key_match text;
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
  FOR i IN 1 .. coalesce(array_length(settings, 1), 0) LOOP
    BEGIN
      PERFORM set_config(s.key, s.value, true) FROM jsonb_each_text(settings[i]::jsonb) AS s;
      EXECUTE format('SELECT EXISTS (SELECT 1 FROM %s AS _t, jsonb_populate_record(NULL::%s, $1) AS _r WHERE %s)',
                     target, target, key_match)
        INTO seen USING row_image;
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
    conn.execScript(QByteArray("BEGIN;") + kInstall + kVisibility + "COMMIT;");
    syncCaptureTriggers(conn);
}

void ServiceSchema::syncCaptureTriggers(PgConnection& conn) {
    conn.execScript(kSyncTriggers);
}

} // namespace tavrel::service
