// With e-mail confirmation on: sign-up answers no session, sign-in waits for the confirmation, and an
// address that is already taken is not revealed. Runs inside with-stack.sh with
// TAVREL_STACK_CONFIRM_EMAIL=on; needs no packages (psql confirms the address as an administrator would).
import { test } from 'node:test';
import assert from 'node:assert/strict';
import { execFileSync } from 'node:child_process';

const url = process.env.TAVREL_TEST_URL;
const key = process.env.TAVREL_TEST_ANON_KEY;
const headers = { apikey: key, Authorization: `Bearer ${key}`, 'Content-Type': 'application/json',
  'X-Supabase-Api-Version': '2024-01-01' };
const post = async (path, body) => {
  const response = await fetch(url + path, { method: 'POST', headers, body: JSON.stringify(body) });
  return { status: response.status, body: await response.json() };
};

test('confirmation comes before the first session', async () => {
  const email = `confirm-${crypto.randomUUID().slice(0, 8)}@example.com`;
  const credentials = { email, password: 'correct horse' };
  const signUp = await post('/auth/v1/signup', { ...credentials,
    data: { display_name: 'confirm', age_confirmed: 'true', rules_accepted: 'true' } });
  assert.equal(signUp.status, 200);
  assert.equal(signUp.body.access_token, undefined);
  assert.equal(signUp.body.email, email);
  assert.ok(signUp.body.confirmation_sent_at);
  assert.equal(signUp.body.email_confirmed_at, null);

  const early = await post('/auth/v1/token?grant_type=password', credentials);
  assert.equal(early.status, 400);
  assert.equal(early.body.code, 'email_not_confirmed');

  const again = await post('/auth/v1/signup', { email, password: 'another horse' });
  assert.equal(again.status, 200, 'a taken address is not revealed');
  assert.notEqual(again.body.id, signUp.body.id);
  assert.deepEqual(again.body.identities, []);

  execFileSync('psql', [process.env.TAVREL_TEST_DB_URL, '-X', '-q', '-v', 'ON_ERROR_STOP=1', '-v', `email=${email}`],
    { input: "update auth.users set email_confirmed_at = now() where email = :'email';" });
  const later = await post('/auth/v1/token?grant_type=password', credentials);
  assert.equal(later.status, 200);
  assert.ok(later.body.access_token);
  assert.equal(later.body.user.id, signUp.body.id);
});
