// Dictation backups and history sync in the main window built for tests, in Chromium against the
// fakes: a dictation the speech service refuses leaves a "failed" backup that survives a reload;
// re-submitted and polled on the page's clock, its text reaches the history, the notice shows and
// its "Copy text" reaches the program's copy command; a damaged record beside a good one is listed
// as unreadable with only its deletion, and the good one still retries; turning sync on uploads 25
// seeded entries.
import assert from 'node:assert/strict';
import fs from 'node:fs';
import os from 'node:os';
import path from 'node:path';
import { after, before, describe, it } from 'node:test';
import type { Page } from 'playwright-core';
import { startPageHarness, type PageHarness } from '../../e2e/page/harness.js';
import { DICTATION_PHRASE, speechWav } from '../support/speech.js';

const appDir = process.env.PARLUNE_APP_PAGE;
if (!appDir) throw new Error('PARLUNE_APP_PAGE names the main window built for tests');

const SESSION_KEY = 'sb-127-auth-token';
let h: PageHarness;
let dir: string;

before(async () => {
  // the fake microphone needs no sound server (see the dictation page test)
  delete process.env.PULSE_SERVER;
  dir = fs.mkdtempSync(path.join(os.tmpdir(), 'parlune-backups-page-'));
  h = await startPageHarness({ pagesDir: appDir, microphoneWav: speechWav(dir, 'speech', DICTATION_PHRASE) });
  for (const cmd of ['plugin:window|show', 'plugin:window|unminimize', 'plugin:window|set_focus', 'set_tray_labels', 'set_tray_hands_free', 'copy_text']) {
    h.bridge.answer(cmd, { value: null });
  }
});
after(async () => {
  await h?.close();
  fs.rmSync(dir, { recursive: true, force: true });
});

async function until<T>(what: string, read: () => Promise<T>, ok: (value: T) => boolean, ms = 120_000): Promise<T> {
  const end = Date.now() + ms;
  for (;;) {
    const value = await read();
    if (ok(value)) return value;
    if (Date.now() > end) throw new Error(`${what}: still ${JSON.stringify(value)}`);
    await new Promise((r) => setTimeout(r, 100));
  }
}

/** The main window signed in with a stored session, onboarding done; `session` null keeps what the last window stored (a restart). */
async function openSignedIn(page: Page, session: unknown, options: { clock?: boolean } = {}): Promise<void> {
  if (options.clock) await page.clock.install();
  // the connections welcome card, standing over the page's bottom right a moment after start, would cover the orb
  await page.addInitScript(([key, value]) => {
    localStorage.setItem('parlune.desktop.onboarding.v5', 'done');
    if (value !== 'null') {
      localStorage.setItem(key, value);
      localStorage.setItem(`parlune.connections.0.4.13.${JSON.parse(value).user.id}`, 'done');
    }
  }, [SESSION_KEY, JSON.stringify(session)] as const);
  await page.goto(h.pageUrl + 'index.html');
  await until('the test hook', () => page.evaluate(() => typeof (window as any).__PARLUNE_TEST_BACKUPS__ === 'object'), (v) => v);
}

interface Backup { id: string; status: string; error?: string; jobId?: string; audioBytes: number; audioType: string; createdAt: string }
const backups = (page: Page) => page.evaluate(() => (window as any).__PARLUNE_TEST_BACKUPS__.list() as Promise<Backup[]>);

describe('dictation backups in the main window', () => {
  it('a refused dictation keeps its audio across a reload; re-submitted and polled, its text arrives with the notice', async () => {
    const { user, session } = h.backend!.createUser({});
    h.stt!.setDefaultScenario({ behaviour: 'error-500', afterFrames: 5 });
    const page = await h.context.newPage();
    await openSignedIn(page, session);

    // hold the capture view's orb, speak, let go
    const orb = page.locator('.capture-orb');
    await orb.hover();
    await page.mouse.down();
    await until('the connection to the speech service', () => Promise.resolve(h.stt!.connections.length), (n) => n > 0);
    await page.waitForTimeout(2_000);
    await page.mouse.up();
    const [failed] = await until('a failed backup', () => backups(page), (list) => list.length === 1 && list[0]!.status === 'failed');
    assert.ok(failed!.audioBytes > 1_000, `recorded ${failed!.audioBytes} bytes`);
    assert.equal((failed as unknown as { mimeType: string }).mimeType, 'audio/webm');
    assert.match(failed!.audioType, /^audio\/webm/);
    assert.match(failed!.error ?? '', /The audio is saved under Local audio recovery\.$/);
    await page.close();

    // a restart of the window: the record is still there; the job needs a second look to complete
    const again = await h.context.newPage();
    await openSignedIn(again, null, { clock: true });
    const [kept] = await until('the backup after a reload', () => backups(again), (list) => list.length === 1);
    assert.deepEqual([kept!.id, kept!.status, kept!.audioBytes], [failed!.id, 'failed', failed!.audioBytes]);
    h.backend!.scriptNextJob(['processing', 'processing', 'processing', 'completed']);
    h.backend!.store.requests.length = 0;
    await again.evaluate((id) => (window as any).__PARLUNE_TEST_BACKUPS__.resubmit(id), kept!.id);
    const [queued] = await backups(again);
    assert.equal(queued!.status, 'queued');
    const put = h.backend!.requests({ method: 'PUT' });
    assert.deepEqual(put.map((r) => r.bodyBytes), [failed!.audioBytes]);
    // the first look finds the job still working; the one 8 s later finds it done
    await until('the first look at the job', () => Promise.resolve(h.backend!.requests({ method: 'GET', path: '/rest/v1/transcription_jobs' }).length), (n) => n >= 2);
    assert.equal((await backups(again)).length, 1);
    await again.clock.runFor(8_000);
    await until('the record completed', () => backups(again), (list) => list.length === 0);
    const history = await again.evaluate(() => (window as any).__PARLUNE_TEST_BACKUPS__.history() as Promise<{ id: string; text: string; userId: string }[]>);
    assert.deepEqual(history.map((e) => [e.id, e.text, e.userId]), [[failed!.id, 'Hello world. This is a dictation test.', user.id]]);

    const notice = again.locator('.main-companion-notice');
    await notice.getByText('Recovered dictation is ready').waitFor();
    await notice.getByText('Saved in Library → Quick dictations on this computer.').waitFor();
    await notice.getByRole('button', { name: 'Copy text' }).click();
    await until('copy_text', () => Promise.resolve(h.bridge.callsOf('copy_text')), (calls) => calls.length === 1);
    assert.deepEqual(h.bridge.callsOf('copy_text')[0]!.args, { text: 'Hello world. This is a dictation test.' });
    await again.close();
  });
});

describe('a damaged backup record in the main window', () => {
  it('is listed as unreadable beside a good record, which still retries, and can be deleted', async () => {
    const { user, session } = h.backend!.createUser({});
    const page = await h.context.newPage();
    try {
      await damagedBesideGood(page, user.id, session);
    } finally {
      await page.close();
    }
  });
});

/** The damaged-record test on its page, which the test closes whatever happens. */
async function damagedBesideGood(page: Page, userId: string, session: unknown): Promise<void> {
  await openSignedIn(page, session);
  await backups(page); // the page's store exists from here on
  // as the web view's store may hold them: a good record, and one whose recording was lost
  await page.evaluate(async (userId) => {
    const db = await new Promise<IDBDatabase>((resolve, reject) => {
      const open = indexedDB.open('parlune-desktop');
      open.onsuccess = () => resolve(open.result);
      open.onerror = () => reject(open.error);
    });
    const tx = db.transaction('dictation-backups', 'readwrite');
    const store = tx.objectStore('dictation-backups');
    store.put({
      id: 'good-1', userId, createdAt: '2026-03-05T10:00:00.000Z', durationSeconds: 3, mimeType: 'audio/webm',
      audio: new Blob([new Uint8Array(2_000).fill(7)], { type: 'audio/webm' }), status: 'failed', error: 'Internal server error.',
    });
    store.put({ id: 'damaged-1', userId, createdAt: '2026-03-05T09:00:00.000Z', audio: 'lost', status: 'sideways' });
    await new Promise((resolve, reject) => {
      tx.oncomplete = resolve;
      tx.onerror = () => reject(tx.error);
    });
    db.close();
  }, userId);
  await page.reload();
  const rows = page.locator('.recovery-panel .dictation-backup');
  await until('both rows', () => rows.count(), (n) => n === 2);
  const damaged = page.locator('.recovery-panel .dictation-backup.unreadable');
  await damaged.getByText("This recovery copy can't be read.").waitFor();
  assert.deepEqual(await damaged.getByRole('button').evaluateAll((buttons) => buttons.map((b) => b.getAttribute('aria-label'))), ['Delete recovery audio']);

  // the re-submitted job stays at work while the test looks
  h.backend!.scriptNextJob(['processing', 'processing', 'processing', 'processing', 'processing']);
  h.backend!.store.requests.length = 0;
  await page.locator('.recovery-panel .dictation-backup.failed').getByRole('button', { name: 'Retry' }).click();
  await until('the upload', () => Promise.resolve(h.backend!.requests({ method: 'PUT' }).map((r) => r.bodyBytes)), (sizes) => sizes.length === 1);
  assert.deepEqual(h.backend!.requests({ method: 'PUT' }).map((r) => r.bodyBytes), [2_000]);
  await until('the good record queued', () => backups(page), (list) => list.length === 1 && list[0]!.status === 'queued');

  await damaged.getByRole('button', { name: 'Delete recovery audio' }).click();
  await until('the damaged row gone', () => damaged.count(), (n) => n === 0);
  const left = await page.evaluate(async () => {
    const db = await new Promise<IDBDatabase>((resolve) => {
      const open = indexedDB.open('parlune-desktop');
      open.onsuccess = () => resolve(open.result);
    });
    const keys = await new Promise<IDBValidKey[]>((resolve) => {
      const request = db.transaction('dictation-backups').objectStore('dictation-backups').getAllKeys();
      request.onsuccess = () => resolve(request.result);
    });
    db.close();
    return keys;
  });
  assert.deepEqual(left, ['good-1']);
}

describe('history sync in the main window', () => {
  it('turned on with 25 local entries fills the cloud history', async () => {
    const { user, session } = h.backend!.createUser({});
    const page = await h.context.newPage();
    await openSignedIn(page, session);
    const entries = Array.from({ length: 25 }, (_, i) => ({
      id: `00000000-0000-4000-8000-${String(i + 1).padStart(12, '0')}`,
      userId: user.id,
      text: `Entry ${i + 1}.`,
      createdAt: new Date(Date.UTC(2026, 2, 5, 9, i)).toISOString(),
      durationSeconds: 2,
    }));
    await page.evaluate((list) => (window as any).__PARLUNE_TEST_BACKUPS__.seedHistory(list), entries);
    assert.equal(h.backend!.rows('quick_dictations').filter((r) => r.user_id === user.id).length, 0, 'nothing while sync is off');
    h.backend!.store.requests.length = 0;
    await page.evaluate(() => (window as any).__PARLUNE_TEST_BACKUPS__.setSync(true));
    const rows = await until('the cloud rows', () => Promise.resolve(h.backend!.rows('quick_dictations').filter((r) => r.user_id === user.id)), (r) => r.length === 25);
    assert.deepEqual(rows.map((r) => r.id).sort(), entries.map((e) => e.id).sort());
    const status = await until('the status', () => page.evaluate(() => (window as any).__PARLUNE_TEST_BACKUPS__.syncStatus()), (s) => s?.state === 'done');
    assert.equal(status.count, 25);
    assert.deepEqual(h.backend!.requests({ method: 'POST', path: '/rest/v1/quick_dictations' }).map((r) => JSON.parse(r.bodyText ?? '[]').length), [10, 10, 5]);
    await page.close();
  });
});
