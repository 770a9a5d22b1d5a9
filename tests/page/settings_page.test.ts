// The settings page of the main window built for tests, in Chromium against the fake backend and the
// bridge stub: its sections and navigation, the navigation's pin and what releases it, and the
// requests to open the page at an element.
import assert from 'node:assert/strict';
import fs from 'node:fs';
import { after, before, describe, it } from 'node:test';
import type { Page } from 'playwright-core';
import { startPageHarness, type PageHarness } from '../../e2e/page/harness.js';

const appDir = process.env.PARLUNE_APP_PAGE;
const shots = process.env.PARLUNE_ARTIFACTS ?? `${process.env.PARLUNE_BUILD_DIR ?? 'build'}/artifacts/settings-page`;
if (!appDir) throw new Error('PARLUNE_APP_PAGE names the main window built for tests');

let h: PageHarness;
let session: string;
const consoleLines: string[] = [];

const SECTIONS = ['Account', 'Dictation', 'Microphone icon', 'Meetings & calendars', 'General', 'Invite friends', 'Updates', 'Advanced'];

before(async () => {
  h = await startPageHarness({ pagesDir: appDir, stt: false });
  for (const cmd of ['set_tray_labels', 'overlay_set_visible', 'plugin:window|show', 'copy_text', 'plugin:autostart|enable', 'plugin:autostart|disable']) {
    h.bridge.answer(cmd, { value: null });
  }
  h.bridge.answer('plugin:autostart|is_enabled', { value: true });
  const created = h.backend!.createUser({ email: 'settings@example.test' });
  session = JSON.stringify(created.session);
});
after(async () => {
  await h?.close();
  const errors = consoleLines.filter((line) => /pageerror|Uncaught/.test(line));
  assert.deepEqual(errors, []);
});

async function openApp(size = { width: 1180, height: 820 }): Promise<Page> {
  const page = await h.context.newPage();
  await page.setViewportSize(size);
  page.on('console', (m) => consoleLines.push(m.text()));
  page.on('pageerror', (e) => consoleLines.push(`pageerror ${e}`));
  await page.addInitScript((s) => {
    if (sessionStorage.getItem('seeded')) return;
    sessionStorage.setItem('seeded', '1');
    localStorage.setItem('sb-127-auth-token', s);
    localStorage.setItem('parlune.desktop.onboarding.v5', 'done');
  }, session);
  await page.goto(h.pageUrl + 'index.html');
  await page.getByRole('navigation', { name: 'Main navigation' }).waitFor({ timeout: 120_000 });
  return page;
}

async function openSettings(page: Page): Promise<void> {
  await page.getByRole('navigation', { name: 'Main navigation' }).getByRole('button', { name: 'Settings' }).click();
  await page.getByRole('navigation', { name: 'Settings sections' }).waitFor();
}

const nav = (page: Page) => page.getByRole('navigation', { name: 'Settings sections' });
const activeMark = (page: Page) => nav(page).locator('button[aria-current="true"]').textContent();

async function until(check: () => boolean | Promise<boolean>, what: string, ms = 30_000): Promise<void> {
  const end = Date.now() + ms;
  while (!(await check())) {
    if (Date.now() > end) throw new Error(`timed out waiting for ${what}`);
    await new Promise((r) => setTimeout(r, 50));
  }
}

describe('settings page', () => {
  it('shows its sections and navigation in order; a navigation click pins until the page is moved by hand', async () => {
    const page = await openApp();
    await openSettings(page);
    assert.deepEqual(await nav(page).getByRole('button').allTextContents(), SECTIONS);
    const titles = await page.locator('.settings-section .settings-section-title').allTextContents();
    assert.deepEqual(titles, SECTIONS);
    assert.equal(await activeMark(page), 'Account');
    assert.equal(await page.locator('#account-settings').textContent().then((t) => t?.includes('settings@example.test')), true);
    fs.mkdirSync(shots, { recursive: true });
    await page.screenshot({ path: `${shots}/settings-top.png` });

    // the last section: the page cannot scroll it up to the line, yet it is opened and marked
    await nav(page).getByRole('button', { name: 'Advanced' }).click();
    await until(async () => (await page.locator('#advanced-settings details').getAttribute('open')) !== null, 'the advanced section open');
    assert.equal(await activeMark(page), 'Advanced');
    assert.equal(await page.evaluate(() => document.activeElement?.id), 'advanced-settings');
    await new Promise((r) => setTimeout(r, 800));
    assert.equal(await activeMark(page), 'Advanced', 'the smooth scroll does not take the mark away');
    await page.keyboard.press('Tab');
    await new Promise((r) => setTimeout(r, 200));
    assert.equal(await activeMark(page), 'Advanced', 'Tab keeps the pin');
    await page.mouse.move(400, 300);
    await page.mouse.wheel(0, -120);
    await until(async () => (await activeMark(page)) !== 'Advanced', 'the wheel to give the mark back');

    await nav(page).getByRole('button', { name: 'Account' }).click();
    await until(async () => (await page.evaluate(() => window.scrollY)) === 0, 'the top');
    await nav(page).getByRole('button', { name: 'Invite friends' }).click();
    await new Promise((r) => setTimeout(r, 800));
    assert.equal(await activeMark(page), 'Invite friends');
    await page.keyboard.press('PageDown');
    await until(async () => (await activeMark(page)) !== 'Invite friends', 'PageDown to release the pin');
    await page.close();
  });

  it('opens at an element on "parlune-open-settings", and at the top without one', async () => {
    const page = await openApp();
    await page.evaluate(() => window.dispatchEvent(new CustomEvent('parlune-open-settings', { detail: 'app-updates' })));
    await nav(page).waitFor();
    await until(async () => (await page.evaluate(() => document.activeElement?.id)) === 'app-updates', 'the updates section focused');
    await until(async () => (await page.locator('#app-updates').evaluate((el) => Math.abs(el.getBoundingClientRect().top) < 60 || window.innerHeight + window.scrollY >= document.body.scrollHeight - 2)), 'the updates section at the top');
    assert.ok((await page.evaluate(() => window.scrollY)) > 0);

    // an element inside the closed advanced section opens it
    await page.evaluate(() => window.dispatchEvent(new CustomEvent('parlune-open-settings', { detail: 'advanced-settings' })));
    await until(async () => (await page.locator('#advanced-settings details').getAttribute('open')) !== null, 'the advanced section open');

    await page.getByRole('navigation', { name: 'Main navigation' }).getByRole('button', { name: 'Capture' }).click();
    await page.evaluate(() => window.dispatchEvent(new CustomEvent('parlune-open-settings')));
    await nav(page).waitFor();
    await until(async () => (await page.evaluate(() => window.scrollY)) === 0, 'the page at its top');
    assert.equal(await activeMark(page), 'Account');
    await page.close();
  });
});
