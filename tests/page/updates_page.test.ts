// Updates in the main window built for tests, in Chromium against the fake backend, with the bridge
// stub answering the updater's calls: a missing release channel, an install's progress and the
// restart after it, a recording that holds the install back, a failed install, the top bar's pill
// and the release notes shown once.
import assert from 'node:assert/strict';
import fs from 'node:fs';
import { after, before, beforeEach, describe, it } from 'node:test';
import type { Page } from 'playwright-core';
import { requestSettings, startPageHarness, until, type PageHarness } from '../../e2e/page/harness.js';
import type { BridgeCall } from '../../e2e/page/bridge-stub.js';

const appDir = process.env.PARLUNE_APP_PAGE;
if (!appDir) throw new Error('PARLUNE_APP_PAGE names the main window built for tests');
const shots = process.env.PARLUNE_ARTIFACTS ?? `${process.env.PARLUNE_BUILD_DIR ?? 'build'}/artifacts/updates-page`;

const SEEN_KEY = 'parlune.desktop.releaseNotesSeen.v1';
const UPDATE = {
  rid: 41,
  available: true,
  currentVersion: '0.4.33',
  version: '0.4.34',
  date: '2026-12-16T09:00:00Z',
  // the notes are shown as text: markup in them stays visible as written
  body: 'Faster start.\n<b>Bold</b> claims',
  rawJson: { version: '0.4.34' },
};

let h: PageHarness;
const consoleLines: string[] = [];

before(async () => {
  h = await startPageHarness({ pagesDir: appDir, stt: false, releaseNotesSeen: false });
  fs.mkdirSync(shots, { recursive: true });
});
after(async () => {
  await h?.close();
  assert.deepEqual(consoleLines.filter((line) => /pageerror|Uncaught/.test(line)), []);
});

beforeEach(() => {
  h.bridge.calls.length = 0;
  const answers: Record<string, unknown> = {
    get_runtime_capabilities: { platform: 'linux', globalShortcut: true, textInjection: true, microphone: true, systemAudio: true },
    list_audio_devices: { microphones: [], outputs: [] },
    set_tray_labels: null, overlay_set_visible: true, 'plugin:window|show': null, 'plugin:event|emit_to': null,
    recover_interrupted_meetings: [], prune_playback_audio: 0, get_meeting_context: null,
    'plugin:autostart|is_enabled': true, 'plugin:app|version': '0.4.33', 'plugin:updater|check': UPDATE,
  };
  for (const [cmd, value] of Object.entries(answers)) h.bridge.answer(cmd, { value });
  h.bridge.answer('plugin:process|restart', { noReply: true });
});

/** A signed-in user's window (onboarding done) with `seed` in local storage before the page starts. */
async function openApp(seed: Record<string, string> = { [SEEN_KEY]: '0.4.25' }, clock = false): Promise<Page> {
  const { session } = h.backend!.createUser({});
  const page = await h.context.newPage();
  await page.setViewportSize({ width: 1180, height: 820 });
  page.on('console', (m) => consoleLines.push(m.text()));
  page.on('pageerror', (e) => consoleLines.push(`pageerror ${e}`));
  if (clock) await page.clock.install();
  await page.addInitScript((items) => {
    if (sessionStorage.getItem('seeded')) return;
    sessionStorage.setItem('seeded', '1');
    // the pages of one browser share their storage: each test starts from its own
    localStorage.clear();
    for (const [key, value] of Object.entries(items)) localStorage.setItem(key, value);
  }, { 'sb-127-auth-token': JSON.stringify(session), 'parlune.desktop.onboarding.v5': 'done', ...seed });
  await page.goto(h.pageUrl + 'index.html');
  await page.getByRole('navigation', { name: 'Main navigation' }).waitFor({ timeout: 120_000 });
  return page;
}


const panel = (page: Page) => page.locator('#app-updates');
const button = (page: Page, name: string) => panel(page).getByRole('button', { name, exact: true });
const statusText = (page: Page) => panel(page).locator('.update-status .settings-row-label').textContent();

/** Opens the settings at the update section and presses its check button. */
async function checkInSettings(page: Page): Promise<void> {
  await requestSettings(page, 'app-updates');
  await button(page, 'Check for updates').click({ timeout: 120_000 });
}

/** The download_and_install call answered by hand: its call for the channel, and its reply. */
function holdInstall(): { call: Promise<BridgeCall>; finish(answer: { value: null } | { error: string }): void } {
  let seen!: (call: BridgeCall) => void;
  const call = new Promise<BridgeCall>((resolve) => (seen = resolve));
  let reply!: (answer: { value: null } | { error: string }) => void;
  const replied = new Promise<{ value: null } | { error: string }>((resolve) => (reply = resolve));
  h.bridge.answer('plugin:updater|download_and_install', (c) => {
    seen(c);
    return replied;
  });
  return { call, finish: reply };
}

const channelOf = (call: BridgeCall) => (call.args.onEvent as { __channel__: number }).__channel__;

describe('the update panel', () => {
  it('a missing manifest (404) reads "Update status unavailable" with the no-channel text, and no dialog', async () => {
    h.bridge.answer('plugin:updater|check', { error: 'The update manifest request failed: 404 Not Found' });
    const page = await openApp();
    await checkInSettings(page);
    await panel(page).getByRole('alert').filter({ hasText: 'No public update channel has been published yet.' }).waitFor({ timeout: 120_000 });
    assert.match((await statusText(page)) ?? '', /^Update status unavailable v0\.4\.33$/);
    assert.equal(await page.getByRole('dialog').count(), 0);
    assert.deepEqual(h.bridge.callsOf('plugin:updater|check')[0]!.args, { timeout: 15_000 });
    assert.equal(await button(page, 'Update now & relaunch').count(), 0);
    await page.locator('#app-updates').screenshot({ path: `${shots}/no-channel.png` });

    // another failure is shown as it came
    h.bridge.answer('plugin:updater|check', { error: 'The update server could not be reached.' });
    await button(page, 'Check for updates').click();
    await panel(page).getByRole('alert').filter({ hasText: 'The update server could not be reached.' }).waitFor({ timeout: 120_000 });
    await page.close();
  });

  it('installs with progress, then asks for the restart', async () => {
    const install = holdInstall();
    const page = await openApp();
    await checkInSettings(page);
    await button(page, 'Update now & relaunch').waitFor({ timeout: 120_000 });
    assert.match((await statusText(page)) ?? '', /^Parlune 0\.4\.34 is ready v0\.4\.34$/);
    assert.equal(await panel(page).locator('.update-version.available').textContent(), 'v0.4.34');
    assert.equal(await panel(page).locator('.update-notes').textContent(), UPDATE.body);
    assert.equal(await panel(page).locator('.update-notes b').count(), 0);
    assert.match((await panel(page).locator('.settings-group-footer').textContent()) ?? '', /Installed version 0\.4\.33\. Updates are cryptographically verified/);
    await page.locator('#app-updates').screenshot({ path: `${shots}/ready.png` });

    await button(page, 'Update now & relaunch').click();
    const call = await install.call;
    assert.deepEqual({ ...call.args, onEvent: undefined }, { rid: 41, timeout: 120_000, restartAfterInstall: true, onEvent: undefined });
    const progress = panel(page).locator('.update-progress');
    const width = () => progress.locator('.update-progress-bar').evaluate((el) => Number.parseFloat((el as HTMLElement).style.width));
    await progress.getByText('Downloading update…').waitFor({ timeout: 120_000 });
    assert.equal(await width(), 35);
    assert.equal(await button(page, 'Installing…').isDisabled(), true);
    assert.equal(await button(page, 'Check for updates').isDisabled(), true);

    const send = (message: unknown) => h.bridge.sendChannel(page, channelOf(call), message);
    await send({ event: 'Started', data: { contentLength: 3000 } });
    await send({ event: 'Progress', data: { chunkLength: 1000 } });
    await progress.getByText('33% downloaded').waitFor({ timeout: 120_000 });
    assert.ok(Math.abs((await width()) - 100 / 3) < 0.01, 'a third of the bar');
    await page.locator('#app-updates').screenshot({ path: `${shots}/progress.png` });
    await send({ event: 'Progress', data: { chunkLength: 2000 } });
    await send({ event: 'Finished' });
    await progress.getByText('Installing quietly… Parlune will reopen.').waitFor({ timeout: 120_000 });
    assert.equal(await width(), 100);
    assert.equal(h.bridge.callsOf('plugin:process|restart').length, 0, 'no restart before the install answered');

    install.finish({ value: null });
    await until(() => h.bridge.callsOf('plugin:process|restart').length === 1, 'the restart');
    const order = h.bridge.calls.map((c) => c.cmd).filter((cmd) => cmd === 'plugin:process|restart' || cmd === 'plugin:updater|download_and_install');
    assert.deepEqual(order, ['plugin:updater|download_and_install', 'plugin:process|restart']);
    assert.deepEqual(h.bridge.callsOf('plugin:process|restart')[0]!.args, {});
    await page.close();
  });

  it('a failed install shows its error and offers the install again; meanwhile no meeting starts', async () => {
    const install = holdInstall();
    h.bridge.answer('start_meeting_capture', { error: 'No microphone is connected.' });
    const page = await openApp();
    await checkInSettings(page);
    await button(page, 'Update now & relaunch').click({ timeout: 120_000 });
    const call = await install.call;
    await h.bridge.sendChannel(page, channelOf(call), { event: 'Started', data: { contentLength: null } });

    // while installing, the meeting start is refused
    await page.getByRole('navigation', { name: 'Main navigation' }).getByRole('button', { name: 'Capture' }).click();
    await page.getByRole('button', { name: 'Capture a meeting' }).click();
    await page.getByRole('button', { name: 'Start meeting capture' }).click();

    install.finish({ error: 'The update’s signature does not match this release key.' });
    await page.getByRole('navigation', { name: 'Main navigation' }).getByRole('button', { name: 'Settings' }).click();
    await panel(page).getByRole('alert').filter({ hasText: 'The update’s signature does not match this release key.' }).waitFor({ timeout: 120_000 });
    assert.equal(await button(page, 'Update now & relaunch').isEnabled(), true);
    assert.equal(await panel(page).locator('.update-progress').count(), 0);
    assert.equal(h.bridge.callsOf('plugin:process|restart').length, 0);
    await page.locator('#app-updates').screenshot({ path: `${shots}/install-failed.png` });

    // once the install ended a meeting starts again: only that start reached the program
    await page.getByRole('navigation', { name: 'Main navigation' }).getByRole('button', { name: 'Capture' }).click();
    await page.getByRole('button', { name: 'Start meeting capture' }).click();
    await page.locator('.meeting-message.error').filter({ hasText: 'No microphone is connected.' }).waitFor({ timeout: 120_000 });
    assert.equal(h.bridge.callsOf('start_meeting_capture').length, 1);
    await page.getByRole('navigation', { name: 'Main navigation' }).getByRole('button', { name: 'Settings' }).click();

    // tried again: the old error goes
    const again = holdInstall();
    await button(page, 'Update now & relaunch').click();
    await again.call;
    await button(page, 'Installing…').waitFor({ timeout: 120_000 });
    assert.equal(await panel(page).getByRole('alert').count(), 0);
    again.finish({ value: null });
    await until(() => h.bridge.callsOf('plugin:process|restart').length === 1, 'the restart');
    await page.close();
  });

  it('a running meeting holds the install back', async () => {
    // the start never answers: the meeting stays "starting"
    h.bridge.answer('start_meeting_capture', { noReply: true });
    const page = await openApp();
    await page.getByRole('button', { name: 'Capture a meeting' }).click({ timeout: 120_000 });
    await page.getByRole('button', { name: 'Start meeting capture' }).click();
    await until(() => h.bridge.callsOf('start_meeting_capture').length === 1, 'the meeting start');
    await checkInSettings(page);
    await button(page, 'Update now & relaunch').waitFor({ timeout: 120_000 });
    assert.equal(await button(page, 'Update now & relaunch').isDisabled(), true);
    await panel(page).getByText('Finish your recording before installing. Your audio comes first.').waitFor();
    await page.locator('#app-updates').screenshot({ path: `${shots}/recording-busy.png` });
    assert.equal(h.bridge.callsOf('plugin:updater|download_and_install').length, 0);
    await page.close();
  });
});

describe('the release notes', () => {
  /** Waits until the settings show the version the program answered (the notes' rule has run on it then). */
  async function versionShown(page: Page, version: string): Promise<void> {
    await requestSettings(page, 'app-updates');
    await panel(page).locator('.settings-group-footer').filter({ hasText: `Installed version ${version}.` }).waitFor({ timeout: 120_000 });
  }

  it('show once from 0.4.25 on, titled without the suffix, and close on Got it, Escape or the backdrop', async () => {
    for (const [version, title, close] of [
      ['0.4.33', 'What’s new in Parlune 0.4.33', 'got it'],
      ['0.4.25-beta+7', 'What’s new in Parlune 0.4.25', 'escape'],
      ['0.4.40+build.3', 'What’s new in Parlune 0.4.40', 'backdrop'],
    ] as const) {
      h.bridge.answer('plugin:app|version', { value: version });
      const page = await openApp({});
      const dialog = page.getByRole('dialog', { name: title });
      await dialog.waitFor({ timeout: 120_000 });
      assert.equal(await page.evaluate(() => document.activeElement?.textContent), 'Got it');
      await dialog.getByText('Here’s what changed since your last update.').waitFor();
      assert.equal(await dialog.locator('li').count(), 3);
      if (version === '0.4.33') await page.screenshot({ path: `${shots}/release-notes.png` });
      if (close === 'got it') await page.keyboard.press('Enter');
      else if (close === 'escape') await page.keyboard.press('Escape');
      else await page.mouse.click(10, 10);
      await dialog.waitFor({ state: 'detached', timeout: 120_000 });
      assert.equal(await page.evaluate((key) => localStorage.getItem(key), SEEN_KEY), '0.4.25');

      await page.reload();
      await page.getByRole('navigation', { name: 'Main navigation' }).waitFor({ timeout: 120_000 });
      await versionShown(page, version);
      assert.equal(await page.getByRole('dialog').count(), 0, `${version}: shown once`);
      await page.close();
    }
  });

  it('never show below 0.4.25, nor over the onboarding', async () => {
    h.bridge.answer('plugin:app|version', { value: '0.4.24' });
    const page = await openApp({});
    await versionShown(page, '0.4.24');
    assert.equal(await page.getByRole('dialog').count(), 0);
    await page.close();

    // a user who has not finished the onboarding sees it, never the notes
    h.bridge.answer('plugin:app|version', { value: '0.4.33' });
    const onboarding = await h.context.newPage();
    const { session } = h.backend!.createUser({});
    await onboarding.addInitScript((s) => {
      localStorage.clear();
      localStorage.setItem('sb-127-auth-token', s);
    }, JSON.stringify(session));
    const versionReads = h.bridge.callsOf('plugin:app|version').length;
    await onboarding.goto(h.pageUrl + 'index.html');
    await until(() => h.bridge.callsOf('plugin:app|version').length > versionReads, 'the version read');
    await onboarding.getByRole('button', { name: 'Set up Parlune' }).waitFor({ timeout: 120_000 });
    assert.equal(await onboarding.getByRole('dialog').count(), 0);
    await onboarding.close();
  });
});

// Runs last: the clock it installs stays with every later page of the browser.
describe('the update pill', () => {
  it('appears 12 s after sign-in and opens the settings at "app-updates"', async () => {
    const page = await openApp(undefined, true);
    const pill = page.getByRole('button', { name: 'Review update 0.4.34' });
    assert.equal(h.bridge.callsOf('plugin:updater|check').length, 0);
    await page.clock.runFor(12_000);
    await pill.waitFor({ timeout: 120_000 });
    assert.ok(h.bridge.callsOf('plugin:updater|check').length >= 1);
    await page.screenshot({ path: `${shots}/pill.png` });
    await pill.click();
    await page.getByRole('navigation', { name: 'Settings sections' }).waitFor({ timeout: 120_000 });
    await until(async () => (await page.evaluate(() => document.activeElement?.id)) === 'app-updates', 'the updates section focused');
    await button(page, 'Update now & relaunch').waitFor();
    await page.close();
  });
});
