-- TavrelChat database update 0.4.2: cheaper row-level checks on messages, their files and profiles,
-- with the same answers. It changes no table, column or procedure signature, so a client works with
-- or without it.
--
-- The policies asked security-definer helpers, which the planner can neither inline nor plan ahead:
-- each query planned their bodies again and again. The same rules now live in views in schema
-- private. A view runs with its owner's rights (like the helpers, past the policies of the tables it
-- reads) but is planned as part of the query, so a prepared statement plans it once, and a policy can
-- ask it about one row's channel instead of listing every visible channel. The helpers answer from the
-- views, so each rule is written once.

-- Servers of which the caller is a member, while their account is not banned from the platform.
create view private.my_servers as
  select m.server_id
  from public.server_members m
  join public.profiles p on p.id = m.user_id
  where m.user_id = (select auth.uid()) and p.banned_at is null;

-- The channels the caller may see: in their servers, by the access rules (see channel_rules_allow).
create view private.visible_channels as
  with mine as (
    select m.server_id, s.owner_id = m.user_id as owns
    from public.server_members m
    join public.servers s on s.id = m.server_id
    join public.profiles p on p.id = m.user_id
    where m.user_id = (select auth.uid()) and p.banned_at is null),
  my_roles as (
    select mr.role_id from public.member_roles mr where mr.user_id = (select auth.uid()))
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
        end;

-- The caller, while signed in with a profile and not banned from the platform.
create view private.active_account as
  select p.id from public.profiles p where p.id = (select auth.uid()) and p.banned_at is null;

-- Each view answers only about the caller; the API does not reach schema private.
revoke all on private.my_servers, private.visible_channels, private.active_account from public;
grant select on private.my_servers, private.visible_channels, private.active_account
  to authenticated, service_role;

create or replace function private.my_server_ids() returns setof uuid
language sql stable security definer set search_path = '' as $$
  select v.server_id from private.my_servers v
$$;

create or replace function private.visible_channel_ids() returns setof uuid
language sql stable security definer set search_path = '' as $$
  select v.id from private.visible_channels v
$$;

create or replace function private.is_active_account() returns boolean
language sql stable security definer set search_path = '' as $$
  select exists (select 1 from private.active_account)
$$;

-- The roles of one person, for the rules above.
create index if not exists member_roles_user_id_idx on public.member_roles (user_id);

drop policy "signed-in accounts read profiles" on public.profiles;
create policy "signed-in accounts read profiles" on public.profiles
  for select to authenticated
  using (id = (select auth.uid()) or (select exists (select 1 from private.active_account)));

drop policy "members read the messages of channels they may see" on public.messages;
create policy "members read the messages of channels they may see" on public.messages
  for select to authenticated
  using (exists (select 1 from private.visible_channels v where v.id = messages.channel_id));

drop policy "authors edit and delete their messages" on public.messages;
create policy "authors edit and delete their messages" on public.messages
  for update to authenticated
  using (author_id = (select auth.uid())
         and exists (select 1 from private.visible_channels v where v.id = messages.channel_id))
  with check (author_id = (select auth.uid()));

drop policy "members read the files of channels they may see" on public.message_attachments;
create policy "members read the files of channels they may see" on public.message_attachments
  for select to authenticated
  using (exists (select 1 from private.visible_channels v where v.id = message_attachments.channel_id));

notify pgrst, 'reload schema';
