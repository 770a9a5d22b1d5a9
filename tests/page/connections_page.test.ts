// The AI connections panel on the settings page and the connections welcome card, in Chromium
// against the fake backend with the bridge stub: the key list at panel start (Advanced still
// closed), a key created, shown once, copied through copy_text and hidden, gone from the page when
// the settings are left; a malformed token; the limit of 10; an account change while the panel is
// open; and no token left in local storage, IndexedDB or the console. The welcome card opens the
// panel and stays gone after a reload; standing over the page, it moves nothing when it steps aside
// for a dictation, so the orb held down with the mouse stays under the pointer.
import assert from 'node:assert/strict';
import fs from 'node:fs';
import os from 'node:os';
import path from 'node:path';
import { after, before, describe, it } from 'node:test';
import type { Page } from 'playwright-core';
import { startPageHarness, until, type PageHarness } from '../../e2e/page/harness.js';
import { DICTATION_PHRASE, speechWav } from '../support/speech.js';

const appDir = process.env.PARLUNE_APP_PAGE;
const shots = process.env.PARLUNE_ARTIFACTS ?? `${process.env.PARLUNE_BUILD_DIR ?? 'build'}/artifacts/ai-connections`;
if (!appDir) throw new Error('PARLUNE_APP_PAGE names the main window built for tests');

const KEYS = '/functions/v1/history-api-keys';
const TOKEN_FORMAT = /^[a-z]{3}_[0-9a-f]{64}$/;

let h: PageHarness;
const consoleLines: string[] = [];
const tokens: string[] = [];

let audioDir: string;

before(async () => {
  // the fake microphone needs no sound server (see the dictation page test)
  delete process.env.PULSE_SERVER;
  audioDir = fs.mkdtempSync(path.join(os.tmpdir(), 'parlune-connections-page-'));
  h = await startPageHarness({ pagesDir: appDir, microphoneWav: speechWav(audioDir, 'speech', DICTATION_PHRASE), connectionsWelcome: true });
  for (const cmd of ['set_tray_labels', 'overlay_set_visible', 'plugin:window|show', 'copy_text']) h.bridge.answer(cmd, { value: null });
});
after(async () => {
  await h?.close();
  fs.rmSync(audioDir, { recursive: true, force: true });
  assert.deepEqual(consoleLines.filter((line) => /pageerror|Uncaught/.test(line)), []);
  for (const token of tokens) assert.ok(!consoleLines.some((line) => line.includes(token)), 'no token in the console');
});

function newUser(email: string): { id: string; session: string } {
  const created = h.backend!.createUser({ email });
  return { id: created.user.id, session: JSON.stringify(created.session) };
}

const nav = (page: Page, name: string) => page.getByRole('navigation', { name: 'Main navigation' }).getByRole('button', { name, exact: true });

async function openApp(session: string, onboarded = true): Promise<Page> {
  const page = await h.context.newPage();
  page.on('console', (m) => consoleLines.push(m.text()));
  page.on('pageerror', (e) => consoleLines.push(`pageerror ${e}`));
  await page.addInitScript(
    ({ s, onboarded }) => {
      if (!sessionStorage.getItem('seeded')) {
        localStorage.setItem('sb-127-auth-token', s);
        if (onboarded) localStorage.setItem('parlune.desktop.onboarding.v5', 'done');
        sessionStorage.setItem('seeded', '1');
      }
    },
    { s: session, onboarded },
  );
  await page.goto(h.pageUrl + 'index.html');
  await nav(page, 'Capture').waitFor({ timeout: 120_000 });
  return page;
}

async function openPanel(session: string): Promise<Page> {
  const page = await openApp(session);
  await nav(page, 'Settings').click();
  await page.locator('#ai-connections').waitFor({ state: 'attached', timeout: 120_000 });
  return page;
}

async function openAdvanced(page: Page): Promise<void> {
  const details = page.locator('details', { has: page.locator('#ai-connections') });
  if ((await details.getAttribute('open')) === null) await details.locator('summary').first().click();
  await page.getByRole('heading', { name: 'Your connections' }).waitFor();
}

const keyRow = (page: Page, name: string) => page.locator('.history-key', { has: page.locator('.history-key-name', { hasText: new RegExp(`^${name}$`) }) });
const newKeyRegion = (page: Page) => page.getByRole('region', { name: 'Your new history key' });
const createButton = (page: Page) => page.getByRole('button', { name: 'Create read-only key' });


/** Whether the page shows `text` anywhere: in its markup or in a field's value. */
const pageHolds = (page: Page, text: string) =>
  page.evaluate((t) => document.documentElement.outerHTML.includes(t) || [...document.querySelectorAll('input, textarea')].some((e) => (e as HTMLInputElement).value.includes(t)), text);

/** Every value the page keeps in local storage and IndexedDB, as one text. */
async function storedText(page: Page): Promise<string> {
  return page.evaluate(async () => {
    const parts: string[] = [];
    for (let i = 0; i < localStorage.length; i++) {
      const key = localStorage.key(i)!;
      parts.push(key, localStorage.getItem(key) ?? '');
    }
    for (const info of await indexedDB.databases()) {
      if (!info.name) continue;
      const db = await new Promise<IDBDatabase>((resolve, reject) => {
        const open = indexedDB.open(info.name!);
        open.onsuccess = () => resolve(open.result);
        open.onerror = () => reject(open.error);
      });
      for (const store of Array.from(db.objectStoreNames)) {
        const all = await new Promise<unknown[]>((resolve, reject) => {
          const request = db.transaction(store, 'readonly').objectStore(store).getAll();
          request.onsuccess = () => resolve(request.result);
          request.onerror = () => reject(request.error);
        });
        parts.push(JSON.stringify(all));
      }
      db.close();
    }
    return parts.join('\n');
  });
}

describe('AI connections in the settings page', () => {
  it('lists the keys at panel start, creates one, shows and copies it once, and forgets it', async () => {
    const user = newUser('keys@example.test');
    h.backend!.seedHistoryKeys(user.id, [
      { name: 'Desk agent', token_prefix: 'plk_seed0001' },
      { name: 'Old laptop', revoked_at: new Date(Date.now() - 3_600_000).toISOString() },
    ]);
    const before = h.backend!.requests({ method: 'GET', path: KEYS }).length;
    const page = await openPanel(user.session);
    // the list is read while Advanced is still closed
    await until(() => h.backend!.requests({ method: 'GET', path: KEYS }).length > before, 'the list at panel start');
    await openAdvanced(page);
    await keyRow(page, 'Desk agent').waitFor();
    assert.match((await keyRow(page, 'Desk agent').locator('.history-key-meta').textContent()) ?? '', /^plk_seed0001… · Active · Expires /);
    assert.match((await keyRow(page, 'Old laptop').locator('.history-key-meta').textContent()) ?? '', / · Revoked · /);
    assert.equal(await keyRow(page, 'Old laptop').getByRole('button').count(), 0);
    assert.equal(await page.getByLabel('Connection name').inputValue(), 'My local AI tool');

    await page.getByLabel('Connection name').fill('Laptop');
    await page.getByLabel('Expires after').selectOption('7');
    await createButton(page).click();
    await newKeyRegion(page).waitFor();
    const stored = h.backend!.historyKeys(user.id).find((k) => k.name === 'Laptop')!;
    tokens.push(stored.token);
    const field = page.getByRole('textbox', { name: 'New history API key' });
    assert.equal(await field.inputValue(), stored.token);
    assert.match(await field.inputValue(), TOKEN_FORMAT);
    assert.equal(await createButton(page).isDisabled(), true);
    assert.deepEqual(await page.locator('.history-key-name').allTextContents(), ['Laptop', 'Desk agent', 'Old laptop']);
    const body = JSON.parse(h.backend!.requests({ method: 'POST', path: KEYS }).at(-1)!.bodyText!);
    assert.deepEqual(body, { action: 'create', name: 'Laptop', expires_in_days: 7 });
    fs.mkdirSync(shots, { recursive: true });
    await page.screenshot({ path: `${shots}/new-key.png`, fullPage: true });

    await newKeyRegion(page).getByRole('button', { name: 'Copy key' }).click();
    await page.getByText('Key copied. Keep it private.').waitFor();
    assert.equal(h.bridge.callsOf('copy_text').at(-1)?.args.text, stored.token);
    await page.getByRole('button', { name: 'I saved it — hide key' }).click();
    await page.getByText('Key hidden. It cannot be shown again.').waitFor();
    assert.equal(await newKeyRegion(page).count(), 0);
    assert.equal(await pageHolds(page, stored.token), false, 'the hidden token is gone from the page');

    // a second key, then leaving the settings while it is shown
    await page.getByLabel('Connection name').fill('Second');
    await createButton(page).click();
    await newKeyRegion(page).waitFor();
    const second = h.backend!.historyKeys(user.id).find((k) => k.name === 'Second')!.token;
    tokens.push(second);
    assert.equal(await pageHolds(page, second), true);
    await nav(page, 'Capture').click();
    await until(async () => !(await pageHolds(page, second)), 'the token gone with the settings');
    await nav(page, 'Settings').click();
    await openAdvanced(page);
    await keyRow(page, 'Second').waitFor();
    assert.equal(await newKeyRegion(page).count(), 0);

    const kept = await storedText(page);
    for (const token of tokens) assert.ok(!kept.includes(token), 'no token in local storage or IndexedDB');
    assert.ok(!h.backend!.requests({}).some((r) => (r.path + JSON.stringify(r.query)).includes(stored.token)), 'no token in an address');
    await page.close();
  });

  it('shows the create failure for a malformed token and no key, and lists the key after a refresh', async () => {
    const user = newUser('malformed@example.test');
    const page = await openPanel(user.session);
    await openAdvanced(page);
    await page.getByText('No AI connections yet. Choose your AI client above to connect.').waitFor();
    h.backend!.configure({ malformedKeyToken: true });
    try {
      await createButton(page).click();
      await page.getByRole('alert').filter({ hasText: 'Could not create a key. Refresh the list before retrying' }).waitFor();
    } finally {
      h.backend!.configure({ malformedKeyToken: false });
    }
    tokens.push(h.backend!.historyKeys(user.id)[0].token.toUpperCase());
    assert.equal(await newKeyRegion(page).count(), 0);
    assert.equal(await pageHolds(page, h.backend!.historyKeys(user.id)[0].token.toUpperCase()), false);
    await page.getByRole('button', { name: 'Refresh', exact: true }).click();
    await keyRow(page, 'My local AI tool').waitFor();
    await page.close();
  });

  it('disables create with 10 active keys and enables it after a revoke', async () => {
    const user = newUser('limit@example.test');
    h.backend!.seedHistoryKeys(user.id, Array.from({ length: 10 }, (_, i) => ({ name: `Agent ${i}` })));
    const page = await openPanel(user.session);
    await openAdvanced(page);
    await keyRow(page, 'Agent 9').waitFor();
    await until(async () => !(await page.getByRole('button', { name: 'Refresh', exact: true }).isDisabled()), 'the list');
    assert.equal(await createButton(page).isDisabled(), true);
    await page.getByText('You have 10 active keys. Revoke one before creating another.').waitFor();
    await page.getByRole('button', { name: 'Revoke Agent 4' }).click();
    await page.getByText('Access revoked for Agent 4.').waitFor();
    assert.match((await keyRow(page, 'Agent 4').locator('.history-key-meta').textContent()) ?? '', / · Revoked · /);
    assert.equal(await createButton(page).isDisabled(), false);
    assert.equal(await page.getByText('You have 10 active keys.', { exact: false }).count(), 0);
    assert.ok(h.backend!.historyKeys(user.id).find((k) => k.name === 'Agent 4')!.revoked_at);
    await page.close();
  });

  it('fails refresh, create and revoke with their texts once another account is signed in', async () => {
    const user = newUser('first@example.test');
    const other = newUser('second@example.test');
    h.backend!.seedHistoryKeys(user.id, [{ name: 'Mine' }]);
    h.backend!.seedHistoryKeys(other.id, [{ name: 'Not mine' }]);
    const page = await openPanel(user.session);
    await openAdvanced(page);
    await keyRow(page, 'Mine').waitFor();
    await until(async () => !(await page.getByRole('button', { name: 'Refresh', exact: true }).isDisabled()), 'the list');
    await page.evaluate((s) => localStorage.setItem('sb-127-auth-token', s), other.session);
    const posts = h.backend!.requests({ method: 'POST', path: KEYS }).length;

    await page.getByRole('button', { name: 'Refresh', exact: true }).click();
    await page.getByRole('alert').filter({ hasText: 'Could not load history connections. Check your connection and try again.' }).waitFor();
    await page.getByLabel('Connection name').fill('Sneaky');
    await createButton(page).click();
    await page.getByRole('alert').filter({ hasText: 'Could not create a key.' }).waitFor();
    await page.getByRole('button', { name: 'Revoke Mine' }).click();
    await page.getByRole('alert').filter({ hasText: 'Could not revoke this key. Access may still be active. Please try again.' }).waitFor();
    assert.equal(h.backend!.requests({ method: 'POST', path: KEYS }).length, posts, 'nothing was sent for the other account');
    assert.equal(await keyRow(page, 'Not mine').count(), 0);
    assert.equal(await keyRow(page, 'Mine').count(), 1);
    await page.close();
  });
});

describe('the connections welcome card', () => {
  it('opens the AI connections with "Show me how" and stays gone after a reload', async () => {
    const user = newUser('welcome@example.test');
    const page = await openApp(user.session);
    const card = page.getByRole('region', { name: 'New Parlune connections' });
    await card.waitFor({ timeout: 120_000 });
    await card.getByRole('button', { name: 'Connect a calendar →' }).waitFor();
    await card.getByRole('button', { name: 'Show me how →' }).click();
    await page.locator('#ai-connections').waitFor();
    assert.equal(await page.locator('details', { has: page.locator('#ai-connections') }).getAttribute('open'), '');
    await until(() => page.evaluate(() => !!document.activeElement?.closest('#ai-connections')), 'the panel focused');
    assert.equal(await card.count(), 0);
    assert.equal(await page.evaluate((id) => localStorage.getItem(`parlune.connections.0.4.13.${id}`), user.id), 'done');

    await page.reload();
    await nav(page, 'Capture').click();
    const checks = h.backend!.requests({ path: '/functions/v1/calendar-oauth' }).length;
    await new Promise((r) => setTimeout(r, 3500));
    await page.evaluate(() => window.dispatchEvent(new Event('focus')));
    await new Promise((r) => setTimeout(r, 500));
    assert.equal(await card.count(), 0);
    assert.equal(h.backend!.requests({ path: '/functions/v1/calendar-oauth' }).length, checks, 'a used card checks nothing');
    await page.close();
  });

  it('steps aside for a dictation without moving the page, so the orb stays under the pointer', async () => {
    const user = newUser('held-welcome@example.test');
    const page = await openApp(user.session);
    // tall enough that the card, at the bottom right, leaves the orb free
    await page.setViewportSize({ width: 1280, height: 1200 });
    const card = page.getByRole('region', { name: 'New Parlune connections' });
    await card.waitFor({ timeout: 120_000 });
    const at = async () => {
      const box = (await page.locator('.capture-card:not(.import-card)').boundingBox())!;
      return [Math.round(box.x), Math.round(box.y)];
    };
    const resting = await at();
    await card.evaluate((el) => Promise.all(el.getAnimations().map((a) => a.finished)));
    const shots = process.env.PARLUNE_ARTIFACTS ?? path.resolve('e2e/render/out');
    fs.mkdirSync(shots, { recursive: true });
    await page.screenshot({ path: path.join(shots, 'main-capture-welcome.png') });
    const orb = page.locator('.capture-orb');
    await orb.hover();
    await page.mouse.down();
    await page.locator('.capture-orb.starting, .capture-orb.listening').waitFor({ timeout: 120_000 });
    assert.deepEqual(await at(), resting, 'the dictation card stays where it was as the dictation starts');
    await page.locator('.capture-orb.listening').waitFor({ timeout: 120_000 });
    assert.deepEqual(await at(), resting, 'and while listening');
    assert.equal(await card.count(), 0, 'the card steps aside during the dictation');
    await page.screenshot({ path: path.join(shots, 'main-capture-welcome-listening.png') });
    await until(() => Promise.resolve(h.stt!.connections.length > 0), 'the speech service');
    await page.mouse.up();
    await page.locator('.capture-orb.idle, .capture-orb.done, .capture-orb.error').waitFor({ timeout: 120_000 });
    await card.waitFor();
    assert.deepEqual(await at(), resting, 'and once it ended, with the card back');
    await page.close();
  });
});
