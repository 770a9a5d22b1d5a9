// A new user walks the guided set-up in the main window built for tests, in Chromium, against the
// fake backend and speech-to-text service, with a fake microphone speaking and the program played
// by the bridge stub: the microphone check goes live, the practice dictation's text stays in the
// step, the real-application step is detected only by an inserted dictation, the meetings step
// names the connected calendar, the store link and the survey's row go out, the step views reach
// the backend; a late survey answer grows the list on the phone step, a survey answered on the
// backend is not offered, and a failing autostart keeps the step.
import assert from 'node:assert/strict';
import fs from 'node:fs';
import os from 'node:os';
import path from 'node:path';
import { after, afterEach, before, describe, it } from 'node:test';
import type { Page } from 'playwright-core';
import { requestSettings, startPageHarness, type PageHarness } from '../../e2e/page/harness.js';
import { speechWav } from '../support/speech.js';

const appDir = process.env.PARLUNE_APP_PAGE;
if (!appDir) throw new Error('PARLUNE_APP_PAGE names the main window built for tests');
const shots = process.env.PARLUNE_ARTIFACTS ?? path.resolve('e2e/render/out');

const PHRASE = 'Parlune is ready for my next idea.';
const STORE = 'https://store.example.test/app/parlune';
const LINK = `${STORE}?ct=desktop_onboarding&utm_source=desktop&utm_campaign=onboarding`;
const PUSH_TO_TALK = 'CommandOrControl+Shift+Space';

let dir: string;
let h: PageHarness;
let enableFailures = 0;
/** Pages of the running test: closed after it, also when it failed (an open page of one user
 *  shares the storage with the next test's page and would follow its sign-in). */
const opened: Page[] = [];

before(async () => {
  // the fake microphone needs no sound server (see the dictation page test)
  delete process.env.PULSE_SERVER;
  dir = fs.mkdtempSync(path.join(os.tmpdir(), 'parlune-onboarding-page-'));
  fs.mkdirSync(shots, { recursive: true });
  h = await startPageHarness({ pagesDir: appDir, microphoneWav: speechWav(dir, 'phrase', PHRASE), config: { phoneStoreUrl: STORE }, releaseNotesSeen: false });
  h.stt!.setDefaultScenario({ behaviour: 'normal', phrase: PHRASE });
  for (const cmd of ['plugin:window|show', 'plugin:window|unminimize', 'plugin:window|set_focus', 'set_tray_labels', 'set_tray_hands_free',
    'overlay_set_visible', 'plugin:event|emit_to', 'plugin:global-shortcut|register', 'plugin:global-shortcut|unregister',
    'plugin:global-shortcut|unregister_all', 'plugin:autostart|disable', 'plugin:opener|open_url', 'inject_text', 'copy_text']) {
    h.bridge.answer(cmd, { value: null });
  }
  h.bridge.answer('get_runtime_capabilities', { value: { platform: 'linux', globalShortcut: true, textInjection: true, microphone: true, systemAudio: true } });
  h.bridge.answer('recover_interrupted_meetings', { value: [] });
  h.bridge.answer('list_audio_devices', { value: { microphones: [], outputs: [] } });
  h.bridge.answer('plugin:app|version', { value: '0.4.33' });
  h.bridge.answer('plugin:autostart|is_enabled', { value: false });
  h.bridge.answer('plugin:autostart|enable', () => (enableFailures-- > 0 ? { error: 'Could not write the autostart entry.' } : { value: null }));
  h.bridge.answer('remember_insertion_target', { value: true });
  h.bridge.answer('follow_insertion_target', { value: true });
  // the key's release is told by the shortcut's own event
  h.bridge.answer('wait_for_shortcut_release', { noReply: true });
});
afterEach(async () => {
  await Promise.all(opened.splice(0).map((page) => page.close().catch(() => {})));
  h?.backend?.clearFaults();
});
after(async () => {
  await h?.close();
  fs.rmSync(dir, { recursive: true, force: true });
});

/** A new user with a stored session and no finished onboarding. */
async function newUser(name: string): Promise<{ page: Page; userId: string }> {
  const { user, session } = h.backend!.createUser({ email: `${name}-${Date.now()}@example.test` });
  const page = await h.context.newPage();
  await page.addInitScript((stored) => {
    if (!sessionStorage.getItem('seeded')) {
      localStorage.clear();
      localStorage.setItem('sb-127-auth-token', stored);
      sessionStorage.setItem('seeded', '1');
    }
  }, JSON.stringify(session));
  await page.setViewportSize({ width: 1100, height: 860 });
  await page.goto(h.pageUrl + 'index.html');
  return { page, userId: user.id as string };
}

async function shot(page: Page, name: string): Promise<void> {
  await page.screenshot({ path: path.join(shots, `onboarding-page-${name}.png`) });
}

/** Presses and releases push-to-talk through the channel of its newest registration. */
async function pushToTalk(page: Page, state: 'Pressed' | 'Released'): Promise<void> {
  const register = h.bridge.callsOf('plugin:global-shortcut|register').filter((c) => c.args.shortcuts?.[0] === PUSH_TO_TALK).at(-1);
  assert.ok(register, 'push-to-talk is registered');
  await h.bridge.sendChannel(page, register.args.handler.__channel__, { shortcut: PUSH_TO_TALK, id: 1, state });
}

/** Holds push-to-talk until the dictation listens (the overlay is told so, as it is while
 *  dictations insert into programs) and a while longer, then lets go. */
async function dictateIntoProgram(page: Page): Promise<void> {
  const before = listening().length;
  await pushToTalk(page, 'Pressed');
  const until = Date.now() + 60_000;
  while (listening().length === before && Date.now() < until) await new Promise((resolve) => setTimeout(resolve, 100));
  await new Promise((resolve) => setTimeout(resolve, 2_500));
  await pushToTalk(page, 'Released');
}

function listening(): unknown[] {
  return h.bridge.callsOf('plugin:event|emit_to').filter((c) => c.args.payload?.state === 'listening');
}

const button = (page: Page, name: string | RegExp) => page.getByRole('button', { name, exact: typeof name === 'string' });

/** From the welcome step through the practice (with its dictation) to the real-application step. */
async function walkToRealApp(page: Page, withShots = false): Promise<void> {
  await button(page, 'Set up Parlune').waitFor();
  if (withShots) await shot(page, '1-welcome');
  await button(page, 'Set up Parlune').click();
  await page.getByRole('button', { name: /^Writing emails & messages by voice/ }).click();
  await page.getByRole('button', { name: /^Meetings/ }).click();
  if (withShots) await shot(page, '2-use-case');
  await button(page, 'Continue').click();
  await button(page, 'Allow microphone').click();
  await button(page, 'Use this microphone').waitFor({ timeout: 120_000 });
  if (withShots) await shot(page, '3-microphone');
  await button(page, 'Use this microphone').click();
  await page.getByText('Shortcut is ready.').waitFor({ timeout: 120_000 });
  if (withShots) await shot(page, '4-shortcut');
  await button(page, 'Use this shortcut').click();
  await page.getByText('Hold these keys to start').waitFor();
  await pushToTalk(page, 'Pressed');
  await page.getByText('Listening — keep holding').waitFor({ timeout: 120_000 });
  await new Promise((resolve) => setTimeout(resolve, 2_500));
  await pushToTalk(page, 'Released');
  await page.locator('.practice-text', { hasText: PHRASE }).waitFor({ timeout: 120_000 });
  if (withShots) await shot(page, '5-practice');
  await button(page, 'Continue').click();
  await page.getByText('Now try it in a real app.').waitFor();
}

describe('onboarding in the main window', () => {
  it('a new user walks every step and lands in the application', async () => {
    const { page, userId } = await newUser('walk');
    opened.push(page);
    h.backend!.connectCalendar(userId, 'google');
    await walkToRealApp(page, true);
    // the practice typed nothing into other programs
    assert.equal(h.bridge.callsOf('inject_text').length, 0);
    assert.equal(await page.evaluate(() => localStorage.getItem('parlune.desktop.dictationMicrophone.v1') !== null), true);

    // an event of a dictation that inserted nothing does not count; a real one does
    await page.evaluate(() => window.dispatchEvent(new CustomEvent('parlune-dictation-completed', { detail: { inserted: false } })));
    await page.getByText('Waiting for your first real dictation…').waitFor();
    await dictateIntoProgram(page);
    await page.getByText('Text inserted — that’s all there is to it.').waitFor({ timeout: 120_000 });
    assert.deepEqual(h.bridge.callsOf('inject_text').map((c) => c.args.text), [PHRASE]);
    await shot(page, '6-real-app');
    // the overlay showed for that dictation; leaving the step hides it again
    assert.ok(h.bridge.callsOf('overlay_set_visible').some((c) => c.args.visible === true));
    await button(page, 'Continue').click();
    const lastVisible = () => h.bridge.callsOf('overlay_set_visible').at(-1)?.args.visible;
    for (const until = Date.now() + 30_000; lastVisible() !== false && Date.now() < until;) await new Promise((resolve) => setTimeout(resolve, 50));
    assert.equal(lastVisible(), false);

    await page.getByText('Your calendar is already connected: Google Calendar.').waitFor();
    await shot(page, '7-meetings');
    await button(page, 'Continue').click();

    // the survey was offered by the backend's answer, so the phone step goes on to it
    await button(page, 'Continue').waitFor();
    await page.getByRole('img', { name: 'QR code that opens Parlune in the App Store' }).waitFor();
    await button(page, 'Open in App Store').click();
    for (const until = Date.now() + 30_000; h.bridge.callsOf('plugin:opener|open_url').length === 0 && Date.now() < until;) {
      await new Promise((resolve) => setTimeout(resolve, 50));
    }
    assert.deepEqual(h.bridge.callsOf('plugin:opener|open_url').map((c) => c.args.url), [LINK]);
    await page.context().grantPermissions(['clipboard-read', 'clipboard-write'], { origin: new URL(h.pageUrl).origin });
    await button(page, 'Copy link').click();
    await page.getByText('Link copied').waitFor();
    await shot(page, '8-phone');
    await button(page, 'Continue').click();

    await page.getByText('How did you hear about Parlune?').waitFor();
    await page.getByLabel('Other', { exact: true }).check();
    await page.getByPlaceholder('Where did you hear about us?').fill('  A note on the office fridge  ');
    await shot(page, '9-survey');
    await button(page, 'Finish setup').click();
    await page.waitForSelector('.app-shell', { timeout: 120_000 });
    await shot(page, '10-application');
    // a new user has nothing to catch up on: no release notes, also once the version is shown
    await requestSettings(page, 'app-updates');
    await page.locator('#app-updates .settings-group-footer').filter({ hasText: 'Installed version 0.4.33.' }).waitFor({ timeout: 120_000 });
    assert.equal(await page.getByRole('dialog').count(), 0);

    const [row] = h.backend!.rows('acquisition_survey').filter((r) => r.user_id === userId);
    assert.ok(row, 'the survey row reached the backend');
    assert.deepEqual(
      [row.source, row.other_text, row.source_detail, row.platform, row.placement, row.locale, row.app_version],
      ['other', 'A note on the office fridge', null, 'linux', 'desktop_onboarding', 'en', '0.4.33'],
    );
    assert.equal(row.option_order.length, 12);
    const stored = await page.evaluate(() => ({
      done: localStorage.getItem('parlune.desktop.onboarding.v5'),
      startAtLogin: localStorage.getItem('parlune.desktop.startAtLogin'),
      notes: localStorage.getItem('parlune.desktop.releaseNotesSeen.v1'),
      survey: Object.entries(localStorage).filter(([k]) => k.startsWith('parlune.desktop.attributionSurvey.v1:')).map(([, v]) => v),
      useCases: localStorage.getItem('parlune.desktop.useCases.v1'),
    }));
    assert.deepEqual(stored, { done: 'done', startAtLogin: 'true', notes: '0.4.25', survey: ['answered'], useCases: '["writing","meetings"]' });
    assert.equal(h.bridge.callsOf('plugin:autostart|enable').length, 1);

    // the step views reach the backend with their places in the list (sent when the page hides)
    await page.close();
    const until = Date.now() + 60_000;
    const views = () => h.backend!.store.events.filter((e) => e.user_id === userId && e.event === 'desktop_onboarding_step_viewed');
    while (views().length < 9 && Date.now() < until) await new Promise((resolve) => setTimeout(resolve, 250));
    assert.deepEqual(views().map((e) => `${e.props.step}@${e.props.index}`),
      ['welcome@0', 'use_case@1', 'microphone@2', 'shortcut@3', 'practice@4', 'real_app@5', 'meetings@6', 'phone@7', 'survey@8']);
    const texts = JSON.stringify(h.backend!.store.events.filter((e) => e.user_id === userId));
    assert.ok(!texts.includes('fridge'), 'the survey text stays out of the events');
  });

  it('a survey answer delayed by the backend grows the list on the phone step', async () => {
    h.backend!.addFault({ method: 'POST', path: '/rest/v1/rpc/acquisition_survey_answered', hold: 'survey' });
    const { page } = await newUser('late');
    opened.push(page);
    await walkToRealApp(page);
    await button(page, 'Skip for now').click();
    await button(page, /^(Continue|Maybe later)$/).first().click();
    await shot(page, 'late-survey');
    await button(page, 'Finish setup').waitFor();
    h.backend!.release('survey');
    await button(page, 'Continue').waitFor({ timeout: 120_000 });
    assert.equal(await page.getByRole('img', { name: 'Step 7 of 8' }).count(), 1);
  });

  it('a survey answer the backend holds: Skip and finish stays usable, and its late answer after Back changes nothing', async () => {
    const { page, userId } = await newUser('held-survey');
    opened.push(page);
    await walkToRealApp(page);
    await button(page, 'Skip for now').click();
    await button(page, /^(Continue|Maybe later)$/).first().click();
    await page.getByRole('img', { name: 'QR code that opens Parlune in the App Store' }).waitFor();
    await button(page, 'Continue').click();
    await page.getByText('How did you hear about Parlune?').waitFor();
    await page.getByLabel('YouTube', { exact: true }).check();
    h.backend!.addFault({ method: 'POST', path: '/rest/v1/acquisition_survey', hold: 'survey-save' });
    await button(page, 'Finish setup').click();
    await button(page, 'Saving…').waitFor();
    assert.equal(await button(page, 'Saving…').isDisabled(), true);
    assert.equal(await button(page, 'Skip and finish').isDisabled(), false);
    await shot(page, 'survey-held');

    // Back while the answer is held; the answer arriving on the step before finishes nothing
    await button(page, '← Back').click();
    await page.locator('[data-step="phone"]').waitFor();
    const answered = page.waitForEvent('requestfinished', (request) => new URL(request.url()).pathname === '/rest/v1/acquisition_survey');
    h.backend!.release('survey-save');
    await answered;
    await page.evaluate(() => new Promise((resolve) => setTimeout(resolve, 0)));
    assert.equal(await page.locator('[data-step="phone"]').count(), 1);
    assert.equal(await page.locator('.app-shell').count(), 0);
    const survey = () => page.evaluate((key) => localStorage.getItem(key), `parlune.desktop.attributionSurvey.v1:${userId}`);
    assert.equal(await survey(), null);
    assert.equal(await page.evaluate(() => localStorage.getItem('parlune.desktop.onboarding.v5')), null);

    // on again, and out by Skip and finish
    await button(page, 'Continue').click();
    await button(page, 'Skip and finish').click();
    await page.waitForSelector('.app-shell', { timeout: 120_000 });
    assert.equal(await survey(), 'skipped');
  });

  it('a survey answered on the backend is not offered, and a failing autostart keeps the step', async () => {
    const { page, userId } = await newUser('answered');
    opened.push(page);
    h.backend!.seedRows('acquisition_survey', [{ user_id: userId, source: 'youtube', platform: 'ios', placement: 'ios_onboarding', option_order: [] }]);
    await walkToRealApp(page);
    await button(page, 'Skip for now').click();
    await button(page, /^(Continue|Maybe later)$/).first().click();
    enableFailures = 1;
    await button(page, 'Finish setup').click();
    await page.getByText('Your computer could not save your startup preference. Please try again.').waitFor();
    await shot(page, 'autostart-failed');
    assert.equal(await page.locator('[data-step="phone"]').count(), 1);
    assert.equal(await page.evaluate(() => localStorage.getItem('parlune.desktop.onboarding.v5')), null);
    await button(page, 'Finish setup').click();
    await page.waitForSelector('.app-shell', { timeout: 120_000 });
    assert.equal(await page.getByText('How did you hear about Parlune?').count(), 0);
  });
});
