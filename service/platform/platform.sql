-- The part of a hosted Supabase project's database that our migrations and tavrel-service rely on,
-- prepared on a plain PostgreSQL 15 by a superuser other than `postgres` (scripts/pg-cluster makes
-- `supabase_admin` for this). Every statement can run again without harm.
--
-- What it emulates, with a project's names, shapes and rights:
--   roles      supabase_admin (the superuser) and the owners of the platform's schemas:
--              supabase_auth_admin (auth), supabase_storage_admin (storage), supabase_realtime_admin
--              (realtime); `postgres`, the project owner, who is NOT a superuser: BYPASSRLS, a member
--              of anon, authenticated, service_role and pg_read_all_data, only USAGE on the schemas
--              auth, storage and realtime, and the one who runs the migrations; the API roles anon,
--              authenticated and service_role (INHERIT; statement_timeout 3 s for anon and 8 s for
--              authenticated) and authenticator, who may switch to them
--   auth       users (row-level security on, no policies, no default id), sessions (aal an enum),
--              refresh_tokens; uid(), role(), email(), jwt() reading the request's claims
--   storage    buckets and objects (row-level security on); statement triggers that refuse a direct
--              DELETE on either unless the setting storage.allow_delete_query is 'true';
--              foldername(), filename(), extension()
--   realtime   messages, partitioned by day on inserted_at (the realtime server, here tavrel-service,
--              keeps the partitions from yesterday to three days ahead: an insert for another day
--              fails); service_role may only select, insert and update it; topic()
--   publication supabase_realtime, owned by postgres (empty; migrations add their tables)
--   grants     a project's defaults: what postgres creates in schema public is granted to the API roles,
--              and row-level security decides
--
-- Creating policies on storage.objects and realtime.messages: a project lets postgres do this on
-- tables it does not own, through a platform extension that is not available here. This file allows
-- exactly that and no more: postgres owns those two tables, and event triggers refuse any other change
-- to them (altering, commenting, indexing, rules, dropping them or their columns) by anyone but a
-- superuser, as a project would. Grants on them and dropping their indexes are not guarded.
--
-- Left out: the platform's extensions (the JWT, vault and pgsodium, graphql, net, cron and statistics
-- ones, and the extension that widens postgres's rights), the other auth tables (identities, factors,
-- audit log, ...), storage's multipart and migration tables, realtime's subscription and schema
-- migration tables, and the dashboard's roles. Our migrations need none of them: they use core
-- PostgreSQL only (gen_random_uuid, plpgsql), the auth helpers above, the two buckets' tables, the
-- realtime messages table and the publication.

-- Roles ------------------------------------------------------------------------------------------

do $$
begin
  if current_user = 'postgres' then
    raise exception 'Run this as a superuser other than postgres (postgres becomes an ordinary role, as on a hosted project).';
  end if;
  if not exists (select 1 from pg_roles where rolname = 'supabase_admin') then
    create role supabase_admin superuser createdb createrole replication bypassrls login;
  end if;
  if not exists (select 1 from pg_roles where rolname = 'supabase_auth_admin') then
    create role supabase_auth_admin noinherit createrole nologin;
  end if;
  if not exists (select 1 from pg_roles where rolname = 'supabase_storage_admin') then
    create role supabase_storage_admin noinherit createrole nologin;
  end if;
  if not exists (select 1 from pg_roles where rolname = 'supabase_realtime_admin') then
    create role supabase_realtime_admin noinherit nologin;
  end if;
  if not exists (select 1 from pg_roles where rolname = 'postgres') then
    create role postgres login;
  end if;
  if not exists (select 1 from pg_roles where rolname = 'anon') then
    create role anon nologin;
  end if;
  if not exists (select 1 from pg_roles where rolname = 'authenticated') then
    create role authenticated nologin;
  end if;
  if not exists (select 1 from pg_roles where rolname = 'service_role') then
    create role service_role nologin bypassrls;
  end if;
  if not exists (select 1 from pg_roles where rolname = 'authenticator') then
    create role authenticator login noinherit;
  end if;
end
$$;

alter role postgres with nosuperuser inherit createdb createrole login replication bypassrls;
alter role anon with inherit;
alter role authenticated with inherit;
alter role service_role with inherit bypassrls;
alter role anon set statement_timeout = '3s';
alter role authenticated set statement_timeout = '8s';

grant anon, authenticated, service_role to authenticator;
grant anon, authenticated, service_role, pg_read_all_data to postgres;

do $$
begin
  execute format('grant all on database %I to postgres', current_database());
end
$$;
grant all on schema public to postgres;

-- Schema auth ------------------------------------------------------------------------------------

create schema if not exists auth;

do $$
begin
  create type auth.aal_level as enum ('aal1', 'aal2', 'aal3');
exception
  when duplicate_object then null;
end
$$;

create table if not exists auth.users (
  instance_id uuid,
  id uuid not null primary key,
  aud varchar(255),
  role varchar(255),
  email varchar(255),
  encrypted_password varchar(255),
  email_confirmed_at timestamptz,
  invited_at timestamptz,
  confirmation_token varchar(255),
  confirmation_sent_at timestamptz,
  recovery_token varchar(255),
  recovery_sent_at timestamptz,
  email_change_token_new varchar(255),
  email_change varchar(255),
  email_change_sent_at timestamptz,
  last_sign_in_at timestamptz,
  raw_app_meta_data jsonb,
  raw_user_meta_data jsonb,
  is_super_admin boolean,
  created_at timestamptz,
  updated_at timestamptz,
  phone text unique default null,
  phone_confirmed_at timestamptz,
  phone_change text default '',
  phone_change_token varchar(255) default '',
  phone_change_sent_at timestamptz,
  confirmed_at timestamptz generated always as (least(email_confirmed_at, phone_confirmed_at)) stored,
  email_change_token_current varchar(255) default '',
  email_change_confirm_status smallint default 0 check (email_change_confirm_status between 0 and 2),
  banned_until timestamptz,
  reauthentication_token varchar(255) default '',
  reauthentication_sent_at timestamptz,
  is_sso_user boolean not null default false,
  deleted_at timestamptz,
  is_anonymous boolean not null default false
);
-- The auth server always names the id; the table itself gives none.
alter table auth.users alter column id drop default;
alter table auth.users enable row level security;
-- One account per address; addresses are stored lower-cased.
create unique index if not exists users_email_partial_key on auth.users (email) where is_sso_user = false;

create table if not exists auth.sessions (
  id uuid not null primary key,
  user_id uuid not null references auth.users (id) on delete cascade,
  created_at timestamptz,
  updated_at timestamptz,
  factor_id uuid,
  aal auth.aal_level,
  not_after timestamptz,
  refreshed_at timestamp,
  user_agent text,
  ip inet,
  tag text
);
do $$
begin
  if (select atttypid <> 'auth.aal_level'::regtype from pg_attribute
      where attrelid = 'auth.sessions'::regclass and attname = 'aal') then
    alter table auth.sessions alter column aal type auth.aal_level using aal::auth.aal_level;
  end if;
end
$$;
create index if not exists sessions_user_id_idx on auth.sessions (user_id);

create table if not exists auth.refresh_tokens (
  instance_id uuid,
  id bigserial primary key,
  token varchar(255) unique,
  user_id varchar(255),
  revoked boolean,
  created_at timestamptz,
  updated_at timestamptz,
  parent varchar(255),
  session_id uuid references auth.sessions (id) on delete cascade
);
create index if not exists refresh_tokens_session_id_idx on auth.refresh_tokens (session_id);

-- The request's identity, as set per transaction by the REST layer:
--   set local role <claims.role>; select set_config('request.jwt.claims', '<claims as JSON>', true);
create or replace function auth.uid() returns uuid
language sql stable as $$
  select coalesce(
    nullif(current_setting('request.jwt.claim.sub', true), ''),
    (nullif(current_setting('request.jwt.claims', true), '')::jsonb ->> 'sub')
  )::uuid
$$;

create or replace function auth.role() returns text
language sql stable as $$
  select coalesce(
    nullif(current_setting('request.jwt.claim.role', true), ''),
    (nullif(current_setting('request.jwt.claims', true), '')::jsonb ->> 'role')
  )::text
$$;

create or replace function auth.email() returns text
language sql stable as $$
  select coalesce(
    nullif(current_setting('request.jwt.claim.email', true), ''),
    (nullif(current_setting('request.jwt.claims', true), '')::jsonb ->> 'email')
  )::text
$$;

create or replace function auth.jwt() returns jsonb
language sql stable as $$
  select coalesce(
    nullif(current_setting('request.jwt.claim', true), ''),
    nullif(current_setting('request.jwt.claims', true), '')
  )::jsonb
$$;

-- Schema storage ---------------------------------------------------------------------------------

create schema if not exists storage;

create table if not exists storage.buckets (
  id text not null primary key,
  name text not null,
  owner uuid,
  owner_id text,
  created_at timestamptz default now(),
  updated_at timestamptz default now(),
  public boolean default false,
  avif_autodetection boolean default false,
  file_size_limit bigint,
  allowed_mime_types text[]
);
create unique index if not exists bname on storage.buckets (name);

create table if not exists storage.objects (
  id uuid not null default gen_random_uuid() primary key,
  bucket_id text references storage.buckets (id),
  name text,
  owner uuid,
  owner_id text,
  created_at timestamptz default now(),
  updated_at timestamptz default now(),
  last_accessed_at timestamptz default now(),
  metadata jsonb,
  path_tokens text[] generated always as (string_to_array(name, '/')) stored,
  version text,
  user_metadata jsonb
);
create unique index if not exists bucketid_objname on storage.objects (bucket_id, name);
create index if not exists name_prefix_search on storage.objects (name text_pattern_ops);

alter table storage.buckets enable row level security;
alter table storage.objects enable row level security;

-- Rows and files go together, so rows are deleted through the storage service, which says so first:
--   select set_config('storage.allow_delete_query', 'true', true);
create or replace function storage.protect_delete() returns trigger
language plpgsql as $$
begin
  if coalesce(current_setting('storage.allow_delete_query', true), 'false') <> 'true' then
    raise exception 'Direct deletion from storage tables is not allowed. Use the Storage API instead.'
      using errcode = '42501', hint = 'This prevents accidental data loss from orphaned objects.';
  end if;
  return null;
end
$$;
drop trigger if exists protect_buckets_delete on storage.buckets;
create trigger protect_buckets_delete before delete on storage.buckets
  for each statement execute function storage.protect_delete();
drop trigger if exists protect_objects_delete on storage.objects;
create trigger protect_objects_delete before delete on storage.objects
  for each statement execute function storage.protect_delete();

-- 'a/b/c.jpg' gives {a,b}
create or replace function storage.foldername(name text) returns text[]
language plpgsql immutable as $$
declare
  parts text[];
begin
  select string_to_array(name, '/') into parts;
  return parts[1:array_length(parts, 1) - 1];
end
$$;

-- 'a/b/c.jpg' gives 'c.jpg'
create or replace function storage.filename(name text) returns text
language plpgsql immutable as $$
declare
  parts text[];
begin
  select string_to_array(name, '/') into parts;
  return parts[array_length(parts, 1)];
end
$$;

-- 'a/b/c.jpg' gives 'jpg'
create or replace function storage.extension(name text) returns text
language plpgsql immutable as $$
declare
  parts text[];
  file text;
begin
  select string_to_array(name, '/') into parts;
  select parts[array_length(parts, 1)] into file;
  return reverse(split_part(reverse(file), '.', 1));
end
$$;

-- Schema realtime --------------------------------------------------------------------------------

create schema if not exists realtime;

-- Never holds rows for long: a join is authorised by a select (receive) or an insert (send) of a row
-- for the topic inside a transaction that is rolled back, with realtime.topic set. A database set up
-- by an older version of this file has the table unpartitioned: it is made again, policies and all.
do $$
declare
  policies text[] := '{}';
begin
  if exists (select 1 from pg_class where oid = to_regclass('realtime.messages') and relkind = 'r') then
    select coalesce(array_agg(format('create policy %I on realtime.messages as %s for %s to %s%s%s',
             p.polname,
             case when p.polpermissive then 'permissive' else 'restrictive' end,
             case p.polcmd when 'r' then 'select' when 'a' then 'insert' when 'w' then 'update'
                           when 'd' then 'delete' else 'all' end,
             coalesce((select string_agg(case when r = 0 then 'public' else quote_ident(pg_get_userbyid(r)) end, ', ')
                       from unnest(p.polroles) r), 'public'),
             coalesce(' using (' || pg_get_expr(p.polqual, p.polrelid) || ')', ''),
             coalesce(' with check (' || pg_get_expr(p.polwithcheck, p.polrelid) || ')', ''))), '{}')
      into policies
      from pg_policy p where p.polrelid = 'realtime.messages'::regclass;
    drop table realtime.messages;
  end if;
  create table if not exists realtime.messages (
    topic text not null,
    extension text not null,
    payload jsonb,
    event text,
    private boolean default false,
    updated_at timestamp not null default now(),
    inserted_at timestamp not null default now(),
    id uuid not null default gen_random_uuid(),
    primary key (id, inserted_at)
  ) partition by range (inserted_at);
  for i in 1 .. coalesce(array_length(policies, 1), 0) loop
    execute policies[i];
  end loop;
end
$$;
alter table realtime.messages enable row level security;

create or replace function realtime.topic() returns text
language sql stable as $$
  select nullif(current_setting('realtime.topic', true), '')::text
$$;

do $$
begin
  if not exists (select 1 from pg_publication where pubname = 'supabase_realtime') then
    create publication supabase_realtime;
  end if;
end
$$;
alter publication supabase_realtime owner to postgres;

-- Owners and rights --------------------------------------------------------------------------------

-- Each platform schema and what is in it belongs to its service's role; postgres owns just the two
-- tables it may put policies on.
do $$
declare
  owners constant jsonb := '{"auth": "supabase_auth_admin", "storage": "supabase_storage_admin",
                              "realtime": "supabase_realtime_admin"}';
  item record;
begin
  for item in select key as nspname, value as owner from jsonb_each_text(owners) loop
    execute format('alter schema %I owner to %I', item.nspname, item.owner);
    execute format('revoke all on schema %I from postgres', item.nspname);
  end loop;
  for item in
    select c.oid, n.nspname, c.relname, c.relkind, owners ->> n.nspname as owner
    from pg_class c join pg_namespace n on n.oid = c.relnamespace
    where n.nspname in ('auth', 'storage', 'realtime') and c.relkind in ('r', 'p', 'v', 'm')
  loop
    execute format('alter table %I.%I owner to %I', item.nspname, item.relname,
      case when (item.nspname, item.relname) in (('storage', 'objects'), ('realtime', 'messages'))
           then 'postgres' else item.owner end);
  end loop;
  for item in
    select p.oid::regprocedure as signature, owners ->> n.nspname as owner
    from pg_proc p join pg_namespace n on n.oid = p.pronamespace
    where n.nspname in ('auth', 'storage', 'realtime')
  loop
    execute format('alter function %s owner to %I', item.signature, item.owner);
  end loop;
  alter type auth.aal_level owner to supabase_auth_admin;
end
$$;

grant usage on schema auth, storage, realtime to postgres, anon, authenticated, service_role;
grant all on all tables in schema auth to postgres;
grant all on all sequences in schema auth to postgres;
grant all on storage.buckets, storage.objects to postgres, anon, authenticated, service_role;
revoke all on realtime.messages from anon, authenticated, service_role;
grant select, insert, update on realtime.messages to anon, authenticated, service_role;
grant execute on function auth.uid(), auth.role(), auth.email(), auth.jwt(), realtime.topic(),
  storage.foldername(text), storage.filename(text), storage.extension(text)
  to postgres, anon, authenticated, service_role;

-- What postgres (or the platform) creates in schema public is the API's, and row-level security decides.
grant usage on schema public to anon, authenticated, service_role;
alter default privileges for role postgres in schema public grant all on tables to anon, authenticated, service_role;
alter default privileges for role postgres in schema public grant all on functions to anon, authenticated, service_role;
alter default privileges for role postgres in schema public grant all on sequences to anon, authenticated, service_role;
alter default privileges in schema public grant all on tables to anon, authenticated, service_role;
alter default privileges in schema public grant all on functions to anon, authenticated, service_role;
alter default privileges in schema public grant all on sequences to anon, authenticated, service_role;

-- The two tables postgres owns: policies yes, any other change no ---------------------------------

create schema if not exists tavrel_platform;
revoke all on schema tavrel_platform from public;

-- Runs as whoever changes the schema and reads only the catalogue, so it works for every role.
create or replace function tavrel_platform.refuse_platform_table_changes() returns event_trigger
language plpgsql as $$
declare
  refused text;
begin
  if (select rolsuper from pg_catalog.pg_roles where rolname = current_user) then
    return;
  end if;
  if tg_event = 'sql_drop' then
    select d.object_identity into refused from pg_catalog.pg_event_trigger_dropped_objects() d
    where d.object_type in ('table', 'table column')
      and (d.address_names[1], d.address_names[2]) in (('storage', 'objects'), ('realtime', 'messages'))
    limit 1;
  else
    select d.object_identity into refused from pg_catalog.pg_event_trigger_ddl_commands() d
    join pg_catalog.pg_class c on c.oid = case d.classid
        when 'pg_catalog.pg_class'::regclass then
          coalesce((select i.indrelid from pg_catalog.pg_index i where i.indexrelid = d.objid), d.objid)
        when 'pg_catalog.pg_rewrite'::regclass then
          (select r.ev_class from pg_catalog.pg_rewrite r where r.oid = d.objid)
      end
    join pg_catalog.pg_namespace n on n.oid = c.relnamespace
    where (n.nspname, c.relname) in (('storage', 'objects'), ('realtime', 'messages'))
    limit 1;
  end if;
  if refused is not null then
    raise exception 'must be owner of %', refused using errcode = '42501';
  end if;
end
$$;

drop event trigger if exists tavrel_refuse_platform_table_changes;
create event trigger tavrel_refuse_platform_table_changes on ddl_command_end
  execute function tavrel_platform.refuse_platform_table_changes();
drop event trigger if exists tavrel_refuse_platform_table_drops;
create event trigger tavrel_refuse_platform_table_drops on sql_drop
  execute function tavrel_platform.refuse_platform_table_changes();
