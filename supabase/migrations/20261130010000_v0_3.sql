-- TavrelChat database update for version 0.3: custom roles and who holds them, per-channel access
-- rules, voice moderation (server mutes, move and disconnect commands) and channel reordering.

create table public.server_roles (
  id uuid primary key default gen_random_uuid(),
  server_id uuid not null references public.servers (id) on delete cascade,
  name text not null
    constraint server_roles_name_length check (private.text_length(name) between 1 and 32),
  color text not null constraint server_roles_color_format check (color ~ '^#[0-9A-Fa-f]{6}$'),
  position integer not null default 0,
  can_manage_voice boolean not null default false,
  created_at timestamptz not null default now()
);
create index server_roles_server_id_idx on public.server_roles (server_id, position desc);

create table public.member_roles (
  server_id uuid not null,
  user_id uuid not null,
  role_id uuid not null references public.server_roles (id) on delete cascade,
  created_at timestamptz not null default now(),
  primary key (user_id, role_id),
  -- A person's roles in a server end with their membership.
  constraint member_roles_membership_fkey foreign key (server_id, user_id)
    references public.server_members (server_id, user_id) on delete cascade
);
create index member_roles_server_id_idx on public.member_roles (server_id);
create index member_roles_role_id_idx on public.member_roles (role_id);

create table public.channel_access (
  id uuid primary key default gen_random_uuid(),
  channel_id uuid constraint channel_access_channel_id_fkey references public.channels (id) on delete cascade,
  category_id uuid constraint channel_access_category_id_fkey
    references public.channel_categories (id) on delete cascade,
  -- No role: the rule is for everyone.
  role_id uuid constraint channel_access_role_id_fkey references public.server_roles (id) on delete cascade,
  can_view boolean not null default true,
  can_send boolean not null default true,
  created_at timestamptz not null default now(),
  constraint channel_access_one_target check ((channel_id is null) <> (category_id is null))
);
create index channel_access_channel_id_idx on public.channel_access (channel_id);
create index channel_access_category_id_idx on public.channel_access (category_id);

create table public.voice_mutes (
  server_id uuid not null references public.servers (id) on delete cascade,
  user_id uuid not null constraint voice_mutes_user_id_fkey references public.profiles (id) on delete cascade,
  created_by uuid constraint voice_mutes_created_by_fkey references public.profiles (id) on delete set null,
  created_at timestamptz not null default now(),
  primary key (server_id, user_id)
);
create index voice_mutes_user_id_idx on public.voice_mutes (user_id);

create table public.voice_commands (
  id uuid primary key default gen_random_uuid(),
  server_id uuid not null references public.servers (id) on delete cascade,
  target_id uuid not null constraint voice_commands_target_id_fkey references public.profiles (id) on delete cascade,
  action text not null constraint voice_commands_action_check check (action in ('move', 'disconnect')),
  to_channel_id uuid constraint voice_commands_to_channel_id_fkey references public.channels (id) on delete set null,
  created_by uuid constraint voice_commands_created_by_fkey references public.profiles (id) on delete set null,
  created_at timestamptz not null default now()
);
create index voice_commands_target_id_idx on public.voice_commands (target_id, created_at);

-- Who the caller is, continued ----------------------------------------------------------------------

create or replace function private.is_voice_manager(sid uuid) returns boolean
language sql stable security definer set search_path = '' as $$
  select private.is_server_owner(sid) or exists (
    select 1
    from public.member_roles mr
    join public.server_roles r on r.id = mr.role_id
    join public.profiles p on p.id = mr.user_id
    where mr.server_id = sid and mr.user_id = auth.uid() and r.server_id = sid
      and r.can_manage_voice and p.banned_at is null)
$$;

-- Access rules: with no rule on a channel or its category everyone in the server sees it and sends;
-- a rule on the channel wins over one on its category; a person may do what any rule for everyone
-- or for one of their roles allows (sending needs viewing too). The owner always may.
create or replace function private.channel_rules_allow(uid uuid, sid uuid, cid uuid, category uuid,
                                                       want_send boolean) returns boolean
language plpgsql stable security definer set search_path = '' as $$
begin
  if not exists (
    select 1 from public.server_members m join public.profiles p on p.id = m.user_id
    where m.server_id = sid and m.user_id = uid and p.banned_at is null) then
    return false;
  end if;
  if exists (select 1 from public.servers s where s.id = sid and s.owner_id = uid) then
    return true;
  end if;
  if exists (select 1 from public.channel_access a where a.channel_id = cid) then
    return exists (
      select 1 from public.channel_access a
      where a.channel_id = cid and a.can_view and (not want_send or a.can_send)
        and (a.role_id is null
             or exists (select 1 from public.member_roles mr where mr.role_id = a.role_id and mr.user_id = uid)));
  end if;
  if category is not null and exists (select 1 from public.channel_access a where a.category_id = category) then
    return exists (
      select 1 from public.channel_access a
      where a.category_id = category and a.can_view and (not want_send or a.can_send)
        and (a.role_id is null
             or exists (select 1 from public.member_roles mr where mr.role_id = a.role_id and mr.user_id = uid)));
  end if;
  return true;
end
$$;
revoke execute on function private.channel_rules_allow(uuid, uuid, uuid, uuid, boolean) from public;

create or replace function private.channel_access_for(uid uuid, cid uuid, want_send boolean) returns boolean
language plpgsql stable security definer set search_path = '' as $$
declare
  target record;
begin
  select c.server_id, c.category_id, c.kind into target from public.channels c where c.id = cid;
  if not found or (want_send and target.kind = 'voice') then
    return false;
  end if;
  return private.channel_rules_allow(uid, target.server_id, cid, target.category_id, want_send);
end
$$;
revoke execute on function private.channel_access_for(uuid, uuid, boolean) from public;

-- The same rules, for every channel of the caller's servers at once.
create or replace function private.visible_channel_ids() returns setof uuid
language sql stable security definer set search_path = '' as $$
  with mine as (
    select m.server_id, s.owner_id = m.user_id as owns
    from public.server_members m
    join public.servers s on s.id = m.server_id
    join public.profiles p on p.id = m.user_id
    where m.user_id = auth.uid() and p.banned_at is null),
  my_roles as (
    select mr.role_id from public.member_roles mr where mr.user_id = auth.uid())
  select c.id
  from public.channels c join mine on mine.server_id = c.server_id
  where mine.owns
     or case
          when exists (select 1 from public.channel_access a where a.channel_id = c.id) then
            exists (
              select 1 from public.channel_access a
              where a.channel_id = c.id and a.can_view
                and (a.role_id is null or a.role_id in (select role_id from my_roles)))
          when c.category_id is not null
               and exists (select 1 from public.channel_access a where a.category_id = c.category_id) then
            exists (
              select 1 from public.channel_access a
              where a.category_id = c.category_id and a.can_view
                and (a.role_id is null or a.role_id in (select role_id from my_roles)))
          else true
        end
$$;

-- For the channels table's own policy: decided from the row's columns, so that a channel just
-- inserted can be read back in the same statement.
create or replace function private.can_view_channel_row(sid uuid, cid uuid, category uuid) returns boolean
language sql stable security definer set search_path = '' as $$
  select auth.uid() is not null and private.channel_rules_allow(auth.uid(), sid, cid, category, false)
$$;

-- The server an access rule belongs to, through its channel or category.
create or replace function private.access_rule_server(cid uuid, category uuid) returns uuid
language sql stable security definer set search_path = '' as $$
  select coalesce(
    (select c.server_id from public.channels c where c.id = cid),
    (select k.server_id from public.channel_categories k where k.id = category))
$$;

-- Triggers --------------------------------------------------------------------------------------------
-- Writes through the API meet these before row-level security does: its refusals name the table, and
-- a client reads a table name in an error as a sign of a missing database update. These refuse in
-- words of their own instead.

-- Whether the statement comes from the API (a signed-in or anonymous caller) rather than from the
-- service itself or an administrator.
create or replace function private.is_api_caller() returns boolean
language sql stable set search_path = '' as $$
  select coalesce(auth.jwt() ->> 'role' in ('authenticated', 'anon'), false)
$$;

create or replace function private.server_roles_before_insert() returns trigger
language plpgsql set search_path = '' as $$
begin
  if private.is_api_caller() and not private.is_server_owner(new.server_id) then
    raise exception 'permission denied: only the server owner can do that' using errcode = '42501';
  end if;
  return new;
end
$$;

create trigger server_roles_before_insert
  before insert on public.server_roles
  for each row execute function private.server_roles_before_insert();

-- Giving a role someone holds already changes nothing; a role is given only within its own server,
-- to one of its members.
create or replace function private.member_roles_before_insert() returns trigger
language plpgsql security definer set search_path = '' as $$
begin
  if private.is_api_caller() and not private.is_server_owner(new.server_id) then
    raise exception 'permission denied: only the server owner can do that' using errcode = '42501';
  end if;
  if not exists (select 1 from public.server_roles r where r.id = new.role_id and r.server_id = new.server_id) then
    raise exception 'That role is gone.';
  end if;
  if not exists (select 1 from public.server_members m where m.server_id = new.server_id and m.user_id = new.user_id) then
    raise exception 'That person is not in this server.';
  end if;
  if exists (select 1 from public.member_roles mr where mr.user_id = new.user_id and mr.role_id = new.role_id) then
    return null;
  end if;
  return new;
end
$$;

create trigger member_roles_before_insert
  before insert on public.member_roles
  for each row execute function private.member_roles_before_insert();

-- A rule is for a channel or category that exists, and names a role of the same server.
create or replace function private.channel_access_before_write() returns trigger
language plpgsql security definer set search_path = '' as $$
declare
  sid uuid := private.access_rule_server(new.channel_id, new.category_id);
begin
  if sid is null then
    raise exception 'That channel is gone.';
  end if;
  if private.is_api_caller() and not private.is_server_owner(sid) then
    raise exception 'permission denied: only the server owner can do that' using errcode = '42501';
  end if;
  if new.role_id is not null
     and not exists (select 1 from public.server_roles r where r.id = new.role_id and r.server_id = sid) then
    raise exception 'That role is gone.';
  end if;
  return new;
end
$$;

create trigger channel_access_before_write
  before insert or update on public.channel_access
  for each row execute function private.channel_access_before_write();

-- Procedures ------------------------------------------------------------------------------------------

-- The listed channels take positions 0, 1, 2 … in list order; ids of other servers are skipped.
create or replace function public.reorder_channels(sid uuid, ids uuid[]) returns void
language plpgsql volatile security definer set search_path = '' as $$
begin
  perform private.require_active();
  if not private.is_channel_manager(sid) then
    raise exception 'permission denied: you cannot manage channels in this server' using errcode = '42501';
  end if;
  update public.channels c
  set position = listed.ordinality - 1
  from unnest(coalesce(ids, '{}'::uuid[])) with ordinality as listed (id, ordinality)
  where c.id = listed.id and c.server_id = sid;
end
$$;

create or replace function public.reorder_categories(sid uuid, ids uuid[]) returns void
language plpgsql volatile security definer set search_path = '' as $$
begin
  perform private.require_active();
  if not private.is_channel_manager(sid) then
    raise exception 'permission denied: you cannot manage channels in this server' using errcode = '42501';
  end if;
  update public.channel_categories k
  set position = listed.ordinality - 1
  from unnest(coalesce(ids, '{}'::uuid[])) with ordinality as listed (id, ordinality)
  where k.id = listed.id and k.server_id = sid;
end
$$;

create or replace function public.server_mute(sid uuid, target uuid, should_mute boolean) returns void
language plpgsql volatile security definer set search_path = '' as $$
declare
  caller uuid := private.require_active();
begin
  if not private.is_voice_manager(sid) then
    raise exception 'permission denied: you cannot manage voice in this server' using errcode = '42501';
  end if;
  if coalesce(should_mute, false) then
    if not exists (select 1 from public.server_members m where m.server_id = sid and m.user_id = target) then
      raise exception 'That person is not in this server.';
    end if;
    insert into public.voice_mutes (server_id, user_id, created_by) values (sid, target, caller)
    on conflict (server_id, user_id) do nothing;
  else
    delete from public.voice_mutes v where v.server_id = sid and v.user_id = target;
  end if;
end
$$;

create or replace function public.voice_command(sid uuid, target uuid, command text, destination uuid) returns void
language plpgsql volatile security definer set search_path = '' as $$
declare
  caller uuid := private.require_active();
  moved_to uuid;
begin
  if not private.is_voice_manager(sid) then
    raise exception 'permission denied: you cannot manage voice in this server' using errcode = '42501';
  end if;
  if command is null or command not in ('move', 'disconnect') then
    raise exception 'Choose move or disconnect.';
  end if;
  if not exists (select 1 from public.server_members m where m.server_id = sid and m.user_id = target) then
    raise exception 'That person is not in this server.';
  end if;
  if command = 'move' then
    select c.id into moved_to from public.channels c
    where c.id = destination and c.server_id = sid and c.kind = 'voice';
    if moved_to is null then
      raise exception 'That channel is gone.';
    end if;
  end if;
  -- Commands matter only at the moment they arrive; old ones are cleared as new ones come.
  delete from public.voice_commands v where v.target_id = target and v.created_at < now() - interval '1 hour';
  insert into public.voice_commands (server_id, target_id, action, to_channel_id, created_by)
  values (sid, target, command, moved_to, caller);
end
$$;

-- Row-level security ----------------------------------------------------------------------------------

alter table public.server_roles enable row level security;
alter table public.member_roles enable row level security;
alter table public.channel_access enable row level security;
alter table public.voice_mutes enable row level security;
alter table public.voice_commands enable row level security;

drop policy "members read the channels they may see" on public.channels;
create policy "members read the channels they may see" on public.channels
  for select to authenticated
  using (private.can_view_channel_row(server_id, id, category_id));

create policy "members read their servers' roles" on public.server_roles
  for select to authenticated
  using (server_id in (select private.my_server_ids()));
create policy "owners create roles" on public.server_roles
  for insert to authenticated
  with check (private.is_server_owner(server_id));
create policy "owners change roles" on public.server_roles
  for update to authenticated
  using (private.is_server_owner(server_id))
  with check (private.is_server_owner(server_id));
create policy "owners delete roles" on public.server_roles
  for delete to authenticated
  using (private.is_server_owner(server_id));

create policy "members read who holds which role" on public.member_roles
  for select to authenticated
  using (server_id in (select private.my_server_ids()));
create policy "owners give roles" on public.member_roles
  for insert to authenticated
  with check (private.is_server_owner(server_id));
create policy "owners take roles" on public.member_roles
  for delete to authenticated
  using (private.is_server_owner(server_id));

create policy "owners read access rules" on public.channel_access
  for select to authenticated
  using (private.is_server_owner(private.access_rule_server(channel_id, category_id)));
create policy "owners add access rules" on public.channel_access
  for insert to authenticated
  with check (private.is_server_owner(private.access_rule_server(channel_id, category_id)));
create policy "owners change access rules" on public.channel_access
  for update to authenticated
  using (private.is_server_owner(private.access_rule_server(channel_id, category_id)))
  with check (private.is_server_owner(private.access_rule_server(channel_id, category_id)));
create policy "owners remove access rules" on public.channel_access
  for delete to authenticated
  using (private.is_server_owner(private.access_rule_server(channel_id, category_id)));

create policy "members read their servers' voice mutes" on public.voice_mutes
  for select to authenticated
  using (server_id in (select private.my_server_ids()));

create policy "people read the voice commands sent to them" on public.voice_commands
  for select to authenticated
  using (target_id = (select auth.uid()) and (select private.is_active_account()));

revoke all on public.server_roles, public.member_roles, public.channel_access, public.voice_mutes,
  public.voice_commands from anon, authenticated;
grant all on public.server_roles, public.member_roles, public.channel_access, public.voice_mutes,
  public.voice_commands to service_role;
grant select on public.server_roles, public.member_roles, public.channel_access, public.voice_mutes,
  public.voice_commands to authenticated;
grant insert (server_id, name, color, position, can_manage_voice),
  update (name, color, position, can_manage_voice), delete on public.server_roles to authenticated;
grant insert (server_id, user_id, role_id), delete on public.member_roles to authenticated;
grant insert (channel_id, category_id, role_id, can_view, can_send),
  update (can_view, can_send), delete on public.channel_access to authenticated;

revoke execute on function
  public.reorder_channels(uuid, uuid[]), public.reorder_categories(uuid, uuid[]),
  public.server_mute(uuid, uuid, boolean), public.voice_command(uuid, uuid, text, uuid)
  from public, anon;
grant execute on function
  public.reorder_channels(uuid, uuid[]), public.reorder_categories(uuid, uuid[]),
  public.server_mute(uuid, uuid, boolean), public.voice_command(uuid, uuid, text, uuid)
  to authenticated, service_role;

alter publication supabase_realtime add table public.voice_mutes, public.voice_commands;

notify pgrst, 'reload schema';
