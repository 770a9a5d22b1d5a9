// The library's data in the main window built for tests, in Chromium against the fake backend: the
// snapshot's requests at sign-in, the 30 s first-page refresh only while a row works and the page
// is visible (the test drives the page's clock and its visibility), a held answer for a user who
// has since been replaced leaving nothing of that user in the snapshot, and the Markdown download.
import assert from 'node:assert/strict';
import fs from 'node:fs';
import { after, before, describe, it } from 'node:test';
import type { Page } from 'playwright-core';
import { startPageHarness, type PageHarness } from '../../e2e/page/harness.js';

const appDir = process.env.PARLUNE_APP_PAGE;
if (!appDir) throw new Error('PARLUNE_APP_PAGE names the main window built for tests');

let h: PageHarness;
const SESSION_KEY = 'sb-127-auth-token';

before(async () => {
  h = await startPageHarness({ pagesDir: appDir, stt: false });
  for (const cmd of ['plugin:window|show', 'plugin:window|unminimize', 'plugin:window|set_focus', 'set_tray_labels']) h.bridge.answer(cmd, { value: null });
});
after(async () => {
  await h?.close();
});

interface SnapshotState {
  snapshot: { library: { id: string }[]; libraryTotal: number; recoveredDictations: { id: string }[] } | null;
  loading: boolean;
  error: string;
}

const state = (page: Page) => page.evaluate(() => (window as any).__PARLUNE_TEST_LIBRARY__?.state() as SnapshotState | undefined);

async function until<T>(what: string, read: () => Promise<T>, ok: (value: T) => boolean, ms = 30_000): Promise<T> {
  const end = Date.now() + ms;
  for (;;) {
    const value = await read();
    if (ok(value)) return value;
    if (Date.now() > end) throw new Error(`${what}: still ${JSON.stringify(value)}`);
    await new Promise((r) => setTimeout(r, 50));
  }
}

function newUser(rows: Record<string, unknown>[]) {
  const { user, session } = h.backend!.createUser({});
  h.backend!.seedRows('transcriptions', rows.map((r, i) => ({
    user_id: user.id, title: `Row ${i}`, language: 'en', duration_seconds: 60, source: 'recording', status: 'completed',
    created_at: new Date(Date.UTC(2026, 2, 4, 9, i)).toISOString(), ...r,
  })));
  return { userId: user.id as string, session };
}

/** The main window, signed in with a stored session (as after a restart), onboarding done; visibility driven by the test. */
async function openSignedIn(session: unknown, options: { clock?: boolean } = {}): Promise<Page> {
  const page = await h.context.newPage();
  if (options.clock) await page.clock.install();
  await page.addInitScript(([key, value]) => {
    localStorage.setItem('parlune.desktop.onboarding.v5', 'done');
    localStorage.setItem(key, value);
    const w = window as any;
    w.__visibility = 'visible';
    Object.defineProperty(document, 'visibilityState', { configurable: true, get: () => w.__visibility });
    Object.defineProperty(document, 'hidden', { configurable: true, get: () => w.__visibility !== 'visible' });
  }, [SESSION_KEY, JSON.stringify(session)] as const);
  await page.goto(h.pageUrl + 'index.html');
  return page;
}

const setVisibility = (page: Page, value: 'visible' | 'hidden') =>
  page.evaluate((v) => {
    (window as any).__visibility = v;
    document.dispatchEvent(new Event('visibilitychange'));
  }, value);

const listReads = () => h.backend!.requests({ method: 'GET', path: '/rest/v1/transcriptions' }).filter((r) => r.query.limit === '100');

describe('library snapshot in the main window', () => {
  it('at sign-in: the first page with its exact count and the recovered dictations', async () => {
    h.backend!.store.requests.length = 0;
    const { session } = newUser([{ id: 'a-1' }, { id: 'a-2' }, { id: 'a-rec', desktop_only: true, transcript: 'kept' }]);
    const page = await openSignedIn(session);
    const got = await until('the snapshot', () => state(page), (s) => !!s?.snapshot);
    assert.deepEqual(got!.snapshot!.library.map((r) => r.id), ['a-2', 'a-1']);
    assert.equal(got!.snapshot!.libraryTotal, 2);
    assert.deepEqual(got!.snapshot!.recoveredDictations.map((r) => r.id), ['a-rec']);
    const [first] = listReads();
    assert.ok(first, 'a first-page read');
    assert.equal(first.query.order, 'created_at.desc,id.desc');
    assert.equal(first.query.desktop_only, 'eq.false');
    assert.match(first.headers.find(([n]) => n === 'prefer')?.[1] ?? '', /count=exact/);
    const rpc = h.backend!.requests({ method: 'POST', path: '/rest/v1/rpc/get_desktop_recovery_transcriptions' });
    assert.equal(rpc.length, 1);
    assert.deepEqual(JSON.parse(rpc[0].bodyText ?? '{}'), { p_limit: 100 });
    await page.close();
  });

  it('refreshes the first page every 30 s only while a row works and the page is visible', async () => {
    const { session } = newUser([{ id: 'w-1', status: 'processing' }, { id: 'w-2' }]);
    h.backend!.store.requests.length = 0;
    const page = await openSignedIn(session, { clock: true });
    await until('the snapshot', () => state(page), (s) => !!s?.snapshot);
    const reads = () => Promise.resolve(listReads().length);
    assert.equal(await reads(), 1);

    await page.clock.runFor(30_000);
    await until('a refresh after 30 s', reads, (n) => n === 2);

    await setVisibility(page, 'hidden');
    await page.clock.runFor(65_000);
    await new Promise((r) => setTimeout(r, 300));
    assert.equal(await reads(), 2, 'no refresh while hidden');
    await setVisibility(page, 'visible');
    await until('a refresh on becoming visible', reads, (n) => n === 3);

    // the row completes: the next refresh sees it, and then the refreshes stop
    h.backend!.updateRows('transcriptions', { id: 'w-1' }, { status: 'completed', ai_insights_status: 'completed' });
    await page.clock.runFor(30_000);
    await until('the refresh that sees it done', reads, (n) => n === 4);
    await until('no working row', () => state(page), (s) => s?.snapshot?.library.length === 2);
    await page.clock.runFor(120_000);
    await new Promise((r) => setTimeout(r, 300));
    assert.equal(await reads(), 4, 'no refresh without a working row');
    await page.close();
  });

  it("a held answer for a replaced user leaves nothing of that user's rows", async () => {
    const ana = newUser([{ id: 'ana-1' }, { id: 'ana-2' }]);
    const ben = newUser([{ id: 'ben-1' }]);
    h.backend!.addFault({ method: 'GET', path: '/rest/v1/transcriptions', hold: 'ana-snapshot' });
    h.backend!.store.requests.length = 0;
    const page = await openSignedIn(ana.session);
    await until('ana\'s held read', () => Promise.resolve(listReads().length), (n) => n === 1);
    await until('the hook', () => page.evaluate(() => typeof (window as any).__PARLUNE_TEST_LIBRARY__ === 'object'), (v) => v);
    const b = ben.session as { access_token: string; refresh_token: string };
    await page.evaluate(([a, r]) => (window as any).__PARLUNE_TEST_LIBRARY__.switchUser(a, r), [b.access_token, b.refresh_token]);
    await until('ben\'s snapshot', () => state(page), (s) => s?.snapshot?.library.map((r) => r.id).join() === 'ben-1');
    h.backend!.release('ana-snapshot');
    await new Promise((r) => setTimeout(r, 1000));
    const after = await state(page);
    assert.deepEqual(after!.snapshot!.library.map((r) => r.id), ['ben-1']);
    assert.equal(after!.error, '');
    await page.close();
  });

  it('downloads a transcript as Markdown with its file name and exact bytes', async () => {
    const { session } = newUser([]);
    const page = await openSignedIn(session);
    await until('the hook', () => page.evaluate(() => typeof (window as any).__PARLUNE_TEST_LIBRARY__ === 'object'), (v) => v);
    const row = {
      id: 't', title: 'Plan: <Q3> "final"', language: 'de', duration_seconds: 65.4, source: 'import', status: 'completed',
      created_at: '2026-03-04T09:05:07Z', speaker_labels: null, ai_insights_status: null, ai_insights_language: null, original_filename: null,
      transcript: 'Grüße — 会议', speaker_segments: null, ai_insights: null,
    };
    const [download, name] = await Promise.all([
      page.waitForEvent('download'),
      page.evaluate((r) => (window as any).__PARLUNE_TEST_LIBRARY__.download(r), row),
    ]);
    assert.equal(name, 'Plan- -Q3- -final-.md');
    assert.equal(download.suggestedFilename(), 'Plan- -Q3- -final-.md');
    const bytes = fs.readFileSync((await download.path())!);
    assert.equal(
      bytes.toString('utf8'),
      '# Plan: \\<Q3\\> "final"\n\nDate: 2026-03-04T09:05:07.000Z  \nDuration: 1:05  \nLanguage: de\n\n## Transcript\n\nGrüße — 会议\n',
    );
    await page.close();
  });
});
