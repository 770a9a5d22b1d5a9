// The fake backend driven through the official client, so that it cannot drift into a shape the
// client would reject: sign-in, refresh, every table, procedure and server function the program
// uses, the missing-column errors and the injected faults.
import assert from 'node:assert/strict';
import { after, before, describe, it } from 'node:test';
import { WebSocket } from 'ws';
import { createClient, FunctionsFetchError, FunctionsHttpError, processLock } from '@supabase/supabase-js';
import { createFakeBackend, type FakeBackend } from '../../tools/fake-backend/server.js';
import { testCaFromEnv } from '../../tools/fake-backend/test-ca.js';

const CALLBACK = 'parlune://auth/callback';
const LIST = 'id,title,language,duration_seconds,source,status,created_at,speaker_labels,ai_insights_status,ai_insights_language,original_filename';
const RECORDING = ',recording_started_at,recording_ended_at,recording_time_source';
const FULL = 'id,title,transcript,language,duration_seconds,source,status,created_at,speaker_segments,speaker_labels,ai_insights_status,ai_insights,ai_insights_language,ai_insights_language_regenerations,original_filename'
  + RECORDING + ',source_activity,word_timestamps,transcript_edited_at';

let fake: FakeBackend;

function memoryStorage() {
  const items = new Map<string, string>();
  return {
    getItem: (k: string) => items.get(k) ?? null,
    setItem: (k: string, v: string) => void items.set(k, v),
    removeItem: (k: string) => void items.delete(k),
  };
}

// Typed loosely: the queries here are built from column lists at run time.
function client(): any {
  return createClient(fake.url, fake.anonKey, {
    auth: { flowType: 'pkce', persistSession: true, autoRefreshToken: false, detectSessionInUrl: false, storage: memoryStorage(), lock: processLock },
    realtime: { transport: WebSocket as any },
  });
}

/** A client signed in as a new user through the e-mail link. */
async function signedIn(email = `u${Math.random().toString(36).slice(2, 8)}@example.test`) {
  const c = client();
  const sent = await c.auth.signInWithOtp({ email, options: { emailRedirectTo: CALLBACK } });
  assert.equal(sent.error, null);
  const link = fake.mails().filter((m) => m.email === email).at(-1)!.link;
  const { data, error } = await c.auth.exchangeCodeForSession(new URL(link).searchParams.get('code')!);
  assert.equal(error, null);
  return { c, user: data.user!, session: data.session! };
}

before(async () => {
  // HTTPS when the runner trusts the test CA (tests/suites/testservers.sh arranges that).
  fake = await createFakeBackend({ tls: process.env.NODE_EXTRA_CA_CERTS ? testCaFromEnv() : false });
});
after(() => fake.close());

describe('sign-in', () => {
  it('provider sign-in by PKCE through the deep link gives a session with the user fields the program reads', async () => {
    for (const provider of ['google', 'apple'] as const) {
      fake.setNextOAuthUser({ email: `${provider}@example.test`, full_name: 'Ada Tester' });
      const c = client();
      const { data, error } = await c.auth.signInWithOAuth({ provider, options: { redirectTo: CALLBACK, skipBrowserRedirect: true } });
      assert.equal(error, null);
      const authorize = new URL(data.url!);
      assert.equal(authorize.pathname, '/auth/v1/authorize');
      assert.equal(authorize.searchParams.get('code_challenge_method'), 's256');
      const redirect = await fetch(data.url!, { redirect: 'manual' });
      assert.equal(redirect.status, 302);
      const deepLink = new URL(redirect.headers.get('location')!);
      assert.equal(`${deepLink.protocol}//${deepLink.host}${deepLink.pathname}`, CALLBACK);
      const exchanged = await c.auth.exchangeCodeForSession(deepLink.searchParams.get('code')!);
      assert.equal(exchanged.error, null);
      const user = exchanged.data.session!.user;
      assert.match(user.id, /^[0-9a-f-]{36}$/);
      assert.equal(user.email, `${provider}@example.test`);
      assert.equal(user.app_metadata.provider, provider);
      assert.equal(user.user_metadata.full_name, 'Ada Tester');
      assert.ok(!Number.isNaN(Date.parse(user.created_at)));
      const stored = await c.auth.getSession();
      assert.equal(stored.data.session?.access_token, exchanged.data.session!.access_token);
    }
    fake.setNextOAuthUser({ error_description: 'The user cancelled the sign-in' });
    const { data } = await client().auth.signInWithOAuth({ provider: 'apple', options: { redirectTo: CALLBACK, skipBrowserRedirect: true } });
    const refused = new URL((await fetch(data.url!, { redirect: 'manual' })).headers.get('location')!);
    assert.deepEqual([refused.searchParams.get('error_description'), refused.searchParams.get('code')], ['The user cancelled the sign-in', null]);
    fake.setNextOAuthUser(null);
  });

  it('refuses what a PKCE sign-in must not accept', async () => {
    const base = `${fake.url}/auth/v1/authorize?provider=google&redirect_to=${encodeURIComponent(CALLBACK)}`;
    const cases = [
      { name: 'plain challenge method', url: `${base}&code_challenge=abc&code_challenge_method=plain` },
      { name: 'no challenge', url: base },
      { name: 'unknown provider', url: base.replace('google', 'github') + '&code_challenge=abc&code_challenge_method=s256' },
    ];
    for (const t of cases) {
      const res = await fetch(t.url, { redirect: 'manual', headers: { apikey: fake.anonKey } });
      assert.equal(res.status, 400, t.name);
    }
    // A code exchanged with another client's verifier, and a code used twice.
    fake.setNextOAuthUser(null);
    const a = client();
    const { data } = await a.auth.signInWithOAuth({ provider: 'google', options: { redirectTo: CALLBACK, skipBrowserRedirect: true } });
    const code = new URL((await fetch(data.url!, { redirect: 'manual' })).headers.get('location')!).searchParams.get('code')!;
    const b = client();
    await b.auth.signInWithOAuth({ provider: 'google', options: { redirectTo: CALLBACK, skipBrowserRedirect: true } });
    const wrong = await b.auth.exchangeCodeForSession(code);
    assert.equal((wrong.error as any)?.code, 'bad_code_verifier');
    assert.equal((await a.auth.exchangeCodeForSession(code)).error, null);
    const c = client();
    await c.auth.signInWithOAuth({ provider: 'google', options: { redirectTo: CALLBACK, skipBrowserRedirect: true } });
    assert.equal(((await c.auth.exchangeCodeForSession(code)).error as any)?.code, 'flow_state_not_found');
  });

  it('sends the e-mail link to the callback address and signs in with it', async () => {
    const { user } = await signedIn('mail@example.test');
    assert.equal(user.app_metadata.provider, 'email');
    const mail = fake.mails().find((m) => m.email === 'mail@example.test')!;
    assert.ok(mail.link.startsWith(`${CALLBACK}?code=`));
    const otp = fake.requests({ method: 'POST', path: '/auth/v1/otp' }).at(-1)!;
    assert.equal(otp.query.redirect_to, CALLBACK);
    const body = JSON.parse(otp.bodyText!);
    assert.equal(body.create_user, true);
    assert.equal(body.code_challenge_method, 's256');
  });

  it('refreshes a session, refuses a used refresh token and restores an expired one from tokens', async () => {
    const { c, session } = await signedIn();
    const refreshed = await c.auth.refreshSession();
    assert.equal(refreshed.error, null);
    assert.notEqual(refreshed.data.session!.refresh_token, session.refresh_token);
    const reuse = await client().auth.refreshSession({ refresh_token: session.refresh_token });
    assert.equal((reuse.error as any)?.code, 'refresh_token_already_used');

    // Tokens whose access token has expired: setting them refreshes first.
    fake.configure({ accessTokenSeconds: -60 });
    const stale = fake.createUser({ email: 'stale@example.test' }).session;
    fake.configure({ accessTokenSeconds: 3600 });
    const d = client();
    const set = await d.auth.setSession({ access_token: stale.access_token, refresh_token: stale.refresh_token });
    assert.equal(set.error, null);
    assert.ok(set.data.session!.expires_at! > Date.now() / 1000, 'refreshed on setting');
    assert.equal((await d.auth.getUser()).data.user?.email, 'stale@example.test');
    assert.equal(fake.requests({ path: '/auth/v1/token' }).at(-1)!.query.grant_type, 'refresh_token');
  });

  it('signs out locally: the session is gone from storage and from the server', async () => {
    const { c, session } = await signedIn();
    assert.equal((await c.auth.signOut({ scope: 'local' })).error, null);
    assert.equal(fake.requests({ path: '/auth/v1/logout' }).at(-1)!.query.scope, 'local');
    assert.equal((await c.auth.getSession()).data.session, null);
    const res = await client().auth.getUser(session.access_token);
    assert.equal(res.error?.name, 'AuthSessionMissingError');
  });
});

describe('tables', () => {
  it('lists transcriptions as the library does: own rows, not desktop-only, newest first, pages, count and search', async () => {
    const { c, user } = await signedIn();
    const other = fake.createUser().user;
    const t0 = Date.parse('2026-03-01T10:00:00.000Z');
    fake.seedRows('transcriptions', Array.from({ length: 105 }, (_, i) => ({
      user_id: user.id, title: i === 7 ? 'Weekly meeting' : `Note ${i}`, transcript: i === 9 ? 'the meeting starts' : 'text',
      created_at: new Date(t0 + i * 60_000).toISOString(), desktop_only: i === 3,
    })));
    fake.seedRows('transcriptions', [{ user_id: other.id, title: 'Weekly meeting of someone else', created_at: new Date(t0).toISOString() }]);
    const list = () => c.from('transcriptions').select(LIST + RECORDING, { count: 'exact' }).eq('user_id', user.id).eq('desktop_only', false);
    const first = await list().order('created_at', { ascending: false }).limit(100);
    assert.equal(first.error, null);
    assert.equal(first.count, 104);
    assert.equal(first.data!.length, 100);
    assert.equal(first.data![0].title, 'Note 104');
    assert.deepEqual(Object.keys(first.data![0]), (LIST + RECORDING).split(','));
    const before = first.data!.at(-1)!.created_at;
    const next = await c.from('transcriptions').select(LIST).eq('user_id', user.id).eq('desktop_only', false)
      .lt('created_at', before).order('created_at', { ascending: false }).limit(101);
    assert.deepEqual(next.data!.map((r) => r.title), ['Note 4', 'Note 2', 'Note 1', 'Note 0']);
    const search = await c.from('transcriptions').select(LIST).eq('user_id', user.id).eq('desktop_only', false)
      .or('title.ilike."%meeting%",transcript.ilike."%meeting%"').order('created_at', { ascending: false }).limit(100);
    assert.deepEqual(search.data!.map((r) => r.title), ['Note 9', 'Weekly meeting']);
  });

  it('reads one full row, and a missing one is an error', async () => {
    const { c, user } = await signedIn();
    fake.seedRows('transcriptions', [{ id: '11111111-2222-4333-8444-555555555555', user_id: user.id, title: 'T', transcript: 'words' }]);
    const one = await c.from('transcriptions').select(FULL).eq('id', '11111111-2222-4333-8444-555555555555').single();
    assert.equal(one.error, null);
    assert.equal(one.data!.transcript, 'words');
    const none = await c.from('transcriptions').select(FULL).eq('id', '11111111-2222-4333-8444-000000000000').single();
    assert.equal(none.error?.code, 'PGRST116');
  });

  it('answers a switched-off column with the error codes the program falls back on, naming the column', async () => {
    const { c, user } = await signedIn();
    fake.seedRows('transcriptions', [{ id: '21111111-2222-4333-8444-555555555555', user_id: user.id, title: 'T' }]);
    const cases = [
      { column: 'recording_started_at', code: '42703', run: () => c.from('transcriptions').select(LIST + RECORDING).eq('user_id', user.id) },
      { column: 'transcript_edited_at', code: '42703', run: () => c.from('transcriptions').select(FULL).eq('id', '21111111-2222-4333-8444-555555555555').single() },
      { column: 'source_activity', code: '42703', run: () => c.from('transcriptions').select(FULL).eq('id', '21111111-2222-4333-8444-555555555555').single() },
      { column: 'transcript_edited_at', code: 'PGRST204', run: () => c.from('transcriptions').update({ transcript: 'x', transcript_edited_at: new Date().toISOString() }).eq('id', '21111111-2222-4333-8444-555555555555').select('transcript_edited_at') },
      { column: 'recording_time_source', code: 'PGRST204', run: () => c.from('transcriptions').update({ recording_time_source: 'manual' }).eq('id', '21111111-2222-4333-8444-555555555555') },
    ];
    for (const t of cases) {
      fake.setColumnMissing('transcriptions', t.column);
      const res = await t.run();
      fake.setColumnMissing('transcriptions', t.column, false);
      assert.equal(res.error?.code, t.code, t.column);
      assert.ok(res.error!.message.includes(t.column), res.error!.message);
      const again = await t.run();
      assert.equal(again.error, null, `${t.column} back on`);
    }
  });

  it('changes stored rows under test control: a working row completes and its Smart Notes follow', async () => {
    const { c, user } = await signedIn();
    fake.seedRows('transcriptions', [{ id: 'w-1', user_id: user.id, status: 'processing', ai_insights_status: 'pending', created_at: '2026-03-04T09:00:00Z' }]);
    assert.equal(fake.updateRows('transcriptions', { id: 'w-1' }, { status: 'completed', ai_insights_status: 'generating' }), 1);
    assert.equal(fake.updateRows('transcriptions', { id: 'none' }, { status: 'failed' }), 0);
    const read = await c.from('transcriptions').select('status,ai_insights_status').eq('id', 'w-1').single();
    assert.deepEqual(read.data, { status: 'completed', ai_insights_status: 'generating' });
    const res = await fetch(`${fake.url}/__control/rows/update`, {
      method: 'POST', headers: { 'Content-Type': 'application/json' },
      body: JSON.stringify({ table: 'transcriptions', match: { id: 'w-1' }, fields: { ai_insights_status: 'completed' } }),
    });
    assert.deepEqual(await res.json(), { updated: 1 });
    assert.equal(fake.rows('transcriptions').find((r) => r.id === 'w-1')!.ai_insights_status, 'completed');
  });

  it('updates transcriptions as the detail views do, only for the owner', async () => {
    const { c, user } = await signedIn();
    const id = '31111111-2222-4333-8444-555555555555';
    fake.seedRows('transcriptions', [{ id, user_id: user.id, title: 'Old' }]);
    assert.equal((await c.from('transcriptions').update({ title: 'New', title_user_edited: true }).eq('id', id)).error, null);
    assert.equal((await c.from('transcriptions').update({ speaker_labels: { A: 'Ada' } }).eq('id', id)).error, null);
    const times = await c.from('transcriptions').update({ recording_started_at: '2026-03-04T09:05:06.789Z', recording_ended_at: '2026-03-04T10:00:00.000Z', recording_time_source: 'manual' })
      .eq('id', id).eq('user_id', user.id).select('id').single();
    assert.deepEqual(times.data, { id });
    const edited = await c.from('transcriptions').update({ transcript: 'fixed', transcript_edited_at: '2026-03-05T00:00:00.000Z' }).eq('id', id).select('transcript_edited_at').single();
    assert.equal(edited.data!.transcript_edited_at, '2026-03-05T00:00:00.000Z');
    const row = fake.rows('transcriptions').find((r) => r.id === id)!;
    assert.deepEqual([row.title, row.title_user_edited, row.speaker_labels, row.recording_time_source, row.transcript], ['New', true, { A: 'Ada' }, 'manual', 'fixed']);
    const stranger = await signedIn();
    const denied = await stranger.c.from('transcriptions').update({ title: 'Hijack' }).eq('id', id).eq('user_id', stranger.user.id).select('id').single();
    assert.equal(denied.error?.code, 'PGRST116');
    assert.equal(row.title, 'New');
  });

  it('upserts and deletes quick dictations by user and ids', async () => {
    const { c, user } = await signedIn();
    const rows = Array.from({ length: 10 }, (_, i) => ({ user_id: user.id, id: `d${i}`, created_at: new Date(Date.UTC(2026, 0, 1, 0, i)).toISOString(), duration_seconds: i + 1, text: `text ${i}` }));
    assert.equal((await c.from('quick_dictations').upsert(rows, { onConflict: 'user_id,id' })).error, null);
    assert.equal((await c.from('quick_dictations').upsert([{ ...rows[0], text: 'changed' }], { onConflict: 'user_id,id' })).error, null);
    const mine = () => fake.rows('quick_dictations').filter((r) => r.user_id === user.id);
    assert.equal(mine().length, 10);
    assert.equal(mine().find((r) => r.id === 'd0')!.text, 'changed');
    assert.equal((await c.from('quick_dictations').delete().eq('user_id', user.id).in('id', ['d1', 'd2', 'd3'])).error, null);
    assert.deepEqual(mine().map((r) => r.id).sort(), ['d0', 'd4', 'd5', 'd6', 'd7', 'd8', 'd9']);
    const foreign = await c.from('quick_dictations').upsert([{ ...rows[0], user_id: fake.createUser().user.id }], { onConflict: 'user_id,id' });
    assert.equal(foreign.error?.code, '42501');
    assert.equal((await c.from('quick_dictations').delete().eq('user_id', user.id)).error, null);
    assert.equal(mine().length, 0);
  });

  it('reads jobs by id and by request id, the user row, and inserts feedback', async () => {
    const { c, user } = await signedIn();
    const job = fake.seedJob(user.id, 'desktop-meeting-e1-0', { status: 'failed', error_code: 'audio_invalid', error_detail: 'Audio could not be decoded' });
    const byId = await c.from('transcription_jobs').select('status,transcription_id,error_code,error_detail').eq('id', job.id).single();
    assert.deepEqual(byId.data, { status: 'failed', transcription_id: null, error_code: 'audio_invalid', error_detail: 'Audio could not be decoded' });
    const byRequest = await c.from('transcription_jobs').select('id,status').eq('request_id', 'desktop-meeting-e1-0').maybeSingle();
    assert.deepEqual(byRequest.data, { id: job.id, status: 'failed' });
    const noRequest = await c.from('transcription_jobs').select('id,status').eq('request_id', 'desktop-meeting-e1-1').maybeSingle();
    assert.deepEqual([noRequest.data, noRequest.error], [null, null]);
    const me = await c.from('users').select('smart_notes_language').eq('id', user.id).single();
    assert.deepEqual(me.data, { smart_notes_language: null });
    const feedback = { user_id: user.id, kind: 'idea', title: 'Dark mode', message: 'Please', is_public: true, platform: 'windows', app_version: '0.4.33' };
    assert.equal((await c.from('product_feedback').insert(feedback)).error, null);
    assert.deepEqual(fake.rows('product_feedback').filter((r) => r.user_id === user.id).map((r) => r.status), ['new']);
    const other = fake.createUser({}).user.id;
    assert.equal((await c.from('product_feedback').insert({ ...feedback, user_id: other })).error?.code, '42501');
  });

  it('fills the user of attribution and survey rows from the token and ignores duplicates', async () => {
    const { c, user } = await signedIn();
    const attribution = { platform: 'windows', app_version: '0.4.33', signup_method: 'email', device_locale: 'en-US', region: 'US' };
    for (const t of [
      { table: 'signup_attribution', row: attribution, changed: { ...attribution, region: 'GB' }, field: 'region' },
      { table: 'acquisition_survey', row: { source: 'friend', source_detail: null, other_text: null, platform: 'windows', placement: 'desktop_onboarding', option_order: ['friend', 'search'], locale: 'en-US', app_version: '0.4.33' }, changed: null, field: 'source' },
    ]) {
      assert.equal((await c.from(t.table).upsert(t.row, { onConflict: 'user_id', ignoreDuplicates: true })).error, null, t.table);
      const again = t.changed ?? { ...t.row, source: 'search' };
      assert.equal((await c.from(t.table).upsert(again, { onConflict: 'user_id', ignoreDuplicates: true })).error, null, t.table);
      const mine = fake.rows(t.table).filter((r) => r.user_id === user.id);
      assert.equal(mine.length, 1, t.table);
      assert.equal(mine[0][t.field], (t.row as any)[t.field], `${t.table} kept the first row`);
    }
    assert.equal((await c.rpc('acquisition_survey_answered')).data, true);
    assert.equal((await (await signedIn()).c.rpc('acquisition_survey_answered')).data, false);
  });
});

describe('procedures', () => {
  it('answers every procedure in the shape the program reads', async () => {
    const { c, user } = await signedIn();
    const events = Array.from({ length: 50 }, (_, i) => ({ event: 'desktop_first_dictation', occurred_at: new Date().toISOString(), platform: 'windows', app_version: '0.4.33', session_id: 's', props: { i } }));
    assert.equal((await c.rpc('track_events', { p_events: events })).error, null);
    assert.notEqual((await c.rpc('track_events', { p_events: [...events, events[0]] })).error, null);
    assert.equal(fake.store.events.filter((e) => e.user_id === user.id).length, 50);

    fake.seedRows('transcriptions', [
      { user_id: user.id, desktop_only: true, transcript: 'backup one', duration_seconds: 3, created_at: '2026-01-01T00:00:00.000Z' },
      { user_id: user.id, desktop_only: true, transcript: 'backup two', duration_seconds: 4, created_at: '2026-01-02T00:00:00.000Z' },
      { user_id: user.id, desktop_only: false, transcript: 'library', created_at: '2026-01-03T00:00:00.000Z' },
    ]);
    const recovery = await c.rpc('get_desktop_recovery_transcriptions', { p_limit: 100 });
    assert.deepEqual(recovery.data!.map((r: any) => r.transcript), ['backup two', 'backup one']);
    assert.deepEqual(Object.keys(recovery.data![0]).sort(), ['created_at', 'duration_seconds', 'id', 'transcript']);

    const feedback = { kind: 'idea', message: 'm', is_public: true, platform: 'windows', app_version: '0.4.33' };
    fake.seedRows('product_feedback', [
      { ...feedback, user_id: user.id, title: 'older', created_at: '2026-01-01T00:00:00.000Z' },
      { ...feedback, user_id: user.id, title: 'newer', created_at: '2026-01-02T00:00:00.000Z' },
      { ...feedback, user_id: user.id, title: 'private', is_public: false },
    ]);
    const board = async (sort: string) => ((await c.rpc('get_public_product_feedback', { p_sort: sort, p_status: null, p_limit: 50, p_offset: 0 })).data as any[])
      .filter((r) => ['older', 'newer', 'private'].includes(r.title));
    assert.deepEqual((await board('new')).map((r) => r.title).slice(0, 2), ['newer', 'older']);
    const older = (await board('new')).find((r) => r.title === 'older');
    assert.equal((await c.rpc('toggle_product_feedback_vote', { p_feedback_id: older.id })).error, null);
    const top = await board('top');
    assert.deepEqual([top[0].title, top[0].vote_count, top[0].has_voted], ['older', 1, true]);
    assert.ok(!top.some((r) => r.title === 'private'));
    assert.deepEqual(Object.keys(top[0]).sort(), ['created_at', 'has_voted', 'id', 'kind', 'message', 'status', 'title', 'vote_count']);
    await c.rpc('toggle_product_feedback_vote', { p_feedback_id: older.id });
    assert.equal((await board('top')).find((r) => r.title === 'older').has_voted, false);

    for (const asList of [false, true]) {
      fake.configure({ referralAsList: asList, recoveryResultAsList: asList });
      const none = (await c.rpc('get_desktop_recovery_result', { p_job_id: '00000000-0000-4000-8000-000000000000' })).data;
      assert.deepEqual(none, asList ? [] : null);
      const referral = (await c.rpc('get_referral_status')).data;
      assert.deepEqual(asList ? referral[0] : referral, { referral_code: 'PARLUNE-TEST', rewarded_count: 0 });
    }
    assert.equal((await c.rpc('no_such_procedure')).error?.code, 'PGRST202');
  });
});

describe('server functions', () => {
  it('issues and completes dictation sessions', async () => {
    const { c } = await signedIn();
    const warm = await c.functions.invoke('create-dictation-session', { method: 'GET' });
    assert.equal(warm.error, null);
    const made = await c.functions.invoke('create-dictation-session', { body: { maxDurationSeconds: 1800 } });
    assert.equal(made.error, null);
    assert.equal(typeof made.data.apiKey, 'string');
    assert.equal(made.data.maxDurationSeconds, 1800);
    for (const body of [{ sessionId: made.data.sessionId, durationSeconds: 4.2 }, { sessionId: made.data.sessionId, failed: true }]) {
      assert.equal((await c.functions.invoke('complete-dictation-session', { body })).error, null);
    }
    const refused = [{ sessionId: made.data.sessionId, durationSeconds: 0.05 }, { sessionId: 'nope', durationSeconds: 1 }];
    for (const body of refused) assert.ok((await c.functions.invoke('complete-dictation-session', { body })).error instanceof FunctionsHttpError);
    const anonymous = await client().functions.invoke('create-dictation-session', { body: { maxDurationSeconds: 1800 } });
    assert.equal((anonymous.error as FunctionsHttpError).context.status, 401);
  });

  it('runs a transcription job: prepare, signed PUT, completion, polling, idempotent by request id', async () => {
    const { c, user } = await signedIn();
    const request = { requestId: 'desktop-import-7d0c', language: 'auto', smartNotesLanguage: 'auto', desktopOnly: false, durationSeconds: 12.5,
      source: 'import', mimeType: 'audio/ogg', originalFilename: 'talk.ogg' };
    const prepared = await c.functions.invoke('prepare-transcription', { body: request });
    assert.equal(prepared.error, null);
    const p = prepared.data;
    for (const key of ['jobId', 'status', 'uploadUrl', 'completionUrl', 'completionToken', 'uploadToken', 'storagePath']) assert.ok(p[key], key);
    assert.ok(new URL(p.uploadUrl).pathname.startsWith('/storage/v1/object/upload/sign/'));
    assert.equal(new URL(p.completionUrl).pathname, '/functions/v1/submit-transcription');

    const submit = (token: string) => fetch(p.completionUrl, { method: 'POST', headers: { 'Content-Type': 'application/json', 'x-parlune-job-token': token }, body: JSON.stringify({ jobId: p.jobId }) });
    assert.equal((await submit(p.completionToken)).status, 409, 'completion before the upload');
    const audio = Buffer.from('OggS fake audio bytes');
    const put = await fetch(p.uploadUrl, { method: 'PUT', headers: { 'Content-Type': 'audio/ogg', 'Cache-Control': 'no-cache', 'x-upsert': 'true' }, body: audio });
    assert.equal(put.status, 200);
    const object = fake.object('transcription-audio', p.storagePath)!;
    assert.deepEqual([object.bytes.toString(), object.contentType], [audio.toString(), 'audio/ogg']);
    const badPut = await fetch(p.uploadUrl.replace(/token=.*/, 'token=forged'), { method: 'PUT', headers: { 'Content-Type': 'audio/ogg' }, body: audio });
    assert.equal(badPut.status, 400);
    assert.equal((await submit('wrong')).status, 401);
    assert.equal((await submit(p.completionToken)).status, 200);

    const check = async () => (await c.from('transcription_jobs').select('status,transcription_id,error_code,error_detail').eq('id', p.jobId).single()).data!;
    assert.equal((await check()).status, 'processing');
    const done = await check();
    assert.equal(done.status, 'completed');
    assert.ok(fake.rows('transcriptions').some((r) => r.id === done.transcription_id && r.user_id === user.id));
    const repeated = await c.functions.invoke('prepare-transcription', { body: request });
    assert.deepEqual([repeated.data.jobId, repeated.data.status, repeated.data.transcriptionId, repeated.data.uploadUrl], [p.jobId, 'completed', done.transcription_id, undefined]);
    const result = await c.rpc('get_desktop_recovery_result', { p_job_id: p.jobId });
    assert.equal(result.data[0].transcript, 'Hello world. This is a dictation test.');
  });

  it('follows a scripted job through reconcile to failure', async () => {
    const { c } = await signedIn();
    fake.scriptNextJob(['processing', { status: 'failed', error_code: 'no_speech', error_detail: 'No speech was found.' }]);
    const p = (await c.functions.invoke('prepare-transcription', { body: { requestId: 'desktop-recovery-b1-0', language: 'auto', smartNotesLanguage: 'auto', desktopOnly: true, durationSeconds: 2, source: 'recording', mimeType: 'audio/webm', originalFilename: 'Parlune recovery x.webm' } })).data;
    await fetch(p.uploadUrl, { method: 'PUT', headers: { 'Content-Type': 'audio/webm', 'Cache-Control': 'no-cache', 'x-upsert': 'true' }, body: Buffer.from([0x1a, 0x45, 0xdf, 0xa3]) });
    await fetch(p.completionUrl, { method: 'POST', headers: { 'Content-Type': 'application/json', 'x-parlune-job-token': p.completionToken }, body: JSON.stringify({ jobId: p.jobId }) });
    assert.equal((await c.functions.invoke('reconcile-transcription', { body: { jobId: p.jobId } })).data.status, 'processing');
    await c.functions.invoke('reconcile-transcription', { body: { jobId: p.jobId } });
    const row = (await c.from('transcription_jobs').select('status,transcription_id,error_code,error_detail').eq('id', p.jobId).single()).data;
    assert.deepEqual(row, { status: 'failed', transcription_id: null, error_code: 'no_speech', error_detail: 'No speech was found.' });
    const again = (await c.functions.invoke('prepare-transcription', { body: { requestId: 'desktop-recovery-b1-0', language: 'auto', smartNotesLanguage: 'auto', desktopOnly: true, durationSeconds: 2, source: 'recording', mimeType: 'audio/webm', originalFilename: 'x' } })).data;
    assert.deepEqual([again.jobId, again.status, again.uploadUrl], [p.jobId, 'failed', undefined]);
  });

  it('answers the insights, key and calendar functions, with an error field or body on failure', async () => {
    const { c, user } = await signedIn();
    fake.seedRows('transcriptions', [{ id: '41111111-2222-4333-8444-555555555555', user_id: user.id, ai_insights_language_regenerations: 0 }]);
    const retry = () => c.functions.invoke('retry-transcript-insights', { body: { transcriptionId: '41111111-2222-4333-8444-555555555555', targetLanguage: 'de' } });
    assert.equal((await retry()).error, null);
    const used = (await retry()).error as FunctionsHttpError;
    assert.deepEqual(await used.context.json(), { error: 'language_change_used' });

    const keys = (body?: Record<string, unknown>) => c.functions.invoke('history-api-keys', body ? { body } : { method: 'GET' }).then((a) => a.data);
    const created = await keys({ action: 'create', name: 'Laptop', expires_in_days: 30 });
    assert.match(created.token, /^[a-z]{3}_[0-9a-f]{64}$/);
    assert.equal(created.key.token_prefix, created.token.slice(0, 12));
    assert.ok(Math.abs(Date.parse(created.key.expires_at) - (Date.now() + 30 * 86_400_000)) < 60_000);
    assert.deepEqual((await keys()).keys.map((k: any) => [k.name, k.revoked_at, 'token' in k]), [['Laptop', null, false]]);
    assert.deepEqual(await keys({ action: 'revoke', id: created.key.id }), { ok: true });
    assert.equal((await keys({ action: 'revoke', id: created.key.id })).error, 'key_not_found');
    const [revoked] = (await keys()).keys;
    assert.ok(revoked.id === created.key.id && typeof revoked.revoked_at === 'string', 'a revoked key stays listed');
    for (let i = 0; i < 10; i++) assert.ok((await keys({ action: 'create', name: `k${i}`, expires_in_days: 7 })).token);
    assert.equal((await keys({ action: 'create', name: 'eleventh', expires_in_days: 7 })).error, 'key_limit_reached');
    fake.configure({ malformedKeyToken: true });
    fake.store.apiKeys.splice(0);
    assert.doesNotMatch((await keys({ action: 'create', name: 'odd', expires_in_days: 7 })).token, /^[a-z]{3}_[0-9a-f]{64}$/);
    fake.configure({ malformedKeyToken: false });

    const status = (await c.functions.invoke('calendar-oauth', { body: { action: 'status' } })).data;
    assert.deepEqual(status.connections, []);
    assert.match((await c.functions.invoke('calendar-oauth', { body: { action: 'begin', provider: 'google' } })).data.authorizationUrl, /^https:/);
    fake.setCalendarProvider('google', { consentUrl: 'https://consent.example.test/auth?x=1' });
    assert.equal((await c.functions.invoke('calendar-oauth', { body: { action: 'begin', provider: 'google' } })).data.authorizationUrl, 'https://consent.example.test/auth?x=1');
    const range = { start: '2026-03-01T00:00:00Z', end: '2026-03-02T00:00:00Z' };
    const notConnected = (await c.functions.invoke('calendar-events', { body: { provider: 'google', range } })).error as FunctionsHttpError;
    assert.deepEqual(await notConnected.context.json(), { error: 'not_connected' });
    fake.connectCalendar(user.id, 'google');
    fake.connectCalendar(user.id, 'microsoft');
    assert.deepEqual((await c.functions.invoke('calendar-oauth', { body: { action: 'status' } })).data.connections, [{ provider: 'google' }, { provider: 'microsoft' }]);
    const time = (iso: string) => ({ timestampMs: Date.parse(iso), timeZone: 'UTC' });
    fake.seedCalendarEvents(user.id, 'google', [
      { id: 'ev1', title: 'Standup', status: 'confirmed', isAllDay: false, isOutOfOffice: false, start: time('2026-03-01T09:00:00Z'), end: time('2026-03-01T09:15:00Z'), attendees: [] },
      { id: 'ev2', title: 'Later', status: 'confirmed', isAllDay: false, isOutOfOffice: false, start: time('2026-03-05T09:00:00Z'), end: time('2026-03-05T09:15:00Z'), attendees: [] },
    ]);
    const events = (await c.functions.invoke('calendar-events', { body: { provider: 'google', range } })).data;
    assert.deepEqual([events.events.map((e: any) => e.id), events.events[0].start, events.truncated], [['ev1'], time('2026-03-01T09:00:00Z'), false]);
    fake.setCalendarProvider('google', { truncated: true });
    fake.setCalendarProvider('microsoft', { failure: { status: 502, error: 'calendar_unavailable' } });
    assert.equal((await c.functions.invoke('calendar-events', { body: { provider: 'google', range } })).data.truncated, true);
    const failing = (await c.functions.invoke('calendar-events', { body: { provider: 'microsoft', range } })).error as FunctionsHttpError;
    assert.deepEqual([failing.context.status, await failing.context.json()], [502, { error: 'calendar_unavailable' }]);
    assert.deepEqual((await c.functions.invoke('calendar-oauth', { body: { action: 'disconnect', provider: 'google' } })).data, { ok: true });
    assert.deepEqual((await c.functions.invoke('calendar-oauth', { body: { action: 'status' } })).data.connections, [{ provider: 'microsoft' }]);
    const badProvider = (await c.functions.invoke('calendar-oauth', { body: { action: 'begin', provider: 'myspace' } })).error as FunctionsHttpError;
    assert.deepEqual(await badProvider.context.json(), { error: 'unsupported_provider' });
  });
});

describe('storage', () => {
  it('serves public release files and answers a missing one as an error', async () => {
    const manifest = Buffer.from(JSON.stringify({ version: '0.4.34' }));
    fake.putPublic('desktop-releases/latest.json', manifest, 'application/json');
    const got = await fetch(`${fake.url}/storage/v1/object/public/desktop-releases/latest.json`);
    assert.deepEqual([got.status, got.headers.get('content-type'), await got.text()], [200, 'application/json', manifest.toString()]);
    assert.equal((await fetch(`${fake.url}/storage/v1/object/public/desktop-releases/missing.exe`)).status, 400);
  });

  it('lets the resumable endpoint answer its own discovery request', async () => {
    const res = await fetch(`${fake.url}/storage/v1/upload/resumable`, { method: 'OPTIONS' });
    assert.equal(res.status, 204);
    assert.match(res.headers.get('tus-version') ?? '', /1\.0\.0/);
  });

  it('applies a swallowed PATCH and rewrites answer headers when told to', async () => {
    const { c } = await signedIn();
    const p = (await c.functions.invoke('prepare-transcription', { body: { requestId: 'desktop-meeting-tusfault-0', language: 'auto', smartNotesLanguage: 'auto', desktopOnly: false, durationSeconds: 1, source: 'recording', mimeType: 'audio/wav', originalFilename: 'm.wav' } })).data;
    const meta = [['bucketName', 'transcription-audio'], ['objectName', p.storagePath], ['contentType', 'audio/wav'], ['cacheControl', '3600']]
      .map(([k, v]) => `${k} ${Buffer.from(v).toString('base64')}`).join(',');
    const tus = { 'Tus-Resumable': '1.0.0', 'x-signature': p.uploadToken };
    fake.addFault({ method: 'POST', path: '/storage/v1/upload/resumable', answerHeaders: { Location: 'http://elsewhere.example.test/storage/v1/upload/resumable/x' } });
    const rewritten = await fetch(`${fake.url}/storage/v1/upload/resumable`, { method: 'POST', headers: { ...tus, 'Upload-Length': '10', 'Upload-Metadata': meta } });
    assert.equal(rewritten.headers.get('location'), 'http://elsewhere.example.test/storage/v1/upload/resumable/x');
    const created = await fetch(`${fake.url}/storage/v1/upload/resumable`, { method: 'POST', headers: { ...tus, 'Upload-Length': '10', 'Upload-Metadata': meta } });
    const location = created.headers.get('location')!;
    fake.addFault({ method: 'PATCH', path: '/storage/v1/upload/resumable/*', swallowAnswer: true });
    const patch = () => fetch(location, { method: 'PATCH', headers: { ...tus, 'Upload-Offset': '0', 'Content-Type': 'application/offset+octet-stream' }, body: Buffer.from('0123456789') });
    await assert.rejects(patch(), 'the answer never arrives');
    const head = await fetch(location, { method: 'HEAD', headers: tus });
    assert.equal(head.headers.get('upload-offset'), '10', 'yet the chunk was applied');
    assert.equal(fake.object('transcription-audio', p.storagePath)!.bytes.toString(), '0123456789');
  });

  it('refuses a signed PUT over the size limit with a "maximum" message, and an overwrite without x-upsert', async () => {
    const { c } = await signedIn();
    const p = (await c.functions.invoke('prepare-transcription', { body: { requestId: 'desktop-import-limit', language: 'auto', smartNotesLanguage: 'auto', desktopOnly: false, durationSeconds: 1, source: 'import', mimeType: 'audio/wav', originalFilename: 'a.wav' } })).data;
    const put = (bytes: number, headers: Record<string, string> = { 'x-upsert': 'true' }) => fetch(p.uploadUrl, { method: 'PUT', headers: { 'Content-Type': 'audio/wav', 'Cache-Control': 'no-cache', ...headers }, body: Buffer.alloc(bytes) });
    fake.configure({ maxObjectBytes: 1000 });
    const big = await put(1001);
    fake.configure({ maxObjectBytes: Number.POSITIVE_INFINITY });
    assert.equal(big.status, 413);
    assert.match((await big.json()).message, /maximum/);
    assert.equal((await put(10)).status, 200);
    assert.equal((await put(10, {})).status, 400, 'overwrite without x-upsert');
    assert.equal((await put(12)).status, 200, 'overwrite with x-upsert');
    assert.equal(fake.object('transcription-audio', p.storagePath)!.bytes.length, 12);
  });
});

describe('faults', () => {
  it('a dropped connection is a FunctionsFetchError; injected statuses arrive with their bodies', async () => {
    const { c } = await signedIn();
    fake.addFault({ path: '/functions/v1/prepare-transcription', drop: true });
    const dropped = await c.functions.invoke('prepare-transcription', { body: {} });
    assert.ok(dropped.error instanceof FunctionsFetchError, String(dropped.error));
    fake.addFault({ path: '/functions/v1/create-dictation-session', status: 401, body: { error: 'unauthorized' } });
    const unauthorized = (await c.functions.invoke('create-dictation-session', { body: { maxDurationSeconds: 1800 } })).error as FunctionsHttpError;
    assert.equal(unauthorized.context.status, 401);
    assert.deepEqual(await unauthorized.context.json(), { error: 'unauthorized' });
    assert.equal((await c.functions.invoke('create-dictation-session', { body: { maxDurationSeconds: 1800 } })).error, null, 'a fault fires once by default');
    // 500, not 503: the client itself retries a GET that meets 503.
    fake.addFault({ method: 'GET', path: '/rest/v1/transcriptions', status: 500, body: { message: 'Internal failure' }, skip: 1 });
    assert.equal((await c.from('transcriptions').select('id')).error, null, 'skipped');
    assert.equal((await c.from('transcriptions').select('id')).error?.message, 'Internal failure');
    fake.addFault({ path: '/functions/v1/reconcile-transcription', status: 200, body: { status: 'processing', padding: 'x'.repeat(200) }, cutAfterBytes: 20 });
    const cut = await c.functions.invoke('reconcile-transcription', { body: { jobId: 'j' } });
    assert.notEqual(cut.error, null, 'an answer cut in its body is a failure');
    fake.addFault({ path: '/functions/v1/reconcile-transcription', status: 502, body: '' });
    const empty = (await c.functions.invoke('reconcile-transcription', { body: { jobId: 'j' } })).error as FunctionsHttpError;
    assert.deepEqual([empty.context.status, await empty.context.text()], [502, '']);
    fake.addFault({ method: 'POST', path: '/rest/v1/rpc/get_referral_status', hold: 'referral' });
    let answered = false;
    const held = c.rpc('get_referral_status').then((a: any) => ((answered = true), a));
    await new Promise((r) => setTimeout(r, 200));
    assert.equal(answered, false, 'a held request waits for its release');
    fake.release('referral');
    assert.equal((await held).error, null);
    fake.addFault({ path: '/rest/v1/rpc/*', delayMs: 1500 });
    const slow = await c.rpc('get_referral_status').abortSignal(AbortSignal.timeout(200));
    assert.match(String(slow.error?.message), /abort/i);
    fake.clearFaults();
  });
});
