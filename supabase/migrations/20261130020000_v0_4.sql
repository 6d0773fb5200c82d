-- TavrelChat database update for version 0.4: extra invites with lifetimes and use limits, roles that
-- manage channels or cannot be mentioned by everyone, mentions, and the feedback board's titles,
-- statuses, merging, votes and moderator notes.

create table public.server_invites (
  id uuid primary key default gen_random_uuid(),
  server_id uuid not null references public.servers (id) on delete cascade,
  -- The constraint's name carries "invite": a duplicate then reads as a collided invite code.
  code text not null constraint server_invites_code_key unique
    constraint server_invites_code_format check (code ~ '^[A-Z0-9]+$'),
  expires_at timestamptz,
  max_uses integer,
  use_count integer not null default 0,
  created_by uuid constraint server_invites_created_by_fkey references public.profiles (id) on delete set null,
  created_at timestamptz not null default now(),
  revoked_at timestamptz
);
create index server_invites_server_id_idx on public.server_invites (server_id, created_at desc);

alter table public.server_roles
  add column allow_mention boolean not null default true,
  add column can_manage_channels boolean not null default false;

alter table public.feedback
  add column title text constraint feedback_title_length check (private.text_length(title) <= 80),
  add column status text not null default 'open'
    constraint feedback_status_check check (status in ('open', 'planned', 'in_progress', 'done', 'declined')),
  add column merged_into uuid constraint feedback_merged_into_fkey references public.feedback (id) on delete set null,
  add constraint feedback_not_merged_into_itself check (merged_into <> id);

create table public.feedback_votes (
  feedback_id uuid not null references public.feedback (id) on delete cascade,
  user_id uuid not null constraint feedback_votes_user_id_fkey references public.profiles (id) on delete cascade,
  value smallint not null constraint feedback_votes_value_check check (value in (1, -1)),
  created_at timestamptz not null default now(),
  primary key (feedback_id, user_id)
);

create table public.feedback_notes (
  id uuid primary key default gen_random_uuid(),
  feedback_id uuid not null references public.feedback (id) on delete cascade,
  author_id uuid constraint feedback_notes_author_id_fkey references public.profiles (id) on delete set null,
  body text not null
    constraint feedback_notes_body_length check (private.text_length(body) between 1 and 2000),
  is_public boolean not null default false,
  created_at timestamptz not null default now()
);
create index feedback_notes_feedback_id_idx on public.feedback_notes (feedback_id, created_at);

create table public.mentions (
  id uuid primary key default gen_random_uuid(),
  message_id uuid not null references public.messages (id) on delete cascade,
  server_id uuid not null constraint mentions_server_id_fkey references public.servers (id) on delete cascade,
  channel_id uuid not null constraint mentions_channel_id_fkey references public.channels (id) on delete cascade,
  user_id uuid not null constraint mentions_user_id_fkey references public.profiles (id) on delete cascade,
  created_at timestamptz not null default now(),
  read_at timestamptz,
  constraint mentions_message_user_key unique (message_id, user_id)
);
create index mentions_unread_idx on public.mentions (user_id, channel_id) where read_at is null;

-- Who the caller is, continued ----------------------------------------------------------------------

-- Owners, and holders of a role that manages channels.
create or replace function private.is_channel_manager(sid uuid) returns boolean
language sql stable security definer set search_path = '' as $$
  select private.is_server_owner(sid) or exists (
    select 1
    from public.member_roles mr
    join public.server_roles r on r.id = mr.role_id
    join public.profiles p on p.id = mr.user_id
    where mr.server_id = sid and mr.user_id = auth.uid() and r.server_id = sid
      and r.can_manage_channels and p.banned_at is null)
$$;

create or replace function private.invite_code_taken(candidate text) returns boolean
language sql stable security definer set search_path = '' as $$
  select exists (select 1 from public.servers s where s.invite_code = candidate)
      or exists (select 1 from public.server_invites i where i.code = candidate)
$$;

-- Mentions ----------------------------------------------------------------------------------------------

-- Whether the text holds "@" and the trimmed name, ignoring case, not followed by an ASCII letter,
-- digit or underscore. Nothing is asked of the character before the "@".
create or replace function private.mentions_name(body text, name text) returns boolean
language plpgsql immutable parallel safe set search_path = '' as $$
declare
  needle text := '@' || lower(private.trim_space(coalesce(name, '')));
  haystack text := lower(coalesce(body, ''));
  start integer := 1;
  found_at integer;
  next_char text;
begin
  if needle = '@' then
    return false;
  end if;
  loop
    found_at := strpos(substr(haystack, start), needle);
    exit when found_at = 0;
    found_at := start + found_at - 1;
    next_char := substr(haystack, found_at + length(needle), 1);
    if next_char = '' or next_char !~ '^[A-Za-z0-9_]$' then
      return true;
    end if;
    start := found_at + 1;
  end loop;
  return false;
end
$$;

-- A new message mentions every other member who may see its channel and whose display name it names,
-- or who holds a role of the server that it names, when anyone may mention that role or the author
-- owns the server.
create or replace function private.messages_record_mentions() returns trigger
language plpgsql security definer set search_path = '' as $$
declare
  sid uuid;
  author_owns boolean;
begin
  if position('@' in new.content) = 0 then
    return null;
  end if;
  select c.server_id, s.owner_id = new.author_id into sid, author_owns
  from public.channels c join public.servers s on s.id = c.server_id
  where c.id = new.channel_id;
  insert into public.mentions (message_id, server_id, channel_id, user_id, created_at)
  select new.id, sid, new.channel_id, m.user_id, new.created_at
  from public.server_members m
  join public.profiles p on p.id = m.user_id
  where m.server_id = sid
    and m.user_id <> new.author_id
    and (private.mentions_name(new.content, p.display_name)
         or exists (
           select 1 from public.member_roles mr join public.server_roles r on r.id = mr.role_id
           where mr.user_id = m.user_id and mr.server_id = sid and r.server_id = sid
             and (r.allow_mention or author_owns)
             and private.mentions_name(new.content, r.name)))
    and private.channel_access_for(m.user_id, new.channel_id, false)
  on conflict (message_id, user_id) do nothing;
  return null;
end
$$;

create trigger messages_record_mentions
  after insert on public.messages
  for each row execute function private.messages_record_mentions();

-- As for roles: refusals in words of their own, before row-level security names the table.
create or replace function private.feedback_votes_before_write() returns trigger
language plpgsql set search_path = '' as $$
begin
  if private.is_api_caller() then
    if new.user_id is distinct from private.require_active() then
      raise exception 'permission denied: a vote is its voter''s own' using errcode = '42501';
    end if;
  end if;
  return new;
end
$$;

create trigger feedback_votes_before_write
  before insert or update on public.feedback_votes
  for each row execute function private.feedback_votes_before_write();

create or replace function private.feedback_notes_before_insert() returns trigger
language plpgsql set search_path = '' as $$
begin
  if private.is_api_caller()
     and (not private.is_platform_admin() or new.author_id is distinct from auth.uid()) then
    raise exception 'permission denied: only the TavrelChat moderator can do that' using errcode = '42501';
  end if;
  return new;
end
$$;

create trigger feedback_notes_before_insert
  before insert on public.feedback_notes
  for each row execute function private.feedback_notes_before_insert();

-- Procedures ------------------------------------------------------------------------------------------

-- An extra invite with the code wins over a server's own code; its refusals say what is wrong.
create or replace function public.join_server(invite text) returns uuid
language plpgsql volatile security definer set search_path = '' as $$
declare
  caller uuid := private.require_active();
  wanted text := private.normalize_invite_code(invite);
  invite_row uuid;
  joined uuid;
  expires timestamptz;
  limit_uses integer;
  used integer;
  revoked timestamptz;
begin
  select i.id, i.server_id, i.expires_at, i.max_uses, i.use_count, i.revoked_at
  into invite_row, joined, expires, limit_uses, used, revoked
  from public.server_invites i
  where i.code = wanted
  for update;
  if invite_row is not null then
    if revoked is not null then
      raise exception 'That invite was revoked.';
    end if;
    if expires is not null and expires <= now() then
      raise exception 'That invite has expired.';
    end if;
    if limit_uses is not null and used >= limit_uses then
      raise exception 'That invite has been used up.';
    end if;
  else
    select s.id into joined from public.servers s where s.invite_code = wanted;
    if joined is null then
      raise exception 'That invite code does not match a server.';
    end if;
  end if;
  if exists (select 1 from public.server_bans b where b.server_id = joined and b.user_id = caller) then
    raise exception 'You are banned from this server.';
  end if;
  if exists (select 1 from public.server_members m where m.server_id = joined and m.user_id = caller) then
    return joined;
  end if;
  insert into public.server_members (server_id, user_id) values (joined, caller);
  if invite_row is not null then
    update public.server_invites i set use_count = i.use_count + 1 where i.id = invite_row;
  end if;
  return joined;
end
$$;

-- The old code is kept as a revoked invite, so whoever tries it learns it was revoked.
create or replace function public.regenerate_invite(sid uuid) returns text
language plpgsql volatile security definer set search_path = '' as $$
declare
  caller uuid := private.require_owner(sid);
  old_code text;
  new_code text;
begin
  select s.invite_code into old_code from public.servers s where s.id = sid for update;
  new_code := private.unused_invite_code();
  update public.servers s set invite_code = new_code where s.id = sid;
  insert into public.server_invites (server_id, code, created_by, revoked_at)
  values (sid, old_code, caller, now())
  on conflict (code) do update set revoked_at = coalesce(public.server_invites.revoked_at, now());
  return new_code;
end
$$;

-- minutes null: never expires; uses null: unlimited.
create or replace function public.create_invite(sid uuid, minutes integer, uses integer) returns text
language plpgsql volatile security definer set search_path = '' as $$
declare
  caller uuid := private.require_owner(sid);
  new_code text := private.unused_invite_code();
begin
  insert into public.server_invites (server_id, code, expires_at, max_uses, created_by)
  values (
    sid,
    new_code,
    case when minutes is not null then now() + make_interval(mins => minutes) end,
    uses,
    caller);
  return new_code;
end
$$;

create or replace function public.revoke_invite(invite_id uuid) returns void
language plpgsql volatile security definer set search_path = '' as $$
declare
  sid uuid;
begin
  perform private.require_active();
  select i.server_id into sid from public.server_invites i where i.id = invite_id;
  if sid is null then
    raise exception 'That invite is already gone.';
  end if;
  perform private.require_owner(sid);
  update public.server_invites i set revoked_at = now() where i.id = invite_id;
end
$$;

create or replace function public.mark_channel_mentions_read(cid uuid) returns void
language plpgsql volatile security definer set search_path = '' as $$
declare
  caller uuid := private.require_active();
begin
  update public.mentions m set read_at = now()
  where m.user_id = caller and m.channel_id = cid and m.read_at is null;
end
$$;

-- Row-level security ----------------------------------------------------------------------------------

alter table public.server_invites enable row level security;
alter table public.feedback_votes enable row level security;
alter table public.feedback_notes enable row level security;
alter table public.mentions enable row level security;

create policy "owners read their servers' invites" on public.server_invites
  for select to authenticated
  using (private.is_server_owner(server_id));

-- Votes are counted on the board, so every account reads them; each changes only its own.
create policy "accounts read votes" on public.feedback_votes
  for select to authenticated
  using ((select private.is_active_account()));
create policy "accounts vote" on public.feedback_votes
  for insert to authenticated
  with check (user_id = (select auth.uid()) and (select private.is_active_account()));
create policy "accounts change their votes" on public.feedback_votes
  for update to authenticated
  using (user_id = (select auth.uid()) and (select private.is_active_account()))
  with check (user_id = (select auth.uid()));
create policy "accounts withdraw their votes" on public.feedback_votes
  for delete to authenticated
  using (user_id = (select auth.uid()) and (select private.is_active_account()));

create policy "accounts read public notes, the moderator all" on public.feedback_notes
  for select to authenticated
  using ((is_public and (select private.is_active_account())) or (select private.is_platform_admin()));
create policy "the moderator writes notes" on public.feedback_notes
  for insert to authenticated
  with check (author_id = (select auth.uid()) and (select private.is_platform_admin()));

create policy "people read their mentions" on public.mentions
  for select to authenticated
  using (user_id = (select auth.uid()) and (select private.is_active_account()));

revoke all on public.server_invites, public.feedback_votes, public.feedback_notes, public.mentions
  from anon, authenticated;
grant all on public.server_invites, public.feedback_votes, public.feedback_notes, public.mentions
  to service_role;
grant select on public.server_invites, public.feedback_votes, public.feedback_notes, public.mentions
  to authenticated;
-- An upsert that merges writes every column it sends, the key included.
grant insert (feedback_id, user_id, value), update (feedback_id, user_id, value), delete
  on public.feedback_votes to authenticated;
grant insert (feedback_id, author_id, body, is_public) on public.feedback_notes to authenticated;
grant insert (allow_mention, can_manage_channels), update (allow_mention, can_manage_channels)
  on public.server_roles to authenticated;
grant insert (title), update (title, status, merged_into) on public.feedback to authenticated;

revoke execute on function
  public.create_invite(uuid, integer, integer), public.revoke_invite(uuid), public.mark_channel_mentions_read(uuid)
  from public, anon;
grant execute on function
  public.create_invite(uuid, integer, integer), public.revoke_invite(uuid), public.mark_channel_mentions_read(uuid)
  to authenticated, service_role;

alter publication supabase_realtime add table public.mentions;

notify pgrst, 'reload schema';
