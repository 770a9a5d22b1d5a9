// The settings page of the main window built for tests, in Chromium against the fake backend and the
// bridge stub: its sections and navigation, the navigation's pin and what releases it, the requests
// to open the page at an element, start at login, deleting local recordings, replaying the setup,
// and the invite panel with its per-account answers.
import assert from 'node:assert/strict';
import fs from 'node:fs';
import http from 'node:http';
import { after, before, describe, it } from 'node:test';
import type { Page } from 'playwright-core';
import { requestSettings, startPageHarness, until, type PageHarness } from '../../e2e/page/harness.js';

const appDir = process.env.PARLUNE_APP_PAGE;
const shots = process.env.PARLUNE_ARTIFACTS ?? `${process.env.PARLUNE_BUILD_DIR ?? 'build'}/artifacts/settings-page`;
if (!appDir) throw new Error('PARLUNE_APP_PAGE names the main window built for tests');

let h: PageHarness;
let session: string;
let userId: string;
let accessToken: string;
const INVITE_BASE = 'https://invite.example.test';
const consoleLines: string[] = [];

const SECTIONS = ['Account', 'Dictation', 'Microphone icon', 'Meetings & calendars', 'General', 'Invite friends', 'Updates', 'Advanced'];

before(async () => {
  h = await startPageHarness({ pagesDir: appDir, stt: false, config: { inviteUrl: INVITE_BASE } });
  for (const cmd of ['set_tray_labels', 'overlay_set_visible', 'plugin:window|show', 'copy_text', 'plugin:autostart|enable', 'plugin:autostart|disable']) {
    h.bridge.answer(cmd, { value: null });
  }
  h.bridge.answer('plugin:autostart|is_enabled', { value: true });
  for (const cmd of ['plugin:window|unminimize', 'plugin:window|set_focus', 'delete_playback_audio']) h.bridge.answer(cmd, { value: null });
  h.bridge.answer('prune_playback_audio', { value: 0 });
  h.bridge.answer('plugin:opener|open_url', (call) => {
    // the browser follows the sign-in page and hands the program's link back
    http.get(call.args.url as string, (res) => {
      res.resume();
      const link = res.headers.location;
      if (link) setTimeout(() => void h.bridge.emit('deep-link://new-url', [link]), 50);
    });
    return { value: null };
  });
  const created = h.backend!.createUser({ email: 'settings@example.test' });
  session = JSON.stringify(created.session);
  userId = created.user.id as string;
  accessToken = created.session.access_token as string;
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
    await until(async () => (await page.locator('#advanced-settings > details').getAttribute('open')) !== null, 'the advanced section open');
    assert.equal(await activeMark(page), 'Advanced');
    assert.equal(await page.evaluate(() => document.activeElement?.id), 'advanced-settings');
    await new Promise((r) => setTimeout(r, 800));
    assert.equal(await activeMark(page), 'Advanced', 'the smooth scroll does not take the mark away');
    await page.screenshot({ path: `${shots}/settings-advanced.png` });
    await page.keyboard.press('Tab');
    await new Promise((r) => setTimeout(r, 200));
    assert.equal(await activeMark(page), 'Advanced', 'Tab keeps the pin');
    await page.mouse.move(400, 300);
    await page.mouse.wheel(0, -120);
    await until(async () => (await activeMark(page)) !== 'Advanced', 'the wheel to give the mark back');

    await nav(page).getByRole('button', { name: 'Account' }).click();
    await until(async () => (await page.locator('#account-settings').evaluate((el) => Math.abs(el.getBoundingClientRect().top - 24) < 4)), 'the account section at the top');
    await nav(page).getByRole('button', { name: 'Invite friends' }).click();
    await new Promise((r) => setTimeout(r, 800));
    await page.screenshot({ path: `${shots}/settings-general-invite.png` });
    assert.equal(await activeMark(page), 'Invite friends');
    await page.keyboard.press('PageDown');
    await until(async () => (await activeMark(page)) !== 'Invite friends', 'PageDown to release the pin');
    await page.close();
  });

  it('opens at an element on "parlune-open-settings", and at the top without one', async () => {
    const page = await openApp();
    await requestSettings(page, 'app-updates');
    await until(async () => (await page.evaluate(() => document.activeElement?.id)) === 'app-updates', 'the updates section focused');
    const place = () => page.locator('#app-updates').evaluate((el) => ({ top: el.getBoundingClientRect().top, scrollY: window.scrollY, height: document.documentElement.scrollHeight, view: window.innerHeight }));
    await until(async () => {
      const at = await place();
      // at the top of the view, or in view when the page cannot scroll that far (content above may
      // still grow while it loads)
      return Math.abs(at.top - 24) < 4 || (at.top > 0 && at.top < at.view - 100 && at.scrollY > 1000);
    }, 'the updates section at the top').catch(async (error) => {
      throw new Error(`${error.message}: ${JSON.stringify(await place())}`);
    });
    assert.ok((await page.evaluate(() => window.scrollY)) > 0);

    // the closed advanced section opens for itself and for an element inside it
    for (const id of ['advanced-settings', 'ai-connections']) {
      await page.locator('#advanced-settings > details').evaluate((d) => ((d as HTMLDetailsElement).open = false));
      await page.evaluate((detail) => window.dispatchEvent(new CustomEvent('parlune-open-settings', { detail })), id);
      await until(async () => (await page.locator('#advanced-settings > details').getAttribute('open')) !== null, `the advanced section open for ${id}`);
      await until(async () => (await page.evaluate(() => document.activeElement?.id)) === id, `${id} focused`);
    }

    await page.getByRole('navigation', { name: 'Main navigation' }).getByRole('button', { name: 'Capture' }).click();
    await page.evaluate(() => window.dispatchEvent(new CustomEvent('parlune-open-settings')));
    await nav(page).waitFor();
    await until(async () => (await page.evaluate(() => window.scrollY)) === 0, 'the page at its top');
    assert.equal(await activeMark(page), 'Account');
    await page.close();
  });

  it('start at login: a failing autostart call leaves the switch on and the stored value unchanged; a working one stores', async () => {
    const page = await openApp();
    await page.evaluate(() => localStorage.setItem('parlune.desktop.startAtLogin', 'true'));
    await openSettings(page);
    const toggle = page.getByRole('switch', { name: 'Start Parlune when I sign in' });
    await until(async () => (await toggle.getAttribute('aria-checked')) === 'true', 'the state read at start');
    h.bridge.answer('plugin:autostart|disable', { error: 'The autostart entry could not be removed.' });
    await toggle.click();
    await until(() => h.bridge.callsOf('plugin:autostart|disable').length > 0, 'the disable call');
    await until(async () => (await toggle.getAttribute('aria-checked')) === 'true', 'the switch back on');
    assert.equal(await page.evaluate(() => localStorage.getItem('parlune.desktop.startAtLogin')), 'true');
    h.bridge.answer('plugin:autostart|disable', { value: null });
    await toggle.click();
    await until(async () => (await page.evaluate(() => localStorage.getItem('parlune.desktop.startAtLogin'))) === 'false', 'the stored value');
    assert.equal(await toggle.getAttribute('aria-checked'), 'false');
    await page.close();
  });

  it('"Delete local recordings now" asks, then tells how many recordings went', async () => {
    const page = await openApp();
    const kept = [1, 2].map((n) => ({ transcriptionId: `t${n}`, userId, path: `/kept/${n}.m4a`, retainedAt: new Date().toISOString() }));
    await page.evaluate((list) => localStorage.setItem('parlune.desktop.localAudio.v1', JSON.stringify(list)), kept);
    await openSettings(page);
    const questions: string[] = [];
    page.once('dialog', (dialog) => {
      questions.push(dialog.message());
      void dialog.dismiss();
    });
    await page.getByRole('button', { name: 'Delete local recordings now' }).click();
    await until(() => questions.length === 1, 'the question');
    assert.equal(questions[0], 'Delete all recordings kept on this computer? Your transcripts stay.');
    assert.equal(h.bridge.callsOf('delete_playback_audio').length, 0, 'refused: nothing deleted');
    page.once('dialog', (dialog) => void dialog.accept());
    await page.getByRole('button', { name: 'Delete local recordings now' }).click();
    await page.getByText('Deleted 2 recordings from this computer.').waitFor({ timeout: 120_000 });
    assert.deepEqual(h.bridge.callsOf('delete_playback_audio').map((c) => c.args.path), ['/kept/1.m4a', '/kept/2.m4a']);
    await page.close();
  });

  it('invite: 12 rewarded shows 10 and no link button until a copy; the copied link is the configured base with the encoded code', async () => {
    h.backend!.setReferral(userId, { referral_code: 'ab c/ç', rewarded_count: 12 });
    const page = await openApp();
    await openSettings(page);
    const invite = page.locator('#invite-settings');
    await invite.getByText('10 of 10 rewarded invites.').waitFor({ timeout: 120_000 }).catch(async (e) => { throw new Error(`${e.message}\n${await invite.textContent()}\n${JSON.stringify(h.backend!.requests({path:'/rest/v1/rpc/get_referral_status'}))}\n${consoleLines.join('\n')}`); });
    assert.equal(await invite.getByRole('button', { name: 'Copy invite link' }).count(), 0);
    await invite.getByText('All ten rewards earned. Thank you for spreading the word!').waitFor();
    assert.equal(await invite.locator('.invite-code-label').textContent(), 'AB C/Ç');
    await invite.getByRole('button', { name: /Copy code/ }).click();
    await invite.getByText('Invite code copied.').waitFor();
    assert.equal(await invite.getByText('All ten rewards earned').count(), 0);
    assert.equal(h.bridge.callsOf('copy_text').at(-1)!.args.text, 'AB C/Ç');
    await page.close();

    h.backend!.setReferral(userId, { referral_code: 'ab c/ç', rewarded_count: 3 });
    const again = await openApp();
    await openSettings(again);
    await again.locator('#invite-settings').getByRole('button', { name: 'Copy invite link' }).click();
    await again.locator('#invite-settings').getByText('Invite link copied — share it with a friend.').waitFor();
    assert.equal(h.bridge.callsOf('copy_text').at(-1)!.args.text, `${INVITE_BASE}/invite/ab%20c%2F%C3%A7`);
    await again.close();
  });

  it('invite: a failed load says so and "Try again" loads; an answer without a code is a failure', async () => {
    h.backend!.setReferral(userId, { rewarded_count: 4 });
    const page = await openApp();
    await openSettings(page);
    const invite = page.locator('#invite-settings');
    await invite.getByText('Could not load your invite link. Please try again.').waitFor({ timeout: 120_000 });
    assert.equal(await invite.locator('.invite-code-label').count(), 0);
    assert.ok(!(await invite.textContent())!.includes('undefined'));
    h.backend!.setReferral(userId, { referral_code: 'back1', rewarded_count: 1 });
    await invite.getByRole('button', { name: 'Try again' }).click();
    await invite.getByText('BACK1').waitFor({ timeout: 120_000 });
    assert.equal(await invite.getByRole('alert').count(), 0);
    await page.close();
  });

  it('"Replay setup" shows the onboarding; a reload goes back to the application', async () => {
    const page = await openApp();
    await openSettings(page);
    await page.getByRole('button', { name: 'Replay setup' }).click();
    await until(async () => (await page.getByRole('navigation', { name: 'Main navigation' }).count()) === 0, 'the onboarding');
    assert.equal(await page.evaluate(() => localStorage.getItem('parlune.desktop.onboarding.v5')), 'done');
    await page.reload();
    await page.getByRole('navigation', { name: 'Main navigation' }).waitFor({ timeout: 120_000 });
    await page.close();
  });

  it('signing out and in as another user shows only that user\'s invite code', async () => {
    h.backend!.setReferral(userId, { referral_code: 'first-user', rewarded_count: 0 });
    const other = h.backend!.createUser({ email: 'other@example.test' });
    h.backend!.setReferral(other.user.id as string, { referral_code: 'second-user', rewarded_count: 5 });
    const page = await openApp();
    await openSettings(page);
    await page.locator('#invite-settings').getByText('FIRST-USER').waitFor({ timeout: 120_000 });
    await page.getByRole('button', { name: 'Sign out' }).click();
    await page.getByText('Continue with Google').waitFor({ timeout: 120_000 });
    h.backend!.setNextOAuthUser({ email: 'other@example.test' });
    const before = h.backend!.requests({ method: 'POST', path: '/rest/v1/rpc/get_referral_status' }).length;
    await page.getByText('Continue with Google').click();
    await page.getByRole('navigation', { name: 'Main navigation' }).waitFor({ timeout: 120_000 });
    await openSettings(page);
    const invite = page.locator('#invite-settings');
    await invite.getByText('SECOND-USER').waitFor({ timeout: 120_000 });
    await invite.getByText('5 of 10 rewarded invites.').waitFor();
    assert.equal(await invite.getByText('FIRST-USER').count(), 0);
    const calls = h.backend!.requests({ method: 'POST', path: '/rest/v1/rpc/get_referral_status' }).slice(before);
    const tokens = calls.map((c) => c.headers.find(([name]) => name === 'authorization')?.[1] ?? '');
    assert.ok(calls.length >= 1);
    assert.ok(tokens.every((t) => t.startsWith('Bearer ') && t !== `Bearer ${accessToken}`), 'every call after the switch carries the new user\'s token');
    assert.equal(await page.locator('#account-settings').getByText('other@example.test').count(), 1);
    await page.close();
  });

  it('quick dictation sharing in Advanced turns sync on, runs it, and removes the cloud copies when turned off', async () => {
    const page = await openApp();
    await openSettings(page);
    await nav(page).getByRole('button', { name: 'Advanced' }).click();
    const block = page.getByRole('region', { name: 'Quick dictation sharing' });
    await block.getByRole('button', { name: 'Enable quick dictation sync' }).click();
    await block.getByText(/^\d+ quick dictations? synced\.$/).waitFor({ timeout: 120_000 });
    assert.equal(await page.evaluate((id) => localStorage.getItem(`parlune.quickDictationSync.v1.${id}`), userId), 'true');
    const removals = () => h.backend!.requests({ method: 'DELETE', path: '/rest/v1/quick_dictations' }).length;
    const before = removals();
    await block.getByRole('button', { name: 'Turn off & remove cloud copies' }).click();
    await block.getByRole('button', { name: 'Enable quick dictation sync' }).waitFor({ timeout: 120_000 });
    await until(() => removals() > before, 'the removal of the cloud copies');
    assert.equal(await page.evaluate((id) => localStorage.getItem(`parlune.quickDictationSync.v1.${id}`), userId), 'false');
    assert.equal(await block.getByRole('alert').count(), 0);
    await page.close();
  });
});
