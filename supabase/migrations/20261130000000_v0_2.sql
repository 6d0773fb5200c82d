-- TavrelChat database update for version 0.2: channel categories, channel kinds (text, media, voice)
-- and files on messages, kept in the private "media" bucket.

create table public.channel_categories (
  id uuid primary key default gen_random_uuid(),
  server_id uuid not null references public.servers (id) on delete cascade,
  name text not null
    constraint channel_categories_name_length check (private.text_length(name) between 1 and 40),
  position integer not null default 0,
  created_at timestamptz not null default now(),
  -- Lets channels point at a category of their own server only.
  constraint channel_categories_id_server_id_key unique (id, server_id)
);
create index channel_categories_server_id_idx on public.channel_categories (server_id, position);
alter table public.channel_categories replica identity full;

alter table public.channels
  add column kind text not null default 'text'
    constraint channels_kind_check check (kind in ('text', 'media', 'voice')),
  add column category_id uuid;
-- Deleting a category leaves its channels outside any category.
alter table public.channels
  add constraint channels_category_id_fkey foreign key (category_id, server_id)
    references public.channel_categories (id, server_id) on delete set null (category_id);
create index channels_category_id_idx on public.channels (category_id);

create table public.message_attachments (
  id uuid primary key default gen_random_uuid(),
  message_id uuid not null references public.messages (id) on delete cascade,
  channel_id uuid not null constraint message_attachments_channel_id_fkey
    references public.channels (id) on delete cascade,
  uploader_id uuid not null constraint message_attachments_uploader_id_fkey
    references public.profiles (id) on delete cascade,
  storage_path text not null
    constraint message_attachments_storage_path_length check (private.text_length(storage_path) <= 1024),
  mime_type text not null
    constraint message_attachments_mime_type_length check (private.text_length(mime_type) <= 255),
  byte_size bigint not null default 0
    constraint message_attachments_byte_size_check check (byte_size between 0 and 52428800),
  spoiler boolean not null default false,
  created_at timestamptz not null default now()
);
create index message_attachments_message_id_idx on public.message_attachments (message_id);

-- Voice channels take no messages.
create or replace function private.channel_access_for(uid uuid, cid uuid, want_send boolean) returns boolean
language sql stable security definer set search_path = '' as $$
  select exists (
    select 1
    from public.channels c
    join public.server_members m on m.server_id = c.server_id and m.user_id = uid
    join public.profiles p on p.id = uid and p.banned_at is null
    where c.id = cid and (not want_send or c.kind <> 'voice'))
$$;
revoke execute on function private.channel_access_for(uuid, uuid, boolean) from public;

-- Files go with the author's own message, in that message's channel, from that channel's folder of
-- the media bucket; the channel's kind decides which files it takes.
create or replace function private.message_attachments_before_insert() returns trigger
language plpgsql security definer set search_path = '' as $$
declare
  target record;
  folder text;
begin
  select m.channel_id, m.deleted_at, c.server_id, c.kind into target
  from public.messages m join public.channels c on c.id = m.channel_id
  where m.id = new.message_id;
  if not found or target.deleted_at is not null then
    raise exception 'That message is gone.';
  end if;
  if new.channel_id is distinct from target.channel_id then
    raise exception 'That file belongs to another channel.';
  end if;
  if target.kind = 'voice' then
    raise exception 'Voice channels use the voice button, not text.';
  end if;
  if target.kind <> 'media' and new.mime_type not like 'image/%' then
    raise exception 'Text channels can only take photos.';
  end if;
  if new.mime_type not like 'image/%' and new.mime_type not like 'video/%' then
    raise exception 'Choose a photo or a video.';
  end if;
  folder := target.server_id::text || '/' || target.channel_id::text || '/' || new.uploader_id::text || '/';
  if left(new.storage_path, length(folder)) <> folder or position('/' in substr(new.storage_path, length(folder) + 1)) > 0 then
    raise exception 'That file was not uploaded to this channel.';
  end if;
  new.spoiler := coalesce(new.spoiler, false) and new.mime_type like 'image/%';
  new.created_at := now();
  return new;
end
$$;

create trigger message_attachments_before_insert
  before insert on public.message_attachments
  for each row execute function private.message_attachments_before_insert();

-- Media objects live at {server id}/{channel id}/{account id}/{file}; this gives the channel when
-- the path has that shape and the channel belongs to that server, else null.
create or replace function private.media_channel(object_name text) returns uuid
language plpgsql stable security definer set search_path = '' as $$
declare
  parts text[] := string_to_array(object_name, '/');
  cid uuid;
begin
  if coalesce(array_length(parts, 1), 0) <> 4 or parts[4] = '' then
    return null;
  end if;
  select c.id into cid from public.channels c
  where c.id = private.try_uuid(parts[2]) and c.server_id = private.try_uuid(parts[1]);
  return cid;
end
$$;

create or replace function private.can_read_media(object_name text) returns boolean
language sql stable security definer set search_path = '' as $$
  select coalesce(private.can_view_channel(private.media_channel(object_name)), false)
$$;

create or replace function private.can_write_media(object_name text) returns boolean
language sql stable security definer set search_path = '' as $$
  select (string_to_array(object_name, '/'))[3] = auth.uid()::text
    and coalesce(private.can_send_channel(private.media_channel(object_name)), false)
$$;

alter table public.channel_categories enable row level security;
alter table public.message_attachments enable row level security;

create policy "members read their servers' categories" on public.channel_categories
  for select to authenticated
  using (server_id in (select private.my_server_ids()));
create policy "owners create categories" on public.channel_categories
  for insert to authenticated
  with check (private.is_server_owner(server_id));
create policy "owners change categories" on public.channel_categories
  for update to authenticated
  using (private.is_server_owner(server_id))
  with check (private.is_server_owner(server_id));
create policy "owners delete categories" on public.channel_categories
  for delete to authenticated
  using (private.is_server_owner(server_id));

create policy "members read the files of channels they may see" on public.message_attachments
  for select to authenticated
  using (channel_id in (select private.visible_channel_ids()));
create policy "authors add files to their messages" on public.message_attachments
  for insert to authenticated
  with check (
    uploader_id = (select auth.uid())
    and private.can_send_channel(channel_id)
    and exists (select 1 from public.messages m where m.id = message_attachments.message_id and m.author_id = (select auth.uid())));

revoke all on public.channel_categories, public.message_attachments from anon, authenticated;
grant all on public.channel_categories, public.message_attachments to service_role;
grant select, insert (server_id, name, position), update (name, position), delete
  on public.channel_categories to authenticated;
grant select, insert (message_id, channel_id, uploader_id, storage_path, mime_type, byte_size, spoiler)
  on public.message_attachments to authenticated;
grant insert (kind, category_id), update (category_id) on public.channels to authenticated;

-- Storage: media is private and read through signed addresses; members upload into their channel's
-- folder and read the folders of the channels they may see.
insert into storage.buckets (id, name, public, file_size_limit, allowed_mime_types)
values ('media', 'media', false, 52428800, array['image/*', 'video/*'])
on conflict (id) do nothing;

create policy "tavrel: members read their channels' media" on storage.objects
  for select to authenticated
  using (bucket_id = 'media' and private.can_read_media(name));
create policy "tavrel: members upload media where they may send" on storage.objects
  for insert to authenticated
  with check (bucket_id = 'media' and private.can_write_media(name));

alter publication supabase_realtime add table public.channel_categories;

notify pgrst, 'reload schema';
