-- TavrelChat database update 0.4.1: a channel manager reorders only the channels they can see.
-- It changes no table, column or procedure signature, so a client works with or without it.

-- The listed channels the caller can see take positions 0, 1, 2 … by their place in the list; ids of
-- other servers and of channels hidden from the caller are skipped and those channels keep their
-- positions.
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
  where c.id = listed.id and c.server_id = sid
    and c.id in (select private.visible_channel_ids());
end
$$;

notify pgrst, 'reload schema';
