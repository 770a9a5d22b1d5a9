// Dictation through the page's own modules in Chromium with a fake microphone playing a spoken
// sentence: the scripted text comes back cleaned, audio captured while the backend is slow is not
// lost, the usage report reaches the backend once, and our WebCodecs recorder records the same, to
// the last sound before the stop.
import assert from 'node:assert/strict';
import { execFileSync } from 'node:child_process';
import fs from 'node:fs';
import os from 'node:os';
import path from 'node:path';
import { after, before, describe, it } from 'node:test';
import { startPageHarness, type PageHarness } from '../../e2e/page/harness.js';
import { compareRecordings, decodedSeconds } from '../support/audio_compare.js';
import { DICTATION_PHRASE, OTHER_PHRASE, speechWav } from '../support/speech.js';

const pagesDir = process.env.PARLUNE_DICTATION_PAGE;
if (!pagesDir) throw new Error('PARLUNE_DICTATION_PAGE names the built dictation test page');

let dir: string;
let wav: string;
let otherWav: string;
let h: PageHarness;

before(async () => {
  // Chromium's audio graph runs on the clock of its output device; on the test desktop's sound
  // server that clock runs at about three quarters of real time, which starves any recording made
  // through the graph. The fake microphone needs no sound server, so Chromium runs without one.
  delete process.env.PULSE_SERVER;
  dir = fs.mkdtempSync(path.join(os.tmpdir(), 'parlune-dictation-page-'));
  wav = speechWav(dir, 'speech', DICTATION_PHRASE);
  otherWav = speechWav(dir, 'other', OTHER_PHRASE);
  h = await startPageHarness({ pagesDir, microphoneWav: wav });
  h.stt!.setDefaultScenario({ behaviour: 'normal', phrase: 'Um, hello world. This is a dictation test.' });
});
after(async () => {
  await h?.close();
  fs.rmSync(dir, { recursive: true, force: true });
});

interface Outcome { text: string | null; failure: string | null; phases: string[]; ended: string[]; mime: string; blobType: string; capturedSeconds: number; spanSeconds: number; queuedMs: number; recorderName: string }

async function dictate(options: { seconds: number; recorder: 'engine' | 'own'; removeFillerWords?: boolean; unprocessed?: boolean }): Promise<{ outcome: Outcome; userId: string }> {
  const { user, session } = h.backend!.createUser({ email: `page-${Date.now()}@example.test` });
  await h.addConfig({ accessToken: session.access_token, refreshToken: session.refresh_token });
  const page = await h.context.newPage();
  try {
    await page.goto(h.pageUrl + 'index.html');
    const outcome = await page.evaluate((o) => (window as any).__dictate(o), options) as Outcome;
    return { outcome, userId: user.id };
  } finally {
    await page.close();
  }
}

function probe(file: string): { codec: string; channels: number } {
  const out = JSON.parse(execFileSync('ffprobe', ['-v', 'error', '-show_streams', '-of', 'json', file]).toString());
  const audio = out.streams.find((s: any) => s.codec_type === 'audio');
  return { codec: audio.codec_name, channels: audio.channels };
}

/** The recording matches the spoken sentence, and clearly better than a different sentence. With
 *  the engine's echo cancellation, noise suppression and gain control on, as the session asks, the
 *  same speech scores about 0.88 here; another sentence about 0.35. */
function assertSameSpeech(t: { diagnostic(text: string): void }, file: string): void {
  const same = compareRecordings(wav, file).correlation;
  const other = compareRecordings(otherWav, file).correlation;
  t.diagnostic(`correlation ${same.toFixed(3)} with the spoken sentence, ${other.toFixed(3)} with another`);
  assert.ok(same >= 0.7 && same - other >= 0.25, `correlation ${same} against ${other} for another sentence`);
}

async function waitFor(check: () => boolean, ms = 30_000): Promise<void> {
  const until = Date.now() + ms;
  while (!check()) {
    if (Date.now() > until) throw new Error('condition not met in time');
    await new Promise((r) => setTimeout(r, 50));
  }
}

describe('dictation in Chromium', () => {
  it('returns the service\'s text cleaned and reports the usage exactly once', async () => {
    const index = h.stt!.connections.length;
    const { outcome, userId } = await dictate({ seconds: 3, recorder: 'engine', removeFillerWords: true });
    assert.equal(outcome.failure, null);
    assert.equal(outcome.text, 'Hello world. This is a dictation test.');
    assert.deepEqual(outcome.phases, ['opening', 'capturing', 'connecting', 'streaming', 'finalizing']);
    assert.equal(outcome.recorderName, 'engine');
    const conn = await h.stt!.waitForClose(index);
    assert.deepEqual(conn.violations, []);
    const reports = () => h.backend!.requests({ path: '/functions/v1/complete-dictation-session' });
    await waitFor(() => reports().length >= 1);
    await new Promise((r) => setTimeout(r, 300));
    assert.equal(reports().length, 1);
    const body = JSON.parse(reports()[0].bodyText!);
    // the session's duration: at least the audio captured, at most the time from start() to stop()'s end
    assert.ok(body.durationSeconds >= outcome.capturedSeconds && body.durationSeconds <= outcome.spanSeconds,
      `duration ${body.durationSeconds}, captured ${outcome.capturedSeconds}, session span ${outcome.spanSeconds}`);
    const stored = [...h.backend!.store.dictationSessions.values()].filter((s: any) => s.userId === userId);
    assert.deepEqual(stored.map((s: any) => s.completion), [{ durationSeconds: body.durationSeconds }]);
  });

  it('loses nothing of the audio captured while the session request takes 2 s', async (t) => {
    const index = h.stt!.connections.length;
    h.backend!.addFault({ method: 'POST', path: '/functions/v1/create-dictation-session', delayMs: 2000 });
    const { outcome } = await dictate({ seconds: 7, recorder: 'engine' });
    h.backend!.clearFaults();
    assert.equal(outcome.failure, null);
    assert.equal(outcome.text, 'Um, hello world. This is a dictation test.');
    const conn = await h.stt!.waitForClose(index);
    assert.deepEqual(conn.violations, []);
    // the first second and more of speech waited in the queue until the socket was open
    assert.ok(outcome.queuedMs > 1000, `queued for ${outcome.queuedMs} ms`);
    const seconds = decodedSeconds(conn.audioFile);
    assert.ok(Math.abs(seconds - outcome.capturedSeconds) < 0.5, `decoded ${seconds} s of ${outcome.capturedSeconds} s captured`);
    t.diagnostic(`decoded ${seconds} s of ${outcome.capturedSeconds} s`);
    assertSameSpeech(t, conn.audioFile);
  });

  it('records with our own WebCodecs recorder: valid WebM with mono Opus that matches the speech', async (t) => {
    const page = await h.context.newPage();
    await page.goto(h.pageUrl + 'index.html');
    const supported = await page.evaluate(() => (window as any).__ownRecorderSupported);
    await page.close();
    if (!supported) {
      t.skip('this Chromium has no WebCodecs audio encoder');
      return;
    }
    const index = h.stt!.connections.length;
    const { outcome } = await dictate({ seconds: 7, recorder: 'own', unprocessed: true });
    assert.equal(outcome.failure, null);
    assert.equal(outcome.recorderName, 'own');
    assert.equal(outcome.mime, 'audio/webm');
    assert.equal(outcome.blobType, 'audio/webm;codecs=opus');
    assert.equal(outcome.text, 'Um, hello world. This is a dictation test.');
    const conn = await h.stt!.waitForClose(index);
    assert.deepEqual(conn.violations, []);
    if (process.env.KEEP_AUDIO) fs.copyFileSync(conn.audioFile, process.env.KEEP_AUDIO);
    assert.deepEqual(probe(conn.audioFile), { codec: 'opus', channels: 1 });
    // the pipeline takes a moment to build; from the moment it reports capturing, nothing is lost
    const seconds = decodedSeconds(conn.audioFile);
    assert.ok(Math.abs(seconds - outcome.capturedSeconds) < 0.5, `decoded ${seconds} s of ${outcome.capturedSeconds} s captured`);
    assert.ok(outcome.capturedSeconds > 4, `captured ${outcome.capturedSeconds} s`);
    t.diagnostic(`decoded ${seconds} s of ${outcome.capturedSeconds} s`);
    assertSameSpeech(t, conn.audioFile);
  });

  it('our recorder keeps the sound up to the stop though the page was busy for its last 300 ms', async (t) => {
    const page = await h.context.newPage();
    try {
      await page.goto(h.pageUrl + 'index.html');
      if (!await page.evaluate(() => (window as any).__ownRecorderSupported)) {
        t.skip('this Chromium has no WebCodecs audio encoder');
        return;
      }
      const toneSeconds = 1;
      const result = await page.evaluate(
        (o) => (window as any).__recordTone(o),
        { toneSeconds, busySeconds: 0.3, stopAfterSeconds: 0.03 },
      ) as { recordedToneSeconds: number; stopLateSeconds: number; decodedSeconds: number; failures: string[] };
      t.diagnostic(`tone of ${result.recordedToneSeconds.toFixed(3)} s recorded of ${toneSeconds} s, stop ${(result.stopLateSeconds * 1000).toFixed(0)} ms after its end`);
      assert.deepEqual(result.failures, []);
      // the stop came after the tone's end, so all of it is in the recording, give or take the
      // one 20 ms block the recorder works in
      assert.ok(result.stopLateSeconds >= 0, `the stop came ${result.stopLateSeconds} s after the tone's end`);
      assert.ok(Math.abs(result.recordedToneSeconds - toneSeconds) <= 0.02, `recorded ${result.recordedToneSeconds} s of a ${toneSeconds} s tone`);
    } finally {
      await page.close();
    }
  });
});
