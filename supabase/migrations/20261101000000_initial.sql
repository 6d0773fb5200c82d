-- TavrelChat database, first script: accounts and profiles, servers with members, bans and invite codes,
-- channels and messages, reports with replies and notices, the feedback board, blocks, the avatar
-- bucket and the realtime rooms for the voice roster and voice signalling.
--
-- Paste it into the SQL editor of a new project (or apply it with the CLI), then the update scripts
-- that follow it in this folder, in name order.
--
-- Conventions used throughout:
--   * every table has row-level security; the API roles get only the privileges the client uses,
--     down to the columns it may write, and policies decide which rows;
--   * procedures the client calls live in public and run as their owner (security definer) with an
--     empty search path; helpers that policies call live in schema private, which the API does not
--     expose;
--   * a refusal for lack of rights says "permission denied" (SQLSTATE 42501); a refusal of bad input
--     is a sentence meant for the person (SQLSTATE P0001), or a check violation (23514) for lengths.

create schema if not exists private;
grant usage on schema private to authenticated, service_role;

-- Text helpers ------------------------------------------------------------------------------------

-- Removes white space at both ends, Unicode spaces and line breaks included.
create or replace function private.trim_space(value text) returns text
language sql immutable parallel safe set search_path = '' as $$
  select regexp_replace(
    value,
    '^[\s\u00a0\u1680\u2000-\u200a\u2028\u2029\u202f\u205f\u3000\ufeff]+|[\s\u00a0\u1680\u2000-\u200a\u2028\u2029\u202f\u205f\u3000\ufeff]+$',
    '', 'g')
$$;

-- Trims, then turns every inner run of white space into one space.
create or replace function private.collapse_space(value text) returns text
language sql immutable parallel safe set search_path = '' as $$
  select regexp_replace(
    private.trim_space(value),
    '[\s\u00a0\u1680\u2000-\u200a\u2028\u2029\u202f\u205f\u3000\ufeff]+',
    ' ', 'g')
$$;

-- Length in UTF-16 code units, which is what the client's limits count: characters beyond the
-- basic plane (most emoji) count twice.
create or replace function private.text_length(value text) returns integer
language sql immutable parallel safe set search_path = '' as $$
  select char_length(value) + char_length(regexp_replace(value, '[^\U00010000-\U0010ffff]', '', 'g'))
$$;

-- Upper-cases, then keeps only A to Z and 0 to 9.
create or replace function private.normalize_invite_code(value text) returns text
language sql immutable parallel safe set search_path = '' as $$
  select regexp_replace(upper(coalesce(value, '')), '[^A-Z0-9]', '', 'g')
$$;

-- A uuid from its text, or null when the text is not one.
create or replace function private.try_uuid(value text) returns uuid
language sql immutable parallel safe set search_path = '' as $$
  select case
    when value ~ '^[0-9a-fA-F]{8}-[0-9a-fA-F]{4}-[0-9a-fA-F]{4}-[0-9a-fA-F]{4}-[0-9a-fA-F]{12}$'
    then value::uuid
  end
$$;

-- Eight characters of the invite alphabet (no I, O, 0 or 1), drawn from the strong random source
-- behind gen_random_uuid(). Only the fully random bytes of the uuid are used; 256 is a multiple of
-- 32, so every character is equally likely.
create or replace function private.new_invite_code() returns text
language plpgsql volatile set search_path = '' as $$
declare
  alphabet constant text := 'ABCDEFGHJKLMNPQRSTUVWXYZ23456789';
  random_bytes bytea := uuid_send(gen_random_uuid());
  byte_index integer;
  code text := '';
begin
  foreach byte_index in array array[0, 1, 2, 3, 4, 5, 7, 9] loop
    code := code || substr(alphabet, get_byte(random_bytes, byte_index) % 32 + 1, 1);
  end loop;
  return code;
end
$$;

-- Tables ------------------------------------------------------------------------------------------

create table public.profiles (
  id uuid primary key references auth.users (id) on delete cascade,
  display_name text not null
    constraint profiles_display_name_length check (private.text_length(display_name) between 2 and 32),
  avatar_url text
    constraint profiles_avatar_url_length check (private.text_length(avatar_url) <= 2048),
  age_confirmed_at timestamptz,
  rules_accepted_at timestamptz,
  is_platform_admin boolean not null default false,
  banned_at timestamptz,
  ban_reason text
    constraint profiles_ban_reason_length check (private.text_length(ban_reason) <= 1000),
  created_at timestamptz not null default now()
);

create table public.servers (
  id uuid primary key default gen_random_uuid(),
  name text not null
    constraint servers_name_length check (private.text_length(name) between 2 and 80),
  owner_id uuid not null constraint servers_owner_id_fkey references public.profiles (id) on delete cascade,
  -- The constraint's name carries "invite": a duplicate then reads as a collided invite code.
  invite_code text not null constraint servers_invite_code_key unique
    constraint servers_invite_code_format check (invite_code ~ '^[A-Z0-9]+$'),
  created_at timestamptz not null default now()
);
create index servers_owner_id_idx on public.servers (owner_id);

create table public.server_members (
  server_id uuid not null references public.servers (id) on delete cascade,
  user_id uuid not null constraint server_members_user_id_fkey references public.profiles (id) on delete cascade,
  role text not null default 'member' constraint server_members_role_check check (role in ('owner', 'member')),
  joined_at timestamptz not null default now(),
  primary key (server_id, user_id)
);
create index server_members_user_id_idx on public.server_members (user_id);

create table public.server_bans (
  server_id uuid not null references public.servers (id) on delete cascade,
  user_id uuid not null constraint server_bans_user_id_fkey references public.profiles (id) on delete cascade,
  reason text not null default ''
    constraint server_bans_reason_length check (private.text_length(reason) <= 1000),
  banned_by uuid constraint server_bans_banned_by_fkey references public.profiles (id) on delete set null,
  created_at timestamptz not null default now(),
  primary key (server_id, user_id)
);

create table public.channels (
  id uuid primary key default gen_random_uuid(),
  server_id uuid not null references public.servers (id) on delete cascade,
  -- Names are slugs: lower-case letters, digits and hyphens.
  name text not null constraint channels_name_format check (name ~ '^[a-z0-9-]{1,32}$'),
  position integer not null default 0,
  created_at timestamptz not null default now(),
  created_by uuid constraint channels_created_by_fkey references public.profiles (id) on delete set null,
  -- The constraint's name carries "channel": a duplicate then reads as a taken channel name.
  constraint channels_server_id_name_key unique (server_id, name)
);
-- Delete notices then carry server_id, which subscribers filter on.
alter table public.channels replica identity full;

create table public.messages (
  id uuid primary key default gen_random_uuid(),
  channel_id uuid not null references public.channels (id) on delete cascade,
  author_id uuid not null constraint messages_author_id_fkey references public.profiles (id) on delete cascade,
  content text not null default ''
    constraint messages_content_length check (private.text_length(content) <= 2000),
  created_at timestamptz not null default now(),
  edited_at timestamptz,
  deleted_at timestamptz
);
create index messages_channel_created_idx on public.messages (channel_id, created_at desc);
create index messages_author_id_idx on public.messages (author_id);
alter table public.messages replica identity full;

create table public.reports (
  id uuid primary key default gen_random_uuid(),
  reporter_id uuid not null constraint reports_reporter_id_fkey references public.profiles (id) on delete cascade,
  target_user_id uuid constraint reports_target_user_id_fkey references public.profiles (id) on delete set null,
  target_message_id uuid constraint reports_target_message_id_fkey references public.messages (id) on delete set null,
  server_id uuid constraint reports_server_id_fkey references public.servers (id) on delete set null,
  reason text not null
    constraint reports_reason_length check (private.text_length(reason) between 10 and 1000),
  excerpt text,
  status text not null default 'open'
    constraint reports_status_check check (status in ('open', 'reviewing', 'resolved', 'actioned', 'dismissed')),
  admin_note text
    constraint reports_admin_note_length check (private.text_length(admin_note) <= 2000),
  created_at timestamptz not null default now()
);
create index reports_created_at_idx on public.reports (created_at desc);

create table public.report_replies (
  id uuid primary key default gen_random_uuid(),
  report_id uuid not null references public.reports (id) on delete cascade,
  author_id uuid constraint report_replies_author_id_fkey references public.profiles (id) on delete set null,
  body text not null
    constraint report_replies_body_length check (private.text_length(body) between 1 and 2000),
  created_at timestamptz not null default now()
);
create index report_replies_report_id_idx on public.report_replies (report_id, created_at);

create table public.notices (
  id uuid primary key default gen_random_uuid(),
  user_id uuid not null constraint notices_user_id_fkey references public.profiles (id) on delete cascade,
  body text not null
    constraint notices_body_length check (private.text_length(body) <= 2000),
  report_id uuid constraint notices_report_id_fkey references public.reports (id) on delete set null,
  read_at timestamptz,
  created_at timestamptz not null default now()
);
create index notices_user_id_idx on public.notices (user_id, created_at desc);

create table public.feedback (
  id uuid primary key default gen_random_uuid(),
  user_id uuid not null constraint feedback_user_id_fkey references public.profiles (id) on delete cascade,
  category text not null default 'other'
    constraint feedback_category_check check (category in ('bug', 'idea', 'safety', 'other')),
  message text not null
    constraint feedback_message_length check (private.text_length(message) between 10 and 2000),
  created_at timestamptz not null default now()
);
create index feedback_created_at_idx on public.feedback (created_at desc);

create table public.blocks (
  blocker_id uuid not null constraint blocks_blocker_id_fkey references public.profiles (id) on delete cascade,
  blocked_id uuid not null constraint blocks_blocked_id_fkey references public.profiles (id) on delete cascade,
  created_at timestamptz not null default now(),
  -- The key's name carries "block": a second block of the same person reads as already blocked.
  constraint blocks_pkey primary key (blocker_id, blocked_id),
  constraint blocks_not_self check (blocker_id <> blocked_id)
);

-- Who the caller is ---------------------------------------------------------------------------------
-- These run as their owner so that policies can ask them without recursing through other policies.

-- Signed in, with a profile, and not banned from the platform.
create or replace function private.is_active_account() returns boolean
language sql stable security definer set search_path = '' as $$
  select exists (select 1 from public.profiles p where p.id = auth.uid() and p.banned_at is null)
$$;

create or replace function private.is_platform_admin() returns boolean
language sql stable security definer set search_path = '' as $$
  select exists (
    select 1 from public.profiles p
    where p.id = auth.uid() and p.is_platform_admin and p.banned_at is null)
$$;

create or replace function private.is_server_member(sid uuid) returns boolean
language sql stable security definer set search_path = '' as $$
  select exists (
    select 1 from public.server_members m join public.profiles p on p.id = m.user_id
    where m.server_id = sid and m.user_id = auth.uid() and p.banned_at is null)
$$;

create or replace function private.is_server_owner(sid uuid) returns boolean
language sql stable security definer set search_path = '' as $$
  select exists (
    select 1 from public.servers s join public.profiles p on p.id = s.owner_id
    where s.id = sid and s.owner_id = auth.uid() and p.banned_at is null)
$$;

-- The servers the caller is a member of. Policies ask "server_id in (select private.my_server_ids())",
-- which the planner evaluates once per statement instead of once per row.
create or replace function private.my_server_ids() returns setof uuid
language sql stable security definer set search_path = '' as $$
  select m.server_id
  from public.server_members m join public.profiles p on p.id = m.user_id
  where m.user_id = auth.uid() and p.banned_at is null
$$;

-- The channels the caller may see, for the same use. Later updates add access rules.
create or replace function private.visible_channel_ids() returns setof uuid
language sql stable security definer set search_path = '' as $$
  select c.id from public.channels c where c.server_id in (select private.my_server_ids())
$$;

-- Who may create, rename, move and reorder channels. Later updates widen this to role holders.
create or replace function private.is_channel_manager(sid uuid) returns boolean
language sql stable security definer set search_path = '' as $$
  select private.is_server_owner(sid)
$$;

-- Whether account uid may see (want_send false) or write in (want_send true) a channel. Later
-- updates add channel kinds and access rules.
create or replace function private.channel_access_for(uid uuid, cid uuid, want_send boolean) returns boolean
language sql stable security definer set search_path = '' as $$
  select exists (
    select 1
    from public.channels c
    join public.server_members m on m.server_id = c.server_id and m.user_id = uid
    join public.profiles p on p.id = uid and p.banned_at is null
    where c.id = cid)
$$;
-- It answers for any account, so only the helpers below (which pass the caller) may use it.
revoke execute on function private.channel_access_for(uuid, uuid, boolean) from public;

create or replace function private.can_view_channel(cid uuid) returns boolean
language sql stable security definer set search_path = '' as $$
  select auth.uid() is not null and private.channel_access_for(auth.uid(), cid, false)
$$;

create or replace function private.can_send_channel(cid uuid) returns boolean
language sql stable security definer set search_path = '' as $$
  select auth.uid() is not null and private.channel_access_for(auth.uid(), cid, true)
$$;

-- Private realtime rooms: "roster:{server id}" for the server's voice roster and "voice:{channel id}"
-- for one voice channel's signalling; only the server's members may join or send.
create or replace function private.can_use_realtime_topic(topic text) returns boolean
language plpgsql stable security definer set search_path = '' as $$
begin
  if topic like 'roster:%' then
    return coalesce(private.is_server_member(private.try_uuid(substr(topic, 8))), false);
  elsif topic like 'voice:%' then
    return coalesce(private.can_view_channel(private.try_uuid(substr(topic, 7))), false);
  end if;
  return false;
end
$$;

-- Raises the refusal for a caller who may not act at all, and gives the caller's id otherwise.
create or replace function private.require_active() returns uuid
language plpgsql stable security definer set search_path = '' as $$
declare
  caller uuid := auth.uid();
  banned timestamptz;
begin
  if caller is null then
    raise exception 'Sign in first.';
  end if;
  select p.banned_at into banned from public.profiles p where p.id = caller;
  if not found then
    raise exception 'Your profile is missing. Run the database script from the README, then sign in again.';
  end if;
  if banned is not null then
    raise exception 'Your account is not allowed to use TavrelChat.';
  end if;
  return caller;
end
$$;

create or replace function private.require_owner(sid uuid) returns uuid
language plpgsql stable security definer set search_path = '' as $$
declare
  caller uuid := private.require_active();
  owner uuid;
begin
  select s.owner_id into owner from public.servers s where s.id = sid;
  if not found then
    raise exception 'That server is gone.';
  end if;
  if owner <> caller then
    raise exception 'permission denied: only the server owner can do that' using errcode = '42501';
  end if;
  return caller;
end
$$;

create or replace function private.require_moderator() returns uuid
language plpgsql stable security definer set search_path = '' as $$
declare
  caller uuid := private.require_active();
begin
  if not exists (select 1 from public.profiles p where p.id = caller and p.is_platform_admin) then
    raise exception 'permission denied: only the TavrelChat moderator can do that' using errcode = '42501';
  end if;
  return caller;
end
$$;

-- Checks a ban note or similar labelled note (10 to 1000 characters once trimmed) and gives it trimmed.
create or replace function private.check_labelled_note(note text, label text) returns text
language plpgsql immutable set search_path = '' as $$
declare
  trimmed text := private.trim_space(coalesce(note, ''));
begin
  if private.text_length(trimmed) < 10 then
    raise exception '% needs at least 10 characters.', label;
  end if;
  if private.text_length(trimmed) > 1000 then
    raise exception '% can be up to 1,000 characters.', label;
  end if;
  return trimmed;
end
$$;

-- Whether a code is in use anywhere; later updates add the extra invites.
create or replace function private.invite_code_taken(candidate text) returns boolean
language sql stable security definer set search_path = '' as $$
  select exists (select 1 from public.servers s where s.invite_code = candidate)
$$;

create or replace function private.unused_invite_code() returns text
language plpgsql volatile security definer set search_path = '' as $$
declare
  code text;
begin
  loop
    code := private.new_invite_code();
    exit when not private.invite_code_taken(code);
  end loop;
  return code;
end
$$;

-- Triggers --------------------------------------------------------------------------------------------

-- Every new account gets its profile, from the metadata the client signs up with: display_name, and
-- "true" for age_confirmed and rules_accepted. An account made without a name (by an administrator,
-- say) is named after its address until the person picks a name; a name that breaks the rule is
-- refused, and the account is not made.
create or replace function private.profile_name_for(meta jsonb, email text) returns text
language plpgsql immutable set search_path = '' as $$
declare
  chosen text;
begin
  if meta ? 'display_name' then
    chosen := private.collapse_space(coalesce(meta ->> 'display_name', ''));
    if private.text_length(chosen) not between 2 and 32 then
      raise exception 'Display names need 2 to 32 characters.';
    end if;
    return chosen;
  end if;
  chosen := left(private.collapse_space(split_part(coalesce(email, ''), '@', 1)), 32);
  return case when private.text_length(chosen) between 2 and 32 then chosen else 'Member' end;
end
$$;

create or replace function private.handle_new_user() returns trigger
language plpgsql security definer set search_path = '' as $$
declare
  meta jsonb := coalesce(new.raw_user_meta_data, '{}'::jsonb);
begin
  insert into public.profiles (id, display_name, age_confirmed_at, rules_accepted_at, created_at)
  values (
    new.id,
    private.profile_name_for(meta, new.email),
    case when meta ->> 'age_confirmed' = 'true' then now() end,
    case when meta ->> 'rules_accepted' = 'true' then now() end,
    coalesce(new.created_at, now()))
  on conflict (id) do nothing;
  return new;
end
$$;

create trigger tavrel_on_auth_user_created
  after insert on auth.users
  for each row execute function private.handle_new_user();

-- Accounts made before this script ran get a profile too.
insert into public.profiles (id, display_name, created_at)
select
  u.id,
  case
    when private.text_length(private.collapse_space(coalesce(u.raw_user_meta_data ->> 'display_name', ''))) between 2 and 32
    then private.collapse_space(u.raw_user_meta_data ->> 'display_name')
    else private.profile_name_for('{}'::jsonb, u.email)
  end,
  coalesce(u.created_at, now())
from auth.users u
on conflict (id) do nothing;

-- Editing stamps edited_at; deleting empties the text and is final.
create or replace function private.messages_before_update() returns trigger
language plpgsql set search_path = '' as $$
begin
  if old.deleted_at is not null then
    raise exception 'That message is gone.';
  end if;
  if new.deleted_at is not null then
    new.deleted_at := now();
    new.content := '';
    new.edited_at := old.edited_at;
  elsif new.content is distinct from old.content then
    new.edited_at := now();
  else
    new.edited_at := old.edited_at;
  end if;
  new.created_at := old.created_at;
  return new;
end
$$;

create trigger messages_before_update
  before update on public.messages
  for each row execute function private.messages_before_update();

-- A report starts open; a report of a message keeps a copy of its text and names its author.
create or replace function private.reports_before_insert() returns trigger
language plpgsql security definer set search_path = '' as $$
declare
  reported record;
begin
  new.status := 'open';
  new.admin_note := null;
  new.excerpt := null;
  new.created_at := now();
  if new.target_user_id is null and new.target_message_id is null then
    raise exception 'Choose a message or a person to report.';
  end if;
  if new.target_user_id is not null and new.target_user_id = new.reporter_id then
    raise exception 'You cannot report yourself.';
  end if;
  if new.target_message_id is not null then
    select m.content, m.author_id, m.channel_id, c.server_id into reported
    from public.messages m join public.channels c on c.id = m.channel_id
    where m.id = new.target_message_id;
    if not found or (auth.uid() is not null and not private.can_view_channel(reported.channel_id)) then
      raise exception 'That message is gone.';
    end if;
    new.excerpt := left(reported.content, 500);
    new.target_user_id := coalesce(new.target_user_id, reported.author_id);
    new.server_id := coalesce(new.server_id, reported.server_id);
  end if;
  return new;
end
$$;

create trigger reports_before_insert
  before insert on public.reports
  for each row execute function private.reports_before_insert();

-- A server always keeps one channel, except when the server itself goes.
create or replace function private.channels_before_delete() returns trigger
language plpgsql security definer set search_path = '' as $$
begin
  if exists (select 1 from public.servers s where s.id = old.server_id)
     and not exists (select 1 from public.channels c where c.server_id = old.server_id and c.id <> old.id) then
    raise exception 'Keep at least one channel.';
  end if;
  return old;
end
$$;

create trigger channels_before_delete
  before delete on public.channels
  for each row execute function private.channels_before_delete();

-- Procedures ------------------------------------------------------------------------------------------

create or replace function public.create_server(server_name text) returns uuid
language plpgsql volatile security definer set search_path = '' as $$
declare
  caller uuid := private.require_active();
  clean_name text := private.collapse_space(coalesce(server_name, ''));
  new_server uuid;
  welcome uuid;
begin
  if private.text_length(clean_name) not between 2 and 80 then
    raise exception 'Server names need 2 to 80 characters.';
  end if;
  insert into public.servers (name, owner_id, invite_code)
  values (clean_name, caller, private.unused_invite_code())
  returning id into new_server;
  insert into public.server_members (server_id, user_id, role) values (new_server, caller, 'owner');
  insert into public.channels (server_id, name, position, created_by)
  values (new_server, 'welcome', 0, caller)
  returning id into welcome;
  insert into public.messages (channel_id, author_id, content)
  values (welcome, caller, 'Welcome to ' || clean_name || '. This channel is yours.');
  return new_server;
end
$$;

create or replace function public.join_server(invite text) returns uuid
language plpgsql volatile security definer set search_path = '' as $$
declare
  caller uuid := private.require_active();
  wanted text := private.normalize_invite_code(invite);
  joined uuid;
begin
  select s.id into joined from public.servers s where s.invite_code = wanted;
  if joined is null then
    raise exception 'That invite code does not match a server.';
  end if;
  if exists (select 1 from public.server_bans b where b.server_id = joined and b.user_id = caller) then
    raise exception 'You are banned from this server.';
  end if;
  insert into public.server_members (server_id, user_id) values (joined, caller) on conflict do nothing;
  return joined;
end
$$;

create or replace function public.leave_server(sid uuid) returns void
language plpgsql volatile security definer set search_path = '' as $$
declare
  caller uuid := private.require_active();
begin
  if exists (select 1 from public.servers s where s.id = sid and s.owner_id = caller) then
    raise exception 'You own this server. Delete it from Server settings if you want to close it.';
  end if;
  delete from public.server_members m where m.server_id = sid and m.user_id = caller;
end
$$;

create or replace function public.delete_server(sid uuid) returns void
language plpgsql volatile security definer set search_path = '' as $$
begin
  perform private.require_owner(sid);
  delete from public.servers s where s.id = sid;
end
$$;

create or replace function public.regenerate_invite(sid uuid) returns text
language plpgsql volatile security definer set search_path = '' as $$
declare
  code text;
begin
  perform private.require_owner(sid);
  code := private.unused_invite_code();
  update public.servers s set invite_code = code where s.id = sid;
  return code;
end
$$;

create or replace function public.ban_member(sid uuid, target uuid, note text) returns void
language plpgsql volatile security definer set search_path = '' as $$
declare
  caller uuid := private.require_owner(sid);
  clean_note text := private.check_labelled_note(note, 'A ban note');
begin
  if target = caller then
    raise exception 'You cannot ban yourself.';
  end if;
  if not exists (select 1 from public.profiles p where p.id = target) then
    raise exception 'That person was not found.';
  end if;
  insert into public.server_bans (server_id, user_id, reason, banned_by)
  values (sid, target, clean_note, caller)
  on conflict (server_id, user_id)
  do update set reason = excluded.reason, banned_by = excluded.banned_by, created_at = now();
  delete from public.server_members m where m.server_id = sid and m.user_id = target;
end
$$;

create or replace function public.unban_member(sid uuid, target uuid) returns void
language plpgsql volatile security definer set search_path = '' as $$
begin
  perform private.require_owner(sid);
  delete from public.server_bans b where b.server_id = sid and b.user_id = target;
end
$$;

create or replace function public.update_report(rid uuid, new_status text, note text) returns void
language plpgsql volatile security definer set search_path = '' as $$
begin
  perform private.require_moderator();
  if new_status is null or new_status not in ('open', 'reviewing', 'resolved') then
    raise exception 'Choose open, reviewing or resolved.';
  end if;
  update public.reports r
  set status = new_status, admin_note = nullif(private.trim_space(coalesce(note, '')), '')
  where r.id = rid;
  if not found then
    raise exception 'That report was not found.';
  end if;
end
$$;

create or replace function public.reply_to_report(rid uuid, reply_body text) returns void
language plpgsql volatile security definer set search_path = '' as $$
declare
  caller uuid := private.require_moderator();
  clean_body text := private.trim_space(coalesce(reply_body, ''));
  reporter uuid;
begin
  if private.text_length(clean_body) not between 1 and 2000 then
    raise exception 'The reply needs 1 to 2,000 characters.';
  end if;
  select r.reporter_id into reporter from public.reports r where r.id = rid;
  if not found then
    raise exception 'That report was not found.';
  end if;
  insert into public.report_replies (report_id, author_id, body) values (rid, caller, clean_body);
  insert into public.notices (user_id, body, report_id) values (reporter, clean_body, rid);
end
$$;

create or replace function public.platform_ban(target uuid, note text) returns void
language plpgsql volatile security definer set search_path = '' as $$
declare
  caller uuid := private.require_moderator();
  clean_note text := private.check_labelled_note(note, 'A ban note');
begin
  if target = caller then
    raise exception 'You cannot ban your own account.';
  end if;
  update public.profiles p set banned_at = now(), ban_reason = clean_note where p.id = target;
  if not found then
    raise exception 'That person was not found.';
  end if;
end
$$;

-- Row-level security ----------------------------------------------------------------------------------

alter table public.profiles enable row level security;
alter table public.servers enable row level security;
alter table public.server_members enable row level security;
alter table public.server_bans enable row level security;
alter table public.channels enable row level security;
alter table public.messages enable row level security;
alter table public.reports enable row level security;
alter table public.report_replies enable row level security;
alter table public.notices enable row level security;
alter table public.feedback enable row level security;
alter table public.blocks enable row level security;

-- A banned account still reads its own profile: that is where it learns of the ban.
create policy "signed-in accounts read profiles" on public.profiles
  for select to authenticated
  using (id = (select auth.uid()) or (select private.is_active_account()));
create policy "people edit their own profile" on public.profiles
  for update to authenticated
  using (id = (select auth.uid()) and (select private.is_active_account()))
  with check (id = (select auth.uid()));

-- The moderator also sees the servers that reports name.
create policy "members read their servers" on public.servers
  for select to authenticated
  using (
    id in (select private.my_server_ids())
    or ((select private.is_platform_admin()) and exists (select 1 from public.reports r where r.server_id = servers.id)));
create policy "owners rename their servers" on public.servers
  for update to authenticated
  using (private.is_server_owner(id))
  with check (private.is_server_owner(id));

create policy "members read their servers' members" on public.server_members
  for select to authenticated
  using (server_id in (select private.my_server_ids()));

create policy "owners read their servers' bans" on public.server_bans
  for select to authenticated
  using (private.is_server_owner(server_id));

-- Decided from the row itself, so that a channel just inserted can be read back in the same statement.
create policy "members read the channels they may see" on public.channels
  for select to authenticated
  using (server_id in (select private.my_server_ids()));
create policy "channel managers create channels" on public.channels
  for insert to authenticated
  with check (private.is_channel_manager(server_id) and created_by = (select auth.uid()));
create policy "channel managers change channels" on public.channels
  for update to authenticated
  using (private.is_channel_manager(server_id))
  with check (private.is_channel_manager(server_id));
create policy "owners delete channels" on public.channels
  for delete to authenticated
  using (private.is_server_owner(server_id));

create policy "members read the messages of channels they may see" on public.messages
  for select to authenticated
  using (channel_id in (select private.visible_channel_ids()));
create policy "members write where they may send" on public.messages
  for insert to authenticated
  with check (author_id = (select auth.uid()) and private.can_send_channel(channel_id));
create policy "authors edit and delete their messages" on public.messages
  for update to authenticated
  using (author_id = (select auth.uid()) and channel_id in (select private.visible_channel_ids()))
  with check (author_id = (select auth.uid()));

create policy "the moderator reads reports" on public.reports
  for select to authenticated
  using ((select private.is_platform_admin()));
create policy "accounts send reports" on public.reports
  for insert to authenticated
  with check (reporter_id = (select auth.uid()) and (select private.is_active_account()));

create policy "the moderator reads replies" on public.report_replies
  for select to authenticated
  using ((select private.is_platform_admin()));

create policy "people read their notices" on public.notices
  for select to authenticated
  using (user_id = (select auth.uid()) and (select private.is_active_account()));
create policy "people mark their notices read" on public.notices
  for update to authenticated
  using (user_id = (select auth.uid()) and (select private.is_active_account()))
  with check (user_id = (select auth.uid()));

create policy "accounts read the feedback board" on public.feedback
  for select to authenticated
  using ((select private.is_active_account()));
create policy "accounts post feedback" on public.feedback
  for insert to authenticated
  with check (user_id = (select auth.uid()) and (select private.is_active_account()));
create policy "the moderator edits feedback" on public.feedback
  for update to authenticated
  using ((select private.is_platform_admin()))
  with check ((select private.is_platform_admin()));

create policy "people read their blocks" on public.blocks
  for select to authenticated
  using (blocker_id = (select auth.uid()) and (select private.is_active_account()));
create policy "people block others" on public.blocks
  for insert to authenticated
  with check (blocker_id = (select auth.uid()) and (select private.is_active_account()));
create policy "people lift their blocks" on public.blocks
  for delete to authenticated
  using (blocker_id = (select auth.uid()) and (select private.is_active_account()));

-- Privileges: only what the client uses, down to the columns it writes. ------------------------------

revoke all on public.profiles, public.servers, public.server_members, public.server_bans, public.channels,
  public.messages, public.reports, public.report_replies, public.notices, public.feedback, public.blocks
  from anon, authenticated;
grant all on public.profiles, public.servers, public.server_members, public.server_bans, public.channels,
  public.messages, public.reports, public.report_replies, public.notices, public.feedback, public.blocks
  to service_role;

grant select on public.profiles, public.servers, public.server_members, public.server_bans, public.channels,
  public.messages, public.reports, public.report_replies, public.notices, public.feedback, public.blocks
  to authenticated;
grant update (display_name, avatar_url) on public.profiles to authenticated;
grant update (name) on public.servers to authenticated;
grant insert (server_id, name, position, created_by), update (name, position), delete on public.channels
  to authenticated;
grant insert (channel_id, author_id, content), update (content, deleted_at) on public.messages to authenticated;
grant insert (reporter_id, target_user_id, target_message_id, server_id, reason) on public.reports
  to authenticated;
grant update (read_at) on public.notices to authenticated;
grant insert (user_id, category, message), update (message) on public.feedback to authenticated;
grant insert (blocker_id, blocked_id), delete on public.blocks to authenticated;

revoke execute on function
  public.create_server(text), public.join_server(text), public.leave_server(uuid), public.delete_server(uuid),
  public.regenerate_invite(uuid), public.ban_member(uuid, uuid, text), public.unban_member(uuid, uuid),
  public.update_report(uuid, text, text), public.reply_to_report(uuid, text), public.platform_ban(uuid, text)
  from public, anon;
grant execute on function
  public.create_server(text), public.join_server(text), public.leave_server(uuid), public.delete_server(uuid),
  public.regenerate_invite(uuid), public.ban_member(uuid, uuid, text), public.unban_member(uuid, uuid),
  public.update_report(uuid, text, text), public.reply_to_report(uuid, text), public.platform_ban(uuid, text)
  to authenticated, service_role;

-- Storage: avatars are public; each person uploads into a folder named after their account. ---------

insert into storage.buckets (id, name, public, file_size_limit, allowed_mime_types)
values ('avatars', 'avatars', true, 1048576, array['image/jpeg'])
on conflict (id) do nothing;

create policy "tavrel: avatars are public" on storage.objects
  for select to anon, authenticated
  using (bucket_id = 'avatars');
create policy "tavrel: people upload their own avatars" on storage.objects
  for insert to authenticated
  with check (
    bucket_id = 'avatars'
    and array_length(storage.foldername(name), 1) = 1
    and (storage.foldername(name))[1] = (select auth.uid())::text
    and (select private.is_active_account()));

-- Realtime ----------------------------------------------------------------------------------------------

-- Private rooms: receiving is a select, sending or announcing presence an insert.
create policy "tavrel: members receive in their servers' rooms" on realtime.messages
  for select to authenticated
  using (
    realtime.messages.extension in ('broadcast', 'presence')
    and private.can_use_realtime_topic((select realtime.topic())));
create policy "tavrel: members send in their servers' rooms" on realtime.messages
  for insert to authenticated
  with check (
    realtime.messages.extension in ('broadcast', 'presence')
    and private.can_use_realtime_topic((select realtime.topic())));

-- Row changes the client listens to; each subscriber sees only the rows it may read.
alter publication supabase_realtime add table public.channels, public.server_members, public.server_bans,
  public.messages;

notify pgrst, 'reload schema';
