// Drives tavrel-service with the official client library, as a hosted project would be driven.
// Runs inside with-stack.sh, which provides the service address and keys.
import { test, before, after } from 'node:test';
import assert from 'node:assert/strict';
import { randomUUID } from 'node:crypto';
import WebSocket from 'ws';
import { createClient } from '@supabase/supabase-js';

const url = process.env.TAVREL_TEST_URL;
const anonKey = process.env.TAVREL_TEST_ANON_KEY;
assert.ok(url && anonKey, 'run through with-stack.sh');
if (process.env.TAVREL_STACK_TLS === '1') assert.match(url, /^https:\/\//);

const clients = [];
function newClient() {
  // Each client keeps its own session: a shared storage key would let one client's sign-out reach the
  // others through the library's cross-tab channel.
  const client = createClient(url, anonKey, {
    auth: { persistSession: false, autoRefreshToken: false, detectSessionInUrl: false, storageKey: randomUUID() },
    realtime: { vsn: '1.0.0', transport: WebSocket, heartbeatIntervalMs: 5000 },
  });
  clients.push(client);
  return client;
}

function serviceClient() {
  return createClient(url, process.env.TAVREL_TEST_SERVICE_KEY, {
    auth: { persistSession: false, autoRefreshToken: false, detectSessionInUrl: false },
    realtime: { vsn: '1.0.0', transport: WebSocket },
  });
}

async function signUp(name) {
  const client = newClient();
  const email = `${name}-${randomUUID().slice(0, 8)}@example.com`;
  const { data, error } = await client.auth.signUp({
    email, password: 'correct horse',
    options: { data: { display_name: name, age_confirmed: 'true', rules_accepted: 'true' } },
  });
  assert.equal(error, null);
  assert.ok(data.session, 'with confirmation off, sign-up answers a session');
  return { client, email, id: data.user.id, session: data.session };
}

async function until(check, what, ms = 8000) {
  const start = Date.now();
  while (Date.now() - start < ms) {
    if (check()) return;
    await new Promise((r) => setTimeout(r, 25));
  }
  assert.fail(`timed out waiting for ${what}`);
}

function subscribed(channel) {
  return new Promise((resolve, reject) => {
    channel.subscribe((status, err) => {
      if (status === 'SUBSCRIBED') resolve(channel);
      else if (status === 'CHANNEL_ERROR' || status === 'TIMED_OUT') reject(err ?? new Error(status));
    });
  });
}

function must({ data, error }) {
  assert.equal(error, null, error?.message);
  return data;
}

let owner, member, outsider, serverId, channelId, otherChannelId;

before(async () => {
  owner = await signUp('owner');
  member = await signUp('member');
  outsider = await signUp('outsider');
  serverId = must(await owner.client.rpc('create_server', { server_name: 'Conformance' }));
  const server = must(await owner.client.from('servers').select('*').eq('id', serverId).single());
  must(await member.client.rpc('join_server', { invite: server.invite_code }));
  const made = must(await owner.client.from('channels')
    .insert([{ server_id: serverId, name: 'general', position: 0, created_by: owner.id, kind: 'text', category_id: null },
             { server_id: serverId, name: 'other', position: 1, created_by: owner.id, kind: 'media', category_id: null }])
    .select('id, name'));
  channelId = made.find((c) => c.name === 'general').id;
  otherChannelId = made.find((c) => c.name === 'other').id;
});

after(async () => {
  for (const c of clients) await c.removeAllChannels();
});

test('auth: sign-in, refresh rotates the token, sign-out ends every session', { timeout: 30000 }, async () => {
  const { email, id } = await signUp('auth');
  const a = newClient();
  const b = newClient();
  const first = must(await a.auth.signInWithPassword({ email, password: 'correct horse' }));
  const second = must(await b.auth.signInWithPassword({ email, password: 'correct horse' }));
  assert.equal(first.user.id, id);
  assert.equal(first.user.email, email);
  assert.equal(first.user.user_metadata.display_name, 'auth');

  const wrong = await newClient().auth.signInWithPassword({ email, password: 'wrong horse' });
  assert.equal(wrong.error.code, 'invalid_credentials');
  assert.equal(wrong.error.message, 'Invalid login credentials');

  const refreshed = must(await a.auth.refreshSession());
  assert.notEqual(refreshed.session.refresh_token, first.session.refresh_token);
  assert.equal(must(await a.auth.getUser()).user.id, id);
  // A used refresh token presented again means it leaked: the whole session ends (the library reads
  // the service's session_not_found as a missing session).
  const reused = await newClient().auth.refreshSession({ refresh_token: first.session.refresh_token });
  assert.equal(reused.error.code, 'refresh_token_already_used');
  assert.equal((await a.auth.getUser(refreshed.session.access_token)).error.name, 'AuthSessionMissingError');

  // Signing out ends every session of the account, the other client's too.
  assert.equal(must(await b.auth.getUser()).user.id, id);
  const c = newClient();
  must(await c.auth.signInWithPassword({ email, password: 'correct horse' }));
  must(await c.auth.signOut());
  assert.equal((await b.auth.getUser(second.session.access_token)).error.name, 'AuthSessionMissingError');
  const again = await newClient().auth.refreshSession({ refresh_token: second.session.refresh_token });
  assert.equal(again.error.code, 'refresh_token_not_found');
});

test('auth: a taken address is refused and the profile comes from the metadata', { timeout: 30000 }, async () => {
  const taken = await newClient().auth.signUp({ email: member.email.toUpperCase(), password: 'another one' });
  assert.equal(taken.error.code, 'user_already_exists');
  const profile = must(await member.client.from('profiles').select('*').eq('id', member.id).maybeSingle());
  assert.equal(profile.display_name, 'member');
  assert.equal(must(await member.client.from('profiles').select('*').eq('id', randomUUID()).maybeSingle()), null);
});

test('rest: select forms with embeds through named foreign keys', { timeout: 30000 }, async () => {
  const servers = must(await member.client.from('server_members')
    .select('joined_at, server:servers(id, name, owner_id, invite_code, created_at)').eq('user_id', member.id));
  assert.deepEqual(servers.map((r) => r.server.name), ['Conformance']);

  const members = must(await owner.client.from('server_members')
    .select('server_id, user_id, role, joined_at, profile:profiles!server_members_user_id_fkey(*)')
    .eq('server_id', serverId));
  assert.deepEqual(members.map((m) => m.profile.display_name).sort(), ['member', 'owner']);
  assert.equal(members.find((m) => m.user_id === owner.id).role, 'owner');

  const channels = must(await member.client.from('channels').select('*').eq('server_id', serverId)
    .in('name', ['other', 'general']).order('position', { ascending: false }).order('name', { ascending: true }));
  assert.deepEqual(channels.map((c) => c.name), ['other', 'general']);
  const some = must(await member.client.from('channels').select('id').in('id', [channelId, randomUUID()]));
  assert.deepEqual(some, [{ id: channelId }]);
  assert.deepEqual(must(await outsider.client.from('channels').select('id').eq('server_id', serverId)), []);

  for (const text of ['first', 'second', 'third']) {
    must(await member.client.from('messages').insert({ channel_id: channelId, author_id: member.id, content: text }));
  }
  const full = 'id, channel_id, author_id, content, created_at, edited_at, deleted_at, '
    + 'author:profiles!messages_author_id_fkey(id, display_name, avatar_url), '
    + 'attachments:message_attachments(id, storage_path, mime_type, byte_size, spoiler)';
  const page = must(await owner.client.from('messages').select(full).eq('channel_id', channelId)
    .is('deleted_at', null).order('created_at', { ascending: false }).limit(2));
  assert.deepEqual(page.map((m) => m.content), ['third', 'second']);
  assert.deepEqual(page[0].author, { id: member.id, display_name: 'member', avatar_url: null });
  assert.deepEqual(page[0].attachments, []);
  const older = must(await owner.client.from('messages').select(full).eq('channel_id', channelId)
    .is('deleted_at', null).lt('created_at', page[1].created_at).order('created_at', { ascending: false }).limit(40));
  assert.deepEqual(older.map((m) => m.content), ['first']);

  const one = must(await owner.client.from('servers').select('*').eq('id', serverId).single());
  assert.equal(one.name, 'Conformance');
  const none = await outsider.client.from('servers').select('*').eq('id', serverId).single();
  assert.equal(none.error.code, 'PGRST116');
});

test('rest: insert, update, delete and upsert answer the written rows', { timeout: 30000 }, async () => {
  const sent = must(await member.client.from('messages')
    .insert({ channel_id: channelId, author_id: member.id, content: 'to edit' }).select('id').single());
  const edited = must(await member.client.from('messages').update({ content: 'edited' }).eq('id', sent.id)
    .select('id, content, edited_at').single());
  assert.equal(edited.content, 'edited');
  assert.ok(edited.edited_at, 'the database stamps edited_at');
  const foreign = await owner.client.from('messages').update({ content: 'hijack' }).eq('id', sent.id).select('id').single();
  assert.equal(foreign.error.code, 'PGRST116', 'rows the caller may not change are not changed');

  const deleted = must(await member.client.from('messages').update({ deleted_at: new Date().toISOString(), content: '' })
    .eq('id', sent.id).select('id, deleted_at').single());
  assert.ok(deleted.deleted_at);

  const item = must(await member.client.from('feedback')
    .insert({ user_id: member.id, category: 'idea', message: 'A conformance idea', title: null }).select('id').single());
  for (const value of [1, -1]) {
    must(await member.client.from('feedback_votes')
      .upsert({ feedback_id: item.id, user_id: member.id, value }, { onConflict: 'feedback_id,user_id' }).select());
  }
  const votes = must(await member.client.from('feedback_votes').select('feedback_id, user_id, value').eq('feedback_id', item.id));
  assert.deepEqual(votes, [{ feedback_id: item.id, user_id: member.id, value: -1 }]);

  must(await member.client.from('blocks').insert([{ blocker_id: member.id, blocked_id: outsider.id }]));
  const again = await member.client.from('blocks').insert({ blocker_id: member.id, blocked_id: outsider.id });
  assert.equal(again.error.code, '23505');
  const lifted = must(await member.client.from('blocks').delete().eq('blocker_id', member.id)
    .eq('blocked_id', outsider.id).select('blocker_id, blocked_id'));
  assert.deepEqual(lifted, [{ blocker_id: member.id, blocked_id: outsider.id }]);
});

test('rest: inserts of one shape write the columns each body carries', { timeout: 30000 }, async () => {
  // The same request again with another key in its body: each writes its own columns.
  const first = must(await member.client.from('feedback')
    .insert({ user_id: member.id, message: 'first of a shape' }).select('category, message').single());
  assert.deepEqual(first, { category: 'other', message: 'first of a shape' });
  const second = must(await member.client.from('feedback')
    .insert({ user_id: member.id, message: 'second of a shape', category: 'bug' }).select('category, message').single());
  assert.deepEqual(second, { category: 'bug', message: 'second of a shape' });
  // With missing=default each row's own keys count: a key left out takes the column default.
  const rows = [{ user_id: member.id, message: 'grouped without' }, { user_id: member.id, message: 'grouped with', category: 'idea' }];
  for (const batch of [rows, [...rows].reverse(), rows]) {
    const written = must(await member.client.from('feedback').insert(batch, { defaultToNull: false }).select('category, message'));
    assert.deepEqual(written.map((r) => `${r.message}:${r.category}`).sort(), ['grouped with:idea', 'grouped without:other']);
  }
});

test('rest: rpc with named parameters, refusals and schema-cache errors', { timeout: 30000 }, async () => {
  const code = must(await owner.client.rpc('regenerate_invite', { sid: serverId }));
  assert.match(code, /^[A-Z0-9]+$/);
  const invite = must(await owner.client.rpc('create_invite', { sid: serverId, minutes: null, uses: 5 }));
  const row = must(await owner.client.from('server_invites').select('*').eq('code', invite).single());
  assert.equal(row.max_uses, 5);
  assert.equal(must(await member.client.rpc('mark_channel_mentions_read', { cid: channelId })), null);

  const refused = await owner.client.rpc('join_server', { invite: 'NOSUCHCODE' });
  assert.equal(refused.error.code, 'P0001');
  const missingFn = await owner.client.rpc('no_such_function', { sid: serverId });
  assert.equal(missingFn.error.code, 'PGRST202');
  assert.match(missingFn.error.message, /no_such_function/);
  const missingTable = await owner.client.from('no_such_table').select('*');
  assert.equal(missingTable.error.code, 'PGRST205');
  assert.match(missingTable.error.message, /schema cache/);
  const missingColumn = await owner.client.from('channels').select('id, no_such_column');
  assert.equal(missingColumn.error.code, '42703');
  assert.match(missingColumn.error.message, /no_such_column/);
  const rls = await outsider.client.from('channels')
    .insert({ server_id: serverId, name: 'intruder', position: 9, created_by: outsider.id });
  assert.match(rls.error.message, /row-level security|permission denied/i);
});

test('storage: uploads never overwrite; public and batch-signed addresses read back', { timeout: 30000 }, async () => {
  const jpeg = Buffer.from('ffd8ffe000104a46494600', 'hex');
  const avatarPath = `${member.id}/${randomUUID()}.jpg`;
  const up = must(await member.client.storage.from('avatars').upload(avatarPath, jpeg, { contentType: 'image/jpeg', upsert: false }));
  assert.equal(up.path, avatarPath);
  const twice = await member.client.storage.from('avatars').upload(avatarPath, jpeg, { contentType: 'image/jpeg', upsert: false });
  assert.equal(twice.error.message, 'The resource already exists');
  const elsewhere = await member.client.storage.from('avatars').upload(`${owner.id}/x.jpg`, jpeg, { contentType: 'image/jpeg' });
  assert.match(elsewhere.error.message, /row-level security/);
  const publicUrl = member.client.storage.from('avatars').getPublicUrl(avatarPath).data.publicUrl;
  const fetched = await fetch(publicUrl);
  assert.equal(fetched.status, 200);
  assert.equal(fetched.headers.get('content-type'), 'image/jpeg');
  assert.deepEqual(Buffer.from(await fetched.arrayBuffer()), jpeg);

  const png = Buffer.from('89504e470d0a1a0a', 'hex');
  const mediaPath = `${serverId}/${channelId}/${member.id}/${randomUUID()}.png`;
  must(await member.client.storage.from('media').upload(mediaPath, png, { contentType: 'image/png', upsert: false }));
  const missing = `${serverId}/${channelId}/${member.id}/missing.png`;
  const signed = must(await owner.client.storage.from('media').createSignedUrls([mediaPath, missing], 3600));
  assert.equal(signed[0].path, mediaPath);
  assert.equal(signed[0].error, null);
  assert.equal(signed[1].signedUrl, null);
  assert.ok(signed[1].error);
  const bytes = await fetch(signed[0].signedUrl);
  assert.equal(bytes.status, 200);
  assert.deepEqual(Buffer.from(await bytes.arrayBuffer()), png);
  const tampered = await fetch(signed[0].signedUrl.replace(mediaPath, missing));
  assert.equal(tampered.status, 400);
  const outsiders = must(await outsider.client.storage.from('media').createSignedUrls([mediaPath], 3600));
  assert.equal(outsiders[0].signedUrl, null, 'an outsider cannot sign a file of the server');

  // The storage tables refuse direct deletes; replacing an object never needs one.
  const newer = Buffer.from('ffd8ffe000104a46494601', 'hex');
  must(await serviceClient().storage.from('avatars').upload(avatarPath, newer, { contentType: 'image/jpeg', upsert: true }));
  assert.deepEqual(Buffer.from(await (await fetch(publicUrl)).arrayBuffer()), newer);
});

test('realtime: postgres_changes insert, update and delete with a filter, to readers only', { timeout: 30000 }, async () => {
  const seen = { member: [], outsider: [], otherChannel: [] };
  const listen = (who, list, channel) => subscribed(who.client.channel(`messages-${channel}-${randomUUID()}`)
    .on('postgres_changes', { event: '*', schema: 'public', table: 'messages', filter: `channel_id=eq.${channel}` },
      (p) => list.push(p)));
  await listen(member, seen.member, channelId);
  await listen(outsider, seen.outsider, channelId);
  await listen(member, seen.otherChannel, otherChannelId);

  const msg = must(await owner.client.from('messages')
    .insert({ channel_id: channelId, author_id: owner.id, content: 'live' }).select('id').single());
  await until(() => seen.member.length >= 1, 'the insert notice');
  must(await owner.client.from('messages').update({ content: 'live, edited' }).eq('id', msg.id));
  await until(() => seen.member.length >= 2, 'the update notice');
  // Messages are deleted softly by their authors; a hard delete comes from the service role.
  must(await serviceClient().from('messages').delete().eq('id', msg.id));
  await until(() => seen.member.length >= 3, 'the delete notice');

  const [ins, upd, del] = seen.member;
  assert.equal(ins.eventType, 'INSERT');
  assert.equal(ins.new.id, msg.id);
  assert.equal(ins.new.content, 'live');
  assert.equal(upd.eventType, 'UPDATE');
  assert.equal(upd.new.content, 'live, edited');
  assert.deepEqual(upd.old, { id: msg.id });
  assert.equal(del.eventType, 'DELETE');
  assert.deepEqual(del.old, { id: msg.id });
  await new Promise((r) => setTimeout(r, 300));
  assert.deepEqual(seen.outsider, [], 'a subscriber who may not read the rows hears nothing');
  assert.deepEqual(seen.otherChannel, [], 'the filter keeps other channels out');
});

test('realtime: a delete tells only the primary key; the filter reads the whole old row', { timeout: 30000 }, async () => {
  const guest = await signUp('guest');
  const { invite_code: code } = must(await owner.client.from('servers').select('invite_code').eq('id', serverId).single());
  must(await guest.client.rpc('join_server', { invite: code }));
  const leftMembers = [];
  const leftOwners = [];
  const listen = (role, list) => subscribed(owner.client.channel(`left-${role}-${randomUUID()}`)
    .on('postgres_changes', { event: 'DELETE', schema: 'public', table: 'server_members', filter: `role=eq.${role}` },
      (p) => list.push(p)));
  await listen('member', leftMembers);
  await listen('owner', leftOwners);

  must(await guest.client.rpc('leave_server', { sid: serverId }));
  await until(() => leftMembers.length === 1, 'the delete notice');
  assert.equal(leftMembers[0].eventType, 'DELETE');
  assert.deepEqual(leftMembers[0].old, { server_id: serverId, user_id: guest.id });
  await new Promise((r) => setTimeout(r, 300));
  assert.deepEqual(leftOwners, [], 'a filter on a column the notice leaves out still keeps it away');
});

test('realtime: broadcast reaches the others, never the sender', { timeout: 30000 }, async () => {
  const topic = `voice:${channelId}`;
  const heardByOwner = [];
  const heardByMember = [];
  const a = await subscribed(owner.client.channel(topic, { config: { private: true, broadcast: { self: false } } })
    .on('broadcast', { event: 'signal' }, (m) => heardByOwner.push(m.payload)));
  const b = await subscribed(member.client.channel(topic, { config: { private: true, broadcast: { self: false } } })
    .on('broadcast', { event: 'signal' }, (m) => heardByMember.push(m.payload)));
  await a.send({ type: 'broadcast', event: 'signal', payload: { from: owner.id, to: member.id, signal: { n: 1 } } });
  await b.send({ type: 'broadcast', event: 'signal', payload: { from: member.id, to: owner.id, signal: { n: 2 } } });
  await until(() => heardByOwner.length === 1 && heardByMember.length === 1, 'both broadcasts');
  await new Promise((r) => setTimeout(r, 200));
  assert.deepEqual(heardByMember, [{ from: owner.id, to: member.id, signal: { n: 1 } }]);
  assert.deepEqual(heardByOwner, [{ from: member.id, to: owner.id, signal: { n: 2 } }]);
  await owner.client.removeChannel(a);
  await member.client.removeChannel(b);

  const denied = outsider.client.channel(topic, { config: { private: true } });
  await assert.rejects(subscribed(denied), /permissions to read/);
  await outsider.client.removeChannel(denied);
});

test('realtime: presence sync, join and leave, also when a client disconnects', { timeout: 30000 }, async () => {
  const topic = `roster:${serverId}`;
  const ownerChannel = owner.client.channel(topic, { config: { private: true, presence: { key: owner.id } } });
  const joins = [];
  const leaves = [];
  ownerChannel.on('presence', { event: 'sync' }, () => {})
    .on('presence', { event: 'join' }, (e) => joins.push(e.key))
    .on('presence', { event: 'leave' }, (e) => leaves.push(e.key));
  await subscribed(ownerChannel);
  await ownerChannel.track({ userId: owner.id, channelId });

  // The member joins on a client of its own and then drops its connection without leaving.
  const memberClient = newClient();
  must(await memberClient.auth.signInWithPassword({ email: member.email, password: 'correct horse' }));
  memberClient.realtime.setAuth((await memberClient.auth.getSession()).data.session.access_token);
  const memberChannel = memberClient.channel(topic, { config: { private: true, presence: { key: member.id } } });
  memberChannel.on('presence', { event: 'sync' }, () => {});
  await subscribed(memberChannel);
  await memberChannel.track({ userId: member.id, channelId, speaking: true });
  await until(() => Object.keys(ownerChannel.presenceState()).length === 2, 'both roster entries');
  assert.deepEqual(ownerChannel.presenceState()[member.id].map(({ userId, speaking }) => ({ userId, speaking })),
    [{ userId: member.id, speaking: true }]);
  assert.ok(joins.includes(member.id));
  await until(() => Object.keys(memberChannel.presenceState()).length === 2, 'the member sees the owner');

  memberClient.realtime.disconnect();
  await until(() => leaves.includes(member.id), 'the leave of a dropped connection');
  assert.deepEqual(Object.keys(ownerChannel.presenceState()), [owner.id]);

  // In a private room nobody may appear under someone else's id.
  const impostor = member.client.channel(`voice:${channelId}`, { config: { private: true, presence: { key: owner.id } } });
  await subscribed(impostor);
  const result = await impostor.track({ userId: owner.id });
  assert.equal(result, 'error');
  await member.client.removeChannel(impostor);
});
