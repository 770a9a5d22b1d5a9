// Meetings in Chromium against the fake backend: the card through a whole recording, upload and
// job poll, failures and retries, silent tracks, recovery at sign-in, a server without the
// recording-time columns, and playback of a kept file over Range requests. The bridge stub plays
// the program: capture answers are scripted, and its upload sends the bytes to the fake backend
// by signed PUT and calls the completion, as the program does.
import assert from 'node:assert/strict';
import fs from 'node:fs';
import os from 'node:os';
import path from 'node:path';
import { after, before, beforeEach, describe, it } from 'node:test';
import type { Page } from 'playwright-core';
import { startPageHarness, type PageHarness } from '../../e2e/page/harness.js';
import { serveRanges, type RangeServer } from '../../e2e/page/range-server.js';
import type { BridgeCall } from '../../e2e/page/bridge-stub.js';
import { speechWav } from '../support/speech.js';
import { UPLOAD_BYTES as WAV_BYTES, programUpload as uploadAsProgram } from '../support/programUpload.js';

const pageDir = process.env.PARLUNE_MEETING_PAGE;
if (!pageDir) throw new Error('PARLUNE_MEETING_PAGE names the meeting test page');

const SAVED = 'Your recording is saved on this device.';
const KEY = 'parlune.desktop.meeting-recovery.v1';

let h: PageHarness;
let tmp: string;
let asset: RangeServer;
let assetBase: string;
let assetFile: string;
const consoleLines: string[] = [];
const secrets: string[] = [];
let capture: (id: string) => Record<string, unknown>;
let recovered: (userId: string) => unknown[];

function newCapture(id: string, fields: Record<string, unknown> = {}) {
  return {
    id, path: `/data/meeting-recovery/${id}.wav`, durationSeconds: 4, bytes: WAV_BYTES.length, mimeType: 'audio/wav', warnings: [],
    microphonePeak: 0.4, systemAudioPeak: 0.3, recordingStartedAtEpochMs: Date.UTC(2026, 2, 4, 9, 5, 6, 789),
    recordingEndedAtEpochMs: Date.UTC(2026, 2, 4, 9, 5, 10, 789), recordingTimeSource: 'capture',
    sourceActivity: { version: 1, windowMs: 500, bins: '0mmsbb00' }, ...fields,
  };
}

const programUpload = (call: BridgeCall) => uploadAsProgram(call, (...tokens) => secrets.push(...tokens));

before(async () => {
  tmp = fs.mkdtempSync(path.join(os.tmpdir(), 'parlune-meeting-page-'));
  assetFile = speechWav(tmp, 'kept', 'This recording was kept on this computer so that it can be played back while the text is read.', 16000);
  // stands for the program's asset protocol: the playback folder's files, with Range requests
  asset = await serveRanges({}, assetFile);
  assetBase = asset.url;
  h = await startPageHarness({ pagesDir: pageDir, stt: false, config: { assetBase } });
  secrets.push(h.backend!.anonKey);
});

after(async () => {
  await h?.close();
  await asset?.close();
  if (tmp) fs.rmSync(tmp, { recursive: true, force: true });
  const leaks = secrets.filter((s) => s && s.length >= 8 && consoleLines.some((line) => line.includes(s)));
  assert.deepEqual(leaks, [], 'secrets in the console');
});

beforeEach(() => {
  h.bridge.calls.length = 0;
  h.backend!.clearFaults();
  h.backend!.store.requests.length = 0;
  capture = (id) => newCapture(id);
  recovered = () => [];
  const answers: Record<string, unknown> = {
    get_runtime_capabilities: { platform: 'linux', globalShortcut: true, textInjection: true, microphone: true, systemAudio: true },
    list_audio_devices: {
      microphones: [{ id: 'input:0:Room mic', name: 'Room mic', isDefault: true, continuity: false }],
      outputs: [{ id: 'output:0:Speakers', name: 'Speakers', isDefault: true, continuity: false }],
    },
    delete_meeting_audio: null, prune_playback_audio: 0, delete_playback_audio: null, playback_audio_exists: true,
    overlay_set_visible: true, 'plugin:event|emit_to': null,
  };
  for (const [cmd, value] of Object.entries(answers)) h.bridge.answer(cmd, { value });
  // no start time in the answer: the page's own clock, which the test drives, times the recording
  h.bridge.answer('start_meeting_capture', () => ({ value: { microphoneName: 'Room mic', systemAudioName: 'Speakers' } }));
  h.bridge.answer('stop_meeting_capture', () => ({ value: capture(crypto.randomUUID()) }));
  h.bridge.answer('prepare_meeting_upload', (call) => ({ value: { path: call.args.path, bytes: WAV_BYTES.length, mimeType: 'audio/wav', warnings: [], extension: 'wav', optimized: false } }));
  h.bridge.answer('upload_meeting_audio', programUpload);
  h.bridge.answer('recover_interrupted_meetings', (call) => ({ value: recovered(call.args.userId) }));
  h.bridge.answer('retain_meeting_audio', (call) => ({ value: `/data/playback/${call.args.transcriptionId}.wav` }));
});

interface Opened { page: Page; userId: string }

/** A new window run signed in as a new user, with entries seeded for that user first. */
async function open(seed: (userId: string) => unknown[] = () => [], clock = true): Promise<Opened> {
  const { user, session } = h.backend!.createUser({});
  const userId = user.id as string;
  secrets.push(session.access_token as string, session.refresh_token as string);
  const page = await h.context.newPage();
  page.on('console', (m) => consoleLines.push(m.text()));
  page.on('pageerror', (e) => consoleLines.push(String(e)));
  await page.goto(h.pageUrl + 'index.html');
  await page.evaluate(([key, entries]) => {
    localStorage.clear();
    localStorage.setItem(key as string, JSON.stringify(entries));
  }, [KEY, seed(userId)] as const);
  assert.equal(await page.evaluate(([a, r]) => (window as any).__meeting.signIn(a, r), [session.access_token, session.refresh_token]), userId);
  if (clock) await page.clock.install();
  return { page, userId };
}

const status = (page: Page) => page.evaluate(() => (window as any).__meeting.status()) as Promise<{ state: string; message: string; entries: string[] }>;
const seenStates = (page: Page) => page.evaluate(() => (window as any).__meeting.seenStates()) as Promise<{ state: string; message: string }[]>;
const entries = (page: Page) => page.evaluate(() => (window as any).__meeting.entries()) as Promise<Record<string, any>[]>;

async function until<T>(what: string, probe: () => Promise<T>, ok: (v: T) => boolean, ms = 120_000): Promise<T> {
  const end = Date.now() + ms;
  let last: T = await probe();
  while (!ok(last)) {
    if (Date.now() > end) assert.fail(`${what}: last ${JSON.stringify(last)}`);
    await new Promise((r) => setTimeout(r, 50));
    last = await probe();
  }
  return last;
}

async function recordOnce(page: Page, seconds = 3): Promise<void> {
  await page.getByRole('button', { name: 'Start meeting capture' }).click();
  // the installed clock also runs on its own, so a loaded machine may show a later second than the
  // one the test moved it to: what counts is that the recording runs and has counted those seconds
  await page.getByText(/Stop and transcribe · \d+:\d\d/).waitFor({ timeout: 120_000 });
  await page.clock.runFor(seconds * 1000);
  await page.getByText(new RegExp(`Stop and transcribe · (0:0[${seconds}-9]|0:[1-5]\\d|[1-9]\\d*:\\d\\d(:\\d\\d)?)`)).waitFor({ timeout: 120_000 });
  await page.getByRole('button', { name: /Stop and transcribe/ }).click();
}

const prepareBodies = () => h.backend!.requests({ method: 'POST', path: '/functions/v1/prepare-transcription' }).filter((r) => r.bodyText).map((r) => JSON.parse(r.bodyText!));

describe('meetings in the page', () => {
  it('1: records, uploads, follows the job every 8 s and finishes the meeting', async () => {
    h.backend!.scriptNextJob(['processing', 'processing', 'processing', 'processing', 'completed']);
    const { page, userId } = await open();
    await recordOnce(page);
    const queued = await until('queued', () => status(page), (s) => s.state === 'queued');
    assert.equal(queued.message, 'Uploaded and transcribing. You can leave this screen; Parlune will finish it automatically.');
    const [stored] = await entries(page);
    assert.equal(stored.status, 'queued');
    assert.equal(stored.userId, userId);
    const [body] = prepareBodies();
    assert.equal(JSON.stringify(body), JSON.stringify({
      requestId: `desktop-meeting-${stored.id}-0`, language: 'auto', smartNotesLanguage: 'auto', desktopOnly: false, durationSeconds: 4,
      source: 'recording', mimeType: 'audio/wav', originalFilename: 'Parlune Desktop meeting started 2026-03-04T09-05-06-789Z.wav',
      recordingStartedAt: '2026-03-04T09:05:06.789Z', recordingEndedAt: '2026-03-04T09:05:10.789Z', recordingTimeSource: 'capture',
      sourceActivity: { version: 1, windowMs: 500, bins: '0mmsbb00' },
    }));
    const [upload] = h.bridge.callsOf('upload_meeting_audio');
    assert.deepEqual(Object.keys(upload.args).sort(), ['completionToken', 'completionUrl', 'jobId', 'mimeType', 'path', 'storagePath', 'uploadToken', 'uploadUrl']);
    assert.equal(upload.args.path, stored.path);
    assert.equal(h.backend!.requests({ method: 'PATCH' }).length, 0);
    await page.clock.runFor(8_000);
    await until('idle', () => status(page), (s) => s.state === 'idle');
    const [patch] = h.backend!.requests({ method: 'PATCH', path: '/rest/v1/transcriptions' });
    assert.equal(patch.query.recording_started_at, 'is.null');
    const order = h.bridge.calls.map((c) => c.cmd).filter((c) => c === 'retain_meeting_audio' || c === 'delete_meeting_audio');
    assert.deepEqual(order, ['retain_meeting_audio', 'delete_meeting_audio']);
    assert.deepEqual(await entries(page), []);
    assert.equal((await status(page)).message, 'Meeting is ready in Library with speaker separation and Smart Notes.');
    await page.close();
  });

  it('2: a prepare that fails on the network on both tries, then a retry; a cancelled job, then a new attempt', async () => {
    const { page, userId } = await open();
    // every try is dropped (the engine itself may repeat a request on a connection that closed)
    h.backend!.addFault({ method: 'POST', path: '/functions/v1/prepare-transcription', drop: true, times: 0 });
    await recordOnce(page);
    await until('retry pause', () => Promise.resolve(h.backend!.requests({ path: '/functions/v1/prepare-transcription' }).length), (n) => n >= 1);
    await page.clock.runFor(1_500);
    const failed = await until('error', () => status(page), (s) => s.state === 'error');
    assert.equal(failed.message, `Parlune could not start transcription. ${SAVED} Check your connection and retry.`);
    const [entry] = await entries(page);
    assert.equal(entry.status, 'failed');
    h.backend!.clearFaults();
    assert.equal(await page.evaluate((id) => (window as any).__meeting.retry(id), entry.id), null);
    assert.equal((await status(page)).state, 'queued');

    // a second recording whose first job was cancelled on the server
    const id = crypto.randomUUID();
    capture = () => newCapture(id);
    h.backend!.seedJob(userId, `desktop-meeting-${id}-0`, { status: 'cancelled' });
    await recordOnce(page);
    const ended = await until('attempt ended', () => status(page), (s) => s.state === 'error');
    assert.equal(ended.message, 'The previous transcription attempt ended. Your recording is saved; retry to start a new attempt.');
    assert.equal(await page.evaluate((x) => (window as any).__meeting.retry(x), id), null);
    assert.equal(prepareBodies().at(-1)!.requestId, `desktop-meeting-${id}-1`);
    await page.close();
  });

  it('3: a 401 asks to sign in again; a recording of another account is not touched', async () => {
    const other = { ...newCapture('other-1'), userId: '00000000-0000-4000-8000-000000000001' };
    const otherEntry = {
      id: 'other-1', userId: other.userId, createdAt: '2026-03-01T00:00:00.000Z', durationSeconds: 4, bytes: 4096, mimeType: 'audio/wav',
      path: other.path, status: 'failed', microphoneName: 'a', systemAudioName: 'b', warnings: [], error: 'old',
    };
    const { page } = await open(() => [otherEntry]);
    h.backend!.addFault({ method: 'POST', path: '/functions/v1/prepare-transcription', status: 401, body: { error: 'unauthorized' } });
    await recordOnce(page);
    const failed = await until('error', () => status(page), (s) => s.state === 'error');
    assert.equal(failed.message, `Sign in again to transcribe this meeting. ${SAVED}`);
    const mine = (await entries(page)).find((e) => e.id !== 'other-1')!;
    assert.equal(mine.errorCode, 'unauthorized');
    const callsBefore = h.bridge.calls.length;
    const refused = await page.evaluate(() => (window as any).__meeting.retry('other-1'));
    assert.equal(refused, 'This meeting recovery copy belongs to a different Parlune account.');
    assert.deepEqual((await entries(page)).find((e) => e.id === 'other-1'), otherEntry);
    assert.equal(h.bridge.calls.slice(callsBefore).filter((c) => c.cmd === 'prepare_meeting_upload').length, 0);
    await page.close();
  });

  it('4: both tracks silent are not uploaded; a silent computer track still is, with its prefix', async () => {
    const { page } = await open();
    capture = (id) => newCapture(id, { warnings: ['The microphone track appears silent.', 'The computer-audio track contained no audio frames.'] });
    await recordOnce(page);
    const failed = await until('error', () => status(page), (s) => s.state === 'error');
    assert.equal(failed.message, 'Neither selected audio source contained usable sound. The local recording is safe; check the devices before retrying.');
    assert.equal(prepareBodies().length, 0);
    const [entry] = await entries(page);
    assert.equal(entry.status, 'failed');
    assert.equal(entry.error, 'No sound was detected. Check the selected audio devices.');

    capture = (id) => newCapture(id, { warnings: ['The computer-audio track appears silent.'] });
    const seenBefore = (await seenStates(page)).length;
    await recordOnce(page);
    // On a fast machine the upload may already have moved past "queued" when a poll looks.
    const states = await until('queued', async () => (await seenStates(page)).slice(seenBefore), (s) => s.some((x) => x.state === 'queued'));
    const queued = states.find((x) => x.state === 'queued')!;
    assert.ok(queued.message.startsWith('Microphone recording ready. '), queued.message);
    await page.close();
  });

  it('5: recovery at sign-in adds the unknown meeting, merges the known one, resets an interrupted upload, once per user', async () => {
    const known = (userId: string) => ({
      id: 'known-1', userId, createdAt: '2026-03-01T00:00:00.000Z', recordingStartedAt: '2026-03-01T08:00:00.000Z',
      recordingEndedAt: '2026-03-01T08:00:04.000Z', recordingTimeSource: 'capture', durationSeconds: 4, bytes: 4096, mimeType: 'audio/wav',
      path: '/data/meeting-recovery/known-1.wav', status: 'uploading', microphoneName: 'a', systemAudioName: 'b', warnings: [],
    });
    recovered = (userId) => [
      { userId, createdAtEpochMs: Date.UTC(2026, 2, 2, 10), microphoneName: 'Mic', systemAudioName: 'Out', capture: newCapture('new-1') },
      { userId, createdAtEpochMs: Date.UTC(2026, 2, 1), microphoneName: 'Mic', systemAudioName: 'Out', capture: newCapture('known-1') },
    ];
    const { page, userId } = await open((id) => [known(id)], false);
    const interrupted = await until('interrupted', () => status(page), (s) => s.state === 'error');
    assert.equal(interrupted.message, 'A recording was interrupted before upload. You can resume it under Meeting recordings.');
    const list = await entries(page);
    assert.equal(list.length, 2);
    const fresh = list.find((e) => e.id === 'new-1')!;
    const merged = list.find((e) => e.id === 'known-1')!;
    assert.equal(fresh.status, 'ready');
    assert.equal(fresh.createdAt, new Date(Date.UTC(2026, 2, 2, 10)).toISOString());
    assert.equal(fresh.recordingStartedAt, '2026-03-04T09:05:06.789Z');
    assert.equal(merged.recordingStartedAt, '2026-03-01T08:00:00.000Z');
    assert.equal(merged.status, 'ready');
    assert.deepEqual(merged.sourceActivity, { version: 1, windowMs: 500, bins: '0mmsbb00' });
    // signing out and in again as the same user in this window run does not recover again
    await page.evaluate(() => (window as any).__meeting.signOutLocally());
    await page.getByText('signed out').waitFor();
    await page.evaluate((id) => (window as any).__meeting.signInAgain(id), userId);
    await page.getByRole('button', { name: /Start meeting capture|Start another meeting/ }).waitFor();
    assert.equal(h.bridge.callsOf('recover_interrupted_meetings').filter((c) => c.args.userId === userId).length, 1);
    await page.close();
  });

  it('6: completes on a server without the recording-time columns', async () => {
    h.backend!.setColumnMissing('transcriptions', 'recording_started_at');
    try {
      const { page } = await open();
      await recordOnce(page);
      await until('finished', () => status(page), (s) => s.state === 'idle', 15_000);
      assert.deepEqual(await entries(page), []);
      assert.equal(h.bridge.callsOf('delete_meeting_audio').length, 1);
      await page.close();
    } finally {
      h.backend!.setColumnMissing('transcriptions', 'recording_started_at', false);
    }
  });

  it('plays a kept meeting file from its asset address with Range requests, and turning the switch off deletes every kept file', async () => {
    const { page, userId } = await open(() => [], false);
    const now = new Date().toISOString();
    const kept = [
      { transcriptionId: 't-1', userId, path: '/data/playback/t-1.wav', retainedAt: now },
      { transcriptionId: 't-2', userId: 'someone-else', path: '/data/playback/t-2.mp4', retainedAt: now },
    ];
    await page.evaluate((list) => localStorage.setItem('parlune.desktop.localAudio.v1', JSON.stringify(list)), kept);
    const source = await page.evaluate(() => (window as any).__meeting.playbackSource('t-1'));
    assert.equal(source.src, `${assetBase}${encodeURIComponent('/data/playback/t-1.wav')}`);
    assert.equal(source.key, 'file:/data/playback/t-1.wav');
    const played = await page.evaluate(async (src: string) => {
      const audio = new Audio(src);
      audio.muted = true;
      await audio.play();
      await new Promise((r) => setTimeout(r, 300));
      const seekTo = Math.max(1, audio.duration - 1.5);
      await new Promise<void>((resolve) => {
        audio.addEventListener('seeked', () => resolve(), { once: true });
        audio.currentTime = seekTo;
      });
      await new Promise((r) => setTimeout(r, 200));
      const at = audio.currentTime;
      audio.pause();
      return { duration: audio.duration, at, seekTo };
    }, source.src);
    assert.ok(played.duration > 3, `duration ${played.duration}`);
    assert.ok(played.at >= played.seekTo - 0.1, `played from ${played.at}`);
    assert.ok(asset.ranges.length > 0 && asset.ranges.every((r) => r.startsWith('bytes=')), `ranges ${asset.ranges}`);

    assert.equal(await page.evaluate(() => (window as any).__meeting.keepLocalAudio(false)), 2);
    const deleted = h.bridge.callsOf('delete_playback_audio').map((c) => c.args.path).sort();
    assert.deepEqual(deleted, ['/data/playback/t-1.wav', '/data/playback/t-2.mp4']);
    assert.deepEqual(h.bridge.callsOf('prune_playback_audio').at(-1)!.args.keep, []);
    assert.deepEqual(await page.evaluate(() => (window as any).__meeting.kept()), []);
    assert.equal(await page.evaluate(() => localStorage.getItem('parlune.desktop.keepLocalAudio')), 'false');
    await page.close();
  });
});
