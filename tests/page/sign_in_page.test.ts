// Signing in through the built main window in Chromium against the fake backend: the provider
// address opened in the "browser" carries an s256 challenge, the browser's redirect comes back as a
// deep link to the running page or starts a new one, the session survives a restart, a link with
// tokens in its fragment signs nobody in, and no token, code or key reaches the console.
import assert from 'node:assert/strict';
import http from 'node:http';
import { mkdirSync } from 'node:fs';
import path from 'node:path';
import { after, before, describe, it } from 'node:test';
import type { Page } from 'playwright-core';
import { startPageHarness, type PageHarness } from '../../e2e/page/harness.js';

const appDir = process.env.PARLUNE_APP_PAGE;
if (!appDir) throw new Error('PARLUNE_APP_PAGE names the main window built for tests');

const shots = process.env.PARLUNE_ARTIFACTS ?? path.resolve('e2e/render/out');
let h: PageHarness;
const consoleLines: string[] = [];
const secrets: string[] = [];
let deliver: 'event' | 'keep' = 'event';
let kept: string[] = [];

/** Follows the authorize address as the browser would; the answer is the parlune: address. */
function browserRedirect(url: string): Promise<string> {
  return new Promise((resolve, reject) => {
    http.get(url, (res) => {
      res.resume();
      if (res.statusCode === 302 && res.headers.location) resolve(res.headers.location);
      else reject(new Error(`authorize answered ${res.statusCode}`));
    }).on('error', reject);
  });
}

before(async () => {
  h = await startPageHarness({ pagesDir: appDir, stt: false });
  secrets.push(h.backend!.anonKey);
  for (const cmd of ['plugin:window|show', 'plugin:window|unminimize', 'plugin:window|set_focus', 'set_tray_labels']) h.bridge.answer(cmd, { value: null });
  h.bridge.answer('plugin:opener|open_url', (call) => {
    // the browser opens the page, the provider signs in, and the browser hands the program's link to the system
    void browserRedirect(call.args.url).then((link) => {
      secrets.push(new URL(link).searchParams.get('code') ?? '');
      if (deliver === 'event') setTimeout(() => void h.bridge.emit('deep-link://new-url', [link]), 50);
      else kept.push(link);
    });
    return { value: null };
  });
});
after(async () => {
  await h?.close();
  const leaks = secrets.filter((s) => s.length >= 8 && consoleLines.some((line) => line.includes(s)));
  assert.deepEqual(leaks, [], 'secrets in the console');
});

/** The application screen once the stored session has been read (it shows, busy, while it is read). */
const APPLICATION = '.app-shell:not([aria-busy="true"])';

async function openMain(): Promise<Page> {
  const page = await h.context.newPage();
  // onboarding is not the subject here: the signed-in user goes straight to the application
  await page.addInitScript(() => localStorage.setItem('parlune.desktop.onboarding.v5', 'done'));
  page.on('console', (m) => consoleLines.push(m.text()));
  page.on('pageerror', (e) => consoleLines.push(String(e)));
  await page.goto(h.pageUrl + 'index.html');
  return page;
}

async function rememberSession(page: Page): Promise<void> {
  const stored = await page.evaluate(() => Object.keys(localStorage).filter((k) => k.endsWith('-auth-token')).map((k) => localStorage.getItem(k)));
  for (const raw of stored) {
    const session = JSON.parse(raw!);
    secrets.push(session.access_token, session.refresh_token);
  }
}

describe('sign-in in the main window', () => {
  it('Google through the browser while the program runs: the link arrives as an event and the application opens', async () => {
    const page = await openMain();
    await page.getByText('Continue with Google').click();
    await page.waitForSelector(APPLICATION, { timeout: 120_000 });
    await rememberSession(page);
    const [opened] = h.bridge.callsOf('plugin:opener|open_url');
    const address = new URL(opened.args.url);
    assert.equal(address.pathname, '/auth/v1/authorize');
    assert.equal(address.searchParams.get('provider'), 'google');
    assert.equal(address.searchParams.get('redirect_to'), 'parlune://auth/callback');
    assert.equal(address.searchParams.get('code_challenge_method'), 's256');
    const raised = ['plugin:window|show', 'plugin:window|unminimize', 'plugin:window|set_focus'];
    const windowCalls = h.bridge.calls.filter((c) => raised.includes(c.cmd)).map((c) => c.cmd);
    assert.deepEqual(windowCalls, raised);
    await page.close();

    // a restart: the stored session opens the application without the sign-in screen
    const again = await openMain();
    await again.waitForSelector(APPLICATION, { timeout: 120_000 });
    assert.equal(await again.getByText('Continue with Google').count(), 0);
    await again.getByRole('button', { name: 'Sign out' }).click();
    await again.getByText('Continue with Google').waitFor({ timeout: 120_000 });
    await again.close();
  });

  it('a link that starts the program is read at start and signs in', async () => {
    deliver = 'keep';
    const page = await openMain();
    await page.getByText('Continue with Google').click();
    const until = Date.now() + 10_000;
    while (kept.length === 0 && Date.now() < until) await new Promise((r) => setTimeout(r, 50));
    await page.close();
    h.bridge.answer('plugin:deep-link|get_current', { value: kept });
    const started = await openMain();
    await started.waitForSelector(APPLICATION, { timeout: 120_000 });
    await rememberSession(started);
    await started.getByRole('button', { name: 'Sign out' }).click();
    await started.getByText('Continue with Google').waitFor({ timeout: 120_000 });
    h.bridge.answer('plugin:deep-link|get_current', { value: null });
    await started.close();
  });

  it('a link with tokens in its fragment leaves the user signed out', async () => {
    const { session } = h.backend!.createUser({ email: 'someone-else@example.test' });
    secrets.push(session.access_token, session.refresh_token);
    const page = await openMain();
    await page.getByText('Continue with Google').waitFor();
    await h.bridge.emit('deep-link://new-url', [`parlune://auth/callback#access_token=${session.access_token}&refresh_token=${session.refresh_token}&token_type=bearer`]);
    await new Promise((r) => setTimeout(r, 500));
    assert.equal(await page.locator('.app-shell').count(), 0);
    assert.equal(await page.locator('.auth-error').count(), 0);
    const stored = await page.evaluate(() => Object.keys(localStorage).filter((k) => k.endsWith('-auth-token')));
    assert.deepEqual(stored, []);
    await page.close();
  });

  it('failures read as plain sentences in the chosen language, and a build without an account service says so', async () => {
    mkdirSync(shots, { recursive: true });
    // a backend that cannot be reached, and a computer without a browser
    await h.addConfig({ backendUrl: 'http://127.0.0.1:9' });
    h.bridge.answer('plugin:opener|open_url', { error: 'Operation not supported' });
    const page = await openMain();
    await page.setViewportSize({ width: 1000, height: 820 });
    const error = page.locator('.auth-error');
    await page.locator('.auth-email input').fill('new.user.with.a.long.address@example-company.test');
    await page.getByText('Email me a sign-in link').click();
    await error.waitFor({ timeout: 120_000 });
    assert.equal(await error.textContent(), 'Parlune couldn’t reach the server. Check your connection and try again.');
    // the address fits its field, which is as wide as the buttons
    const [field, button] = await Promise.all(['.auth-email input', 'button.google'].map((s) => page.locator(s).boundingBox()));
    assert.equal(Math.round(field!.width), Math.round(button!.width));
    assert.ok(await page.locator('.auth-email input').evaluate((e: HTMLInputElement) => e.scrollWidth <= e.clientWidth), 'the address is not cut off');
    await page.locator('.language-select select').selectOption('de');
    await page.getByText('DESKTOP-VORABZUGANG').waitFor();
    assert.equal(await error.textContent(), 'Parlune konnte den Server nicht erreichen. Prüfe deine Verbindung und versuche es erneut.');
    await page.screenshot({ path: path.join(shots, 'sign-in-network-failure-de.png') });
    await page.getByText('Weiter mit Google').click();
    await page.getByText('Parlune konnte deinen Webbrowser nicht öffnen: Operation not supported').waitFor({ timeout: 120_000 });
    assert.doesNotMatch((await page.locator('.auth-card').textContent())!, /Error:|AuthRetryableFetchError/);
    await page.locator('.language-select select').selectOption('en');
    await page.getByText('Parlune couldn’t open your web browser: Operation not supported').waitFor();
    await page.screenshot({ path: path.join(shots, 'sign-in-browser-failure-en.png') });
    await page.close();

    await h.addConfig({ backendUrl: h.backend!.url, anonKey: '' });
    const unconfigured = await openMain();
    await unconfigured.setViewportSize({ width: 1000, height: 820 });
    await unconfigured.locator('.auth-notice').waitFor();
    assert.match((await unconfigured.locator('.auth-notice').textContent())!, /no account service configured/);
    assert.equal(await unconfigured.getByText('Continue with Google').isDisabled(), true);
    await unconfigured.screenshot({ path: path.join(shots, 'sign-in-not-configured-en.png') });
    await unconfigured.close();
    await h.addConfig({ anonKey: h.backend!.anonKey });
  });
});
