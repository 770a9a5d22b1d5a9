// A microphone that does not open, in the main window built for tests, in Chromium against the
// fakes: with getUserMedia never answering or answering late, a hands-free and a push-to-talk
// dictation end 8 s after their start in the overlay's error state with the microphone's time-out
// text on the status line, never staying on "Opening microphone…"; a stream that arrives after the
// time-out is let go at once, and the next dictation types its text. The page's clock is
// Playwright's, so the seconds the microphone is given pass at once.
import assert from 'node:assert/strict';
import fs from 'node:fs';
import os from 'node:os';
import path from 'node:path';
import { after, before, describe, it } from 'node:test';
import type { Page } from 'playwright-core';
import { startPageHarness, until, type PageHarness } from '../../e2e/page/harness.js';
import { DICTATION_PHRASE, speechWav } from '../support/speech.js';

const appDir = process.env.PARLUNE_APP_PAGE;
if (!appDir) throw new Error('PARLUNE_APP_PAGE names the main window built for tests');

const PUSH_TO_TALK = 'CommandOrControl+Shift+Space';
const PHRASE = 'Hello world. This is a dictation test.';
const TIMED_OUT = 'The microphone did not finish opening or stopping. Check that no other program is holding it, then try again.';
const OPENING = 'processing Opening microphone…';
const FAILED = ['processing Finishing every word', 'error Nothing was inserted'];
const IDLE = 'idle Parlune is ready';

let dir: string;
let h: PageHarness;
let page: Page;

before(async () => {
  // the fake microphone needs no sound server (see the dictation page test)
  delete process.env.PULSE_SERVER;
  dir = fs.mkdtempSync(path.join(os.tmpdir(), 'parlune-microphone-fault-page-'));
  h = await startPageHarness({ pagesDir: appDir, microphoneWav: speechWav(dir, 'speech', DICTATION_PHRASE) });
  h.stt!.setDefaultScenario({ behaviour: 'normal', phrase: PHRASE });
  for (const cmd of ['plugin:window|show', 'plugin:window|unminimize', 'plugin:window|set_focus', 'set_tray_labels', 'set_tray_hands_free',
    'plugin:global-shortcut|register', 'plugin:global-shortcut|unregister', 'plugin:global-shortcut|unregister_all', 'inject_text', 'copy_text']) {
    h.bridge.answer(cmd, { value: null });
  }
  // the overlay is showing already: each state is sent once and the window is not placed
  h.bridge.answer('overlay_set_visible', { value: false });
  h.bridge.answer('get_runtime_capabilities', { value: { platform: 'linux', globalShortcut: true, textInjection: true, microphone: true, systemAudio: true } });
  h.bridge.answer('recover_interrupted_meetings', { value: [] });
  h.bridge.answer('list_audio_devices', { value: { microphones: [], outputs: [] } });
  h.bridge.answer('plugin:autostart|is_enabled', { value: true });
  h.bridge.answer('remember_insertion_target', { value: true });
  h.bridge.answer('follow_insertion_target', { value: true });
  // the key's release is told by the shortcut's own event
  h.bridge.answer('wait_for_shortcut_release', { noReply: true });

  const { user, session } = h.backend!.createUser({});
  page = await h.context.newPage();
  await page.addInitScript(([stored, id]) => {
    localStorage.setItem('parlune.desktop.onboarding.v5', 'done');
    localStorage.setItem('sb-127-auth-token', stored);
    localStorage.setItem(`parlune.connections.0.4.13.${id}`, 'done');
    // The dictation's getUserMedia (the one with constraints) takes the next fault the test set:
    // "never" answers never, "late" holds the real stream until __handOverLateStream().
    const w = window as any;
    const media = navigator.mediaDevices;
    const real = media.getUserMedia.bind(media);
    w.__micFaults = [];
    media.getUserMedia = (constraints?: MediaStreamConstraints) => {
      const fault = typeof constraints?.audio === 'object' ? w.__micFaults.shift() : undefined;
      if (fault === 'never') return new Promise(() => {});
      if (fault !== 'late') return real(constraints);
      return new Promise((resolve) => {
        void real(constraints).then((stream: MediaStream) => {
          w.__lateStream = stream;
          w.__handOverLateStream = () => resolve(stream);
        });
      });
    };
  }, [JSON.stringify(session), user.id] as const);
  await page.clock.install();
  await page.goto(h.pageUrl + 'index.html');
  await until(() => pushToTalkChannel() !== undefined && overlayStates().includes(IDLE), 'the push-to-talk registration and the overlay at rest');
});
after(async () => {
  await h?.close();
  fs.rmSync(dir, { recursive: true, force: true });
});

function pushToTalkChannel(): number | undefined {
  return h.bridge.callsOf('plugin:global-shortcut|register').filter((c) => c.args.shortcuts?.[0] === PUSH_TO_TALK).at(-1)?.args.handler.__channel__;
}

function sendPushToTalk(state: 'Pressed' | 'Released'): Promise<void> {
  return h.bridge.sendChannel(page, pushToTalkChannel()!, { shortcut: PUSH_TO_TALK, id: 1, state });
}

/** Presses push-to-talk until the controller takes the press: the registration passes presses on
 *  only a moment after it was made, and more presses of a held key are ignored. */
async function holdPushToTalk(): Promise<void> {
  const before = h.bridge.callsOf('remember_insertion_target').length;
  await until(async () => {
    await sendPushToTalk('Pressed');
    return h.bridge.callsOf('remember_insertion_target').length > before;
  }, 'a press of push-to-talk taken');
}

/** The states sent to the overlay since `from` (an index into them), as "state message". */
function overlaySince(from: number): string[] {
  return overlayStates().slice(from);
}

/** The overlay went along `road` to its end, showing each of `shown` on the way: a state that a
 *  newer one overtook before it was sent may be missing, none may come out of order. */
function assertRoad(states: string[], road: string[], shown: string[]): void {
  let at = 0;
  for (const state of states) {
    const i = road.indexOf(state, at);
    assert.ok(i >= 0, `the overlay showed ${JSON.stringify(states)}, not along ${JSON.stringify(road)}`);
    at = i + 1;
  }
  for (const state of [...shown, road.at(-1)!]) assert.ok(states.includes(state), `the overlay showed ${JSON.stringify(states)}, without ${state}`);
  assert.equal(states.at(-1), road.at(-1));
}

function overlayStates(): string[] {
  return h.bridge.callsOf('plugin:event|emit_to')
    .filter((c) => c.args.event === 'dictation-overlay')
    .map((c) => `${c.args.payload.state} ${c.args.payload.message}`);
}

const statusLine = () => page.locator('.orb-status').textContent().then((text) => text ?? '');

/** Waits until `read` gives what `ok` accepts; a hang's failure says what it last read. */
async function reads<T>(what: string, read: () => T | Promise<T>, ok: (value: T) => boolean): Promise<T> {
  let last: T | undefined;
  try {
    await until(async () => ok((last = await read())), what);
  } catch (error) {
    throw new Error(`${(error as Error).message}; last read ${JSON.stringify(last)}`);
  }
  return last!;
}

/** Hands-free started from the tray, or push-to-talk held throughout. */
const CASES = [
  { name: 'hands-free, getUserMedia never answers', fault: 'never', gesture: 'hands-free' },
  { name: 'push-to-talk held, getUserMedia answers after the time-out', fault: 'late', gesture: 'held' },
] as const;

/** A push-to-talk dictation with the working microphone: its text is typed. */
async function dictateAfterwards(): Promise<void> {
  const from = overlayStates().length;
  const connection = h.stt!.connections.length;
  const typed = h.bridge.callsOf('inject_text').length;
  await holdPushToTalk();
  // about a second and a half of speech reaches the speech service
  await reads('audio at the speech service', () => h.stt!.connections[connection]?.frames.length ?? 0, (frames) => frames >= 25);
  await sendPushToTalk('Released');
  await reads('the text inserted', () => h.bridge.callsOf('inject_text').length, (n) => n > typed);
  assert.deepEqual(h.bridge.callsOf('inject_text').slice(typed).map((call) => call.args.text), [PHRASE]);
  await reads('the overlay showing the text typed', () => overlayStates().at(-1), (state) => state === 'done Typed at your cursor');
  assertRoad(overlaySince(from), [OPENING, 'listening Speak now', 'processing Finishing every word', 'done Typed at your cursor'], [OPENING, 'listening Speak now']);
}

describe('a microphone that does not open, in the main window', () => {
  for (const c of CASES) {
    it(`${c.name}: the overlay ends in its error state with the time-out text, and the next dictation types its text`, async (t) => {
      const from = overlayStates().length;
      await page.evaluate((fault) => (window as any).__micFaults.push(fault), c.fault);
      try {
        if (c.gesture === 'hands-free') await h.bridge.emit('parlune://tray-hands-free', null);
        else await holdPushToTalk();
        await reads('the overlay told of the start', () => overlaySince(from), (states) => states.length > 0);
        if (c.fault === 'late') await reads('the real stream held back', () => page.evaluate(() => typeof (window as any).__handOverLateStream), (type) => type === 'function');
        await page.clock.fastForward(8_000);
        await reads("the overlay's error state", () => overlaySince(from), (states) => states.some((state) => state.startsWith('error')));
        // the microphone never listened
        assertRoad(overlaySince(from), [OPENING, ...FAILED], [OPENING]);
        t.diagnostic(`the overlay showed ${JSON.stringify(overlaySince(from))}`);
        await reads('the status line', statusLine, (text) => text === TIMED_OUT);
        if (c.fault === 'late') {
          await page.evaluate(() => (window as any).__handOverLateStream());
          await reads('the late stream let go', () => page.evaluate(() => ((window as any).__lateStream as MediaStream).getTracks().map((track) => track.readyState)), (states) => states.length > 0 && states.every((state) => state === 'ended'));
        }
      } finally {
        if (c.gesture === 'held') await sendPushToTalk('Released');
      }
      // the overlay returns to idle after its hold
      await page.clock.fastForward(2_200);
      await reads('the overlay back at rest', () => overlayStates().at(-1), (state) => state === IDLE);
      await dictateAfterwards();
    });
  }
});
