// A database with only the first script: what the client reads as "run the update" must name the
// missing table or procedure. Runs inside with-stack.sh with TAVREL_STACK_ONLY_FIRST=1; needs no packages.
import { test } from 'node:test';
import assert from 'node:assert/strict';

const url = process.env.TAVREL_TEST_URL;
const key = process.env.TAVREL_TEST_ANON_KEY;
const headers = { apikey: key, Authorization: `Bearer ${key}`, 'Content-Type': 'application/json' };

const cases = [
  ['GET', '/rest/v1/server_roles?select=*', 404, 'PGRST205', "Could not find the table 'public.server_roles' in the schema cache"],
  ['GET', '/rest/v1/channel_categories?select=*', 404, 'PGRST205', "Could not find the table 'public.channel_categories' in the schema cache"],
  ['GET', '/rest/v1/channels?select=id,kind', 400, '42703', 'column channels.kind does not exist'],
  ['POST', '/rest/v1/rpc/reorder_channels', 404, 'PGRST202', 'Could not find the function public.reorder_channels(ids, sid) in the schema cache'],
  ['POST', '/rest/v1/rpc/mark_channel_mentions_read', 404, 'PGRST202', 'mark_channel_mentions_read'],
];

for (const [method, path, status, code, words] of cases) {
  test(`${method} ${path} names what is missing`, async () => {
    const body = method === 'POST' ? JSON.stringify(path.includes('reorder') ? { sid: crypto.randomUUID(), ids: [] } : { cid: crypto.randomUUID() }) : undefined;
    const response = await fetch(url + path, { method, headers, body });
    const error = await response.json();
    assert.equal(response.status, status);
    assert.equal(error.code, code);
    assert.ok(error.message.includes(words), error.message);
  });
}
