// The main window's meeting card in Chromium, signed in against the fake backend with the program
// played by the bridge stub: the device pickers show their names on their white lists, a chosen
// microphone that is unplugged is dropped by the card's refresh, and the meeting then starts with
// the system default instead of the stale id.
import assert from 'node:assert/strict';
import { mkdirSync } from 'node:fs';
import path from 'node:path';
import { after, before, describe, it } from 'node:test';
import { startPageHarness, type PageHarness } from '../../e2e/page/harness.js';

const appDir = process.env.PARLUNE_APP_PAGE;
if (!appDir) throw new Error('PARLUNE_APP_PAGE names the main window built for tests');
const shots = process.env.PARLUNE_ARTIFACTS ?? path.resolve('e2e/render/out');

let h: PageHarness;
const device = (kind: 'input' | 'output', index: number, name: string) => ({ id: `${kind}:${index}:${name}`, name, isDefault: index === 0, continuity: false });
let microphones = [device('input', 0, 'Laptop microphone'), device('input', 1, 'USB conference microphone')];

before(async () => {
  h = await startPageHarness({ pagesDir: appDir, stt: false });
  for (const cmd of ['plugin:window|show', 'plugin:window|unminimize', 'plugin:window|set_focus', 'set_tray_labels', 'overlay_set_visible', 'plugin:event|emit_to']) {
    h.bridge.answer(cmd, { value: null });
  }
  h.bridge.answer('get_runtime_capabilities', { value: { platform: 'linux', globalShortcut: true, textInjection: true, microphone: true, systemAudio: true } });
  h.bridge.answer('list_audio_devices', () => ({ value: { microphones, outputs: [device('output', 0, 'Built-in speakers'), device('output', 1, 'Headphones')] } }));
  h.bridge.answer('recover_interrupted_meetings', { value: [] });
  h.bridge.answer('start_meeting_capture', { error: 'Audio devices took too long to start. Check microphone and screen/audio recording permissions, then try again.' });
});
after(async () => {
  await h?.close();
});

describe('the meeting card in the main window', () => {
  it('shows readable device names, and a device that is gone is no longer sent', async () => {
    mkdirSync(shots, { recursive: true });
    const { session } = h.backend!.createUser({ email: 'devices@example.test' });
    const page = await h.context.newPage();
    await page.addInitScript((stored) => {
      localStorage.setItem('parlune.desktop.onboarding.v5', 'done');
      localStorage.setItem('sb-127-auth-token', stored);
    }, JSON.stringify(session));
    await page.setViewportSize({ width: 1280, height: 900 });
    await page.goto(h.pageUrl + 'index.html');
    await page.getByRole('button', { name: 'Capture a meeting' }).click();
    const picker = page.locator('.device-select-trigger[aria-label^="Room microphone:"]');
    await picker.waitFor({ timeout: 120_000 });
    await page.waitForFunction(() => !document.querySelector<HTMLButtonElement>('.device-select-trigger')?.disabled);
    await picker.click();
    const option = page.getByRole('option', { name: /USB conference microphone/ });
    const colours = await option.evaluate((el) => {
      const list = el.closest('.device-select-options')!;
      return { text: getComputedStyle(el).color, list: getComputedStyle(list).backgroundColor };
    });
    assert.notEqual(colours.text, colours.list, `option text ${colours.text} on ${colours.list}`);
    assert.equal(colours.text, 'rgb(10, 26, 48)');
    await page.screenshot({ path: path.join(shots, 'main-meeting-device-picker-open.png') });
    await option.click();
    assert.equal(await picker.textContent(), 'USB conference microphone');

    microphones = [device('input', 0, 'Laptop microphone')];
    await page.getByRole('button', { name: 'Refresh audio devices' }).click();
    await page.waitForFunction(() => document.querySelector('.device-select-trigger')?.textContent === 'Follow system default', null, { timeout: 120_000 });
    assert.equal(await page.evaluate(() => localStorage.getItem('parlune.desktop.meetingMicrophone.v1')), null);
    await page.getByRole('button', { name: 'Start meeting capture' }).click();
    await page.getByText(/Audio devices took too long/).first().waitFor({ timeout: 120_000 });
    const [start] = h.bridge.callsOf('start_meeting_capture');
    assert.deepEqual([start.args.microphoneId, start.args.systemAudioId], [null, null]);
    await page.screenshot({ path: path.join(shots, 'main-meeting-device-pickers.png') });
    await page.close();
  });
});
