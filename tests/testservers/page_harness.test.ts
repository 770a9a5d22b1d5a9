// The page harness end to end: Chromium records the fake microphone through the real
// MediaRecorder, the slices stream to the fake speech-to-text service, and what arrived decodes
// to the length recorded and matches the spoken WAV; the bridge stub records and answers calls.
import assert from 'node:assert/strict';
import fs from 'node:fs';
import os from 'node:os';
import path from 'node:path';
import { fileURLToPath } from 'node:url';
import { after, before, describe, it } from 'node:test';
import { startPageHarness, type PageHarness } from '../../e2e/page/harness.js';
import { compareRecordings, decodedSeconds } from '../support/audio_compare.js';
import { DICTATION_PHRASE, speechWav } from '../support/speech.js';

const here = path.dirname(fileURLToPath(import.meta.url));
// the fixtures are plain files in the source tree, next to the compiled harness's source
const sourceRoot = path.resolve(here, '../../../..');
const fixture = path.join(sourceRoot, 'e2e/page/fixtures/recorder');

let dir: string;
let wav: string;
let h: PageHarness;

before(async () => {
  dir = fs.mkdtempSync(path.join(os.tmpdir(), 'parlune-page-'));
  wav = speechWav(dir, 'speech', DICTATION_PHRASE);
  h = await startPageHarness({ pagesDir: fixture, microphoneWav: wav });
});
after(async () => {
  await h?.close();
  fs.rmSync(dir, { recursive: true, force: true });
});

describe('page harness', () => {
  it('records five seconds in Chromium and streams them whole and in order to the speech service', async () => {
    const { session } = h.backend!.createUser({ email: 'page@example.test' });
    await h.addConfig({ accessToken: session.access_token });
    await h.page.goto(h.pageUrl + 'index.html?seconds=5');
    const result = await h.page.waitForFunction(() => (window as any).__RESULT__?.done && (window as any).__RESULT__, null, { timeout: 30_000 }).then((r) => r.jsonValue());
    assert.equal(result.error, null);
    assert.equal(result.finished, true);
    assert.equal(result.version, '0.4.33');
    assert.equal(result.finals, 'Hello world. This is a dictation test.');

    const stt = h.stt!;
    assert.deepEqual(stt.rejectedUpgrades, []);
    const conn = await stt.waitForClose(0);
    assert.deepEqual(conn.violations, [], `first slices: ${conn.frames.slice(0, 4).map((f) => f.bytes)}`);
    assert.equal(conn.frames.length, result.slices);
    // streamed while recording, not as one piece at the end (how many the engine's timer makes varies with load)
    assert.ok(conn.frames.length > 5, `${conn.frames.length} slices`);
    assert.equal(conn.closeCode, 1000);
    const seconds = decodedSeconds(conn.audioFile);
    assert.ok(seconds > result.recordedSeconds - 0.5 && seconds < result.recordedSeconds + 0.8, `decoded ${seconds} s of ${result.recordedSeconds} s recorded`);
    const match = compareRecordings(wav, conn.audioFile);
    assert.ok(match.correlation >= 0.85, `correlation ${match.correlation}`);

    assert.deepEqual(h.bridge.calls.map((c) => c.cmd), ['plugin:app|version']);
    assert.equal(h.bridge.calls[0].label, 'main');
  });

  it('answers bridge calls from the test table, with errors, and delivers events to listeners', async () => {
    h.bridge.answer('inject_text', (call) => (call.args.text === '' ? { error: 'Nothing to insert' } : { value: null }));
    await h.page.goto(h.pageUrl + 'index.html?seconds=0');
    await h.page.waitForFunction(() => (window as any).__RESULT__?.done);
    const outcome = await h.page.evaluate(async () => {
      const w = window as any;
      const call = (cmd: string, args: object) => new Promise((resolve) => {
        const id = Math.floor(Math.random() * 1e9) + 1000;
        const prev = w.__PARLUNE_RECEIVE__;
        w.__PARLUNE_RECEIVE__ = (text: string) => {
          const m = JSON.parse(text);
          if (m.id === id) { w.__PARLUNE_RECEIVE__ = prev; resolve(m); } else prev(text);
        };
        w.__PARLUNE_BRIDGE__.post(JSON.stringify({ id, cmd, args }));
      });
      const events: unknown[] = [];
      const prev = w.__PARLUNE_RECEIVE__;
      const listened = await call('plugin:event|listen', { event: 'deep-link://new-url', target: { kind: 'Any' }, handler: { __channel__: 7 } });
      w.__PARLUNE_RECEIVE__ = (text: string) => { const m = JSON.parse(text); if (m.type === 'channel') events.push(m); else prev(text); };
      w.__events = events;
      return {
        frozen: Object.isFrozen(w.__PARLUNE_BRIDGE__), label: w.__PARLUNE_BRIDGE__.label, listened,
        ok: await call('inject_text', { text: 'hi' }), refused: await call('inject_text', { text: '' }), unknown: await call('plugin:updater|check', {}),
      };
    }) as any;
    assert.equal(outcome.frozen, true);
    assert.equal(outcome.label, 'main');
    assert.deepEqual(outcome.ok, { type: 'reply', id: outcome.ok.id, ok: true, value: null });
    assert.deepEqual([outcome.refused.ok, outcome.refused.error], [false, 'Nothing to insert']);
    assert.equal(outcome.unknown.error, 'plugin:updater|check is not available in this build.');
    await h.bridge.emit('deep-link://new-url', ['parlune://auth/callback?code=abc']);
    const events = await h.page.evaluate(() => (window as any).__events);
    assert.deepEqual(events, [{ type: 'channel', channel: 7, message: { event: 'deep-link://new-url', id: outcome.listened.value, payload: ['parlune://auth/callback?code=abc'] } }]);
    assert.deepEqual(h.bridge.callsOf('inject_text').map((c) => c.args.text), ['hi', '']);
  });
});
