// A meeting transcript's section in Chromium, against the fake backend: the read-along follows a
// kept recording served with Range requests (seeks, clicks on words and turn times, Space where it
// plays and where it types), the view stops following for 4 s after a scroll by hand (the page's
// clock), the parts of a split import play their own stretch of the one file, turning keeping off
// releases the source, an unplayable file says so, and a quick dictation plays its kept audio.
import assert from 'node:assert/strict';
import fs from 'node:fs';
import os from 'node:os';
import path from 'node:path';
import { after, before, describe, it } from 'node:test';
import type { Page } from 'playwright-core';
import { startPageHarness, type PageHarness } from '../../e2e/page/harness.js';
import { serveRanges, type RangeServer } from '../../e2e/page/range-server.js';
import { soxWav } from '../support/speech.js';

const pageDir = process.env.PARLUNE_TRANSCRIPT_PAGE;
if (!pageDir) throw new Error('PARLUNE_TRANSCRIPT_PAGE names the transcript test page');

// 12 turns of 10 words, one word every 150 ms: word i starts at i * 150 ms, turn s at s * 1500 ms
const WORD_MS = 150;
const TURNS = 12;
const PER_TURN = 10;
const word = (i: number) => `word${i}`;

let h: PageHarness;
let tmp: string;
let asset: RangeServer;
let userId: string;
let session: { access_token: string; refresh_token: string };
const pageErrors: string[] = [];

function meetingRow(id: string) {
  const segments = Array.from({ length: TURNS }, (_, s) => ({
    speaker: s % 3,
    startMs: s * PER_TURN * WORD_MS,
    endMs: (s + 1) * PER_TURN * WORD_MS - 10,
    text: Array.from({ length: PER_TURN }, (_, k) => word(s * PER_TURN + k)).join(' '),
  }));
  const words = Array.from({ length: TURNS * PER_TURN }, (_, i) => ({
    text: (i === 0 ? '' : ' ') + word(i), startMs: i * WORD_MS, endMs: i * WORD_MS + WORD_MS - 10, speaker: Math.floor(i / PER_TURN) % 3,
  }));
  return {
    id, user_id: userId, title: 'Weekly', language: 'en', duration_seconds: 20, source: 'recording', status: 'completed',
    original_filename: 'Parlune Desktop meeting started 2026-12-01T09-00-00Z.wav', created_at: new Date().toISOString(),
    transcript: segments.map((s) => s.text).join(' '), speaker_segments: segments, word_timestamps: words,
    ai_insights_status: 'completed',
  };
}

const importRow = (id: string, seconds: number) => ({
  id, user_id: userId, title: id, language: 'en', duration_seconds: seconds, source: 'import', status: 'completed',
  original_filename: 'talk.wav', created_at: new Date().toISOString(), transcript: `The words of ${id}.`, ai_insights_status: 'completed',
});

before(async () => {
  tmp = fs.mkdtempSync(path.join(os.tmpdir(), 'parlune-read-along-'));
  const meeting = soxWav(tmp, 'meeting', 'whitenoise', 20);
  const broken = path.join(tmp, 'broken.wav');
  fs.writeFileSync(broken, Buffer.from('RIFF\u0000\u0001\u0000\u0000WAVEnot really a recording'.repeat(64)));
  asset = await serveRanges({ 'meet.wav': meeting, 'import.wav': meeting, 'broken.wav': broken });
  h = await startPageHarness({ pagesDir: pageDir, stt: false, config: { assetBase: asset.url } });
  for (const [cmd, value] of Object.entries({ playback_audio_exists: true, delete_playback_audio: null, prune_playback_audio: 0 })) {
    h.bridge.answer(cmd, { value });
  }
  const created = h.backend!.createUser({ email: 'reader@example.test' });
  userId = created.user.id as string;
  session = created.session as typeof session;
  h.backend!.seedRows('transcriptions', [meetingRow('meet'), importRow('part1', 3), importRow('part2', 5), importRow('bad', 4)]);
});

after(async () => {
  await h?.close();
  await asset?.close();
  if (tmp) fs.rmSync(tmp, { recursive: true, force: true });
  assert.deepEqual(pageErrors, [], 'errors on the page');
});

async function openPage(withClock = false): Promise<Page> {
  const page = await h.context.newPage();
  page.on('pageerror', (error) => pageErrors.push(String(error)));
  if (withClock) await page.clock.install();
  await page.goto(h.pageUrl);
  await page.waitForFunction(() => (window as any).__transcript);
  await page.evaluate(({ access, refresh }) => (window as any).__transcript.signIn(access, refresh), { access: session.access_token, refresh: session.refresh_token });
  await page.evaluate((id) => {
    localStorage.setItem('parlune.desktop.keepLocalAudio', 'true');
    const kept = [{ transcriptionId: 'meet', userId: id, path: '/data/playback/meet.wav', retainedAt: new Date().toISOString() }];
    localStorage.setItem('parlune.desktop.localAudio.v1', JSON.stringify(kept));
  }, userId);
  return page;
}

/** Opens a row and waits until its player knows the recording's length. */
async function openRow(page: Page, id: string): Promise<void> {
  await page.evaluate((row) => (window as any).__transcript.open(row), id);
  await page.waitForFunction(() => (document.querySelector('.audio-player audio') as HTMLAudioElement | null)?.readyState! >= 1);
}

/** Sets the audio's time and answers once it has seeked. */
function seek(page: Page, seconds: number): Promise<void> {
  return page.evaluate((s) => new Promise<void>((resolve) => {
    const audio = document.querySelector('audio')!;
    audio.addEventListener('seeked', () => resolve(), { once: true });
    audio.currentTime = s;
  }), seconds);
}

/** Arms a wait for the next "seeked" and answers the time the audio seeked to. */
async function nextSeek(page: Page): Promise<() => Promise<number>> {
  await page.evaluate(() => {
    const audio = document.querySelector('audio')!;
    (window as any).__seeked = new Promise<number>((resolve) => audio.addEventListener('seeked', () => resolve(audio.currentTime), { once: true }));
  });
  return () => page.evaluate(() => (window as any).__seeked as Promise<number>);
}

function highlight(page: Page) {
  return page.evaluate(() => {
    const ids = (selector: string, key: string) => [...document.querySelectorAll<HTMLElement>(selector)].map((e) => Number(e.dataset[key]));
    return { current: ids('.rw.current', 'w'), spoken: ids('.rw.spoken', 'w'), active: ids('section.active', 'seg') };
  });
}

const audioState = (page: Page) => page.evaluate(() => {
  const audio = document.querySelector('audio')!;
  return { paused: audio.paused, time: audio.currentTime, rate: audio.playbackRate };
});

/** Whether the current word lies inside the scroll box. */
function currentInView(): boolean {
  const box = document.getElementById('scroll')!.getBoundingClientRect();
  const current = document.querySelector('.rw.current')?.getBoundingClientRect();
  return !!current && current.top >= box.top && current.bottom <= box.bottom;
}

const waitPlaying = (page: Page, playing: boolean) =>
  page.waitForFunction((want) => document.querySelector('audio')!.paused === !want, playing);

describe('read-along in Chromium', () => {
  it('a seek leaves one current word, every earlier word spoken and the right turn active', async () => {
    const page = await openPage();
    await openRow(page, 'meet');
    assert.equal(await page.locator('.rw').count(), TURNS * PER_TURN);
    // forward, back, and to the last word: each time only the state at the new position remains
    for (const [seconds, current, turn] of [[7.6, 50, 5], [1.2, 8, 0], [17.99, 119, 11], [0.01, 0, 0]] as const) {
      await seek(page, seconds);
      const state = await highlight(page);
      assert.deepEqual(state.current, [current], `current at ${seconds}s`);
      assert.deepEqual(state.spoken, Array.from({ length: current }, (_, i) => i), `spoken at ${seconds}s`);
      assert.deepEqual(state.active, [turn], `active at ${seconds}s`);
    }
    assert.ok(asset.ranges.length > 0, 'the recording is read by Range requests');
    await page.close();
  });

  it('a click on a word or a turn time plays from there; Space plays on the page, types in a text field and leaves a button to itself', async () => {
    const page = await openPage();
    await openRow(page, 'meet');
    assert.ok(await page.locator('.read-along.seekable').isVisible());

    let seeked = await nextSeek(page);
    await page.locator('.rw[data-w="73"]').click();
    const at = await seeked();
    assert.ok(at >= (73 * WORD_MS) / 1000 - 0.001 && at < (74 * WORD_MS - 10) / 1000, `word 73 spans 10.95–11.09 s, seeked to ${at}`);
    await waitPlaying(page, true);
    await page.locator('.audio-play').click();
    await waitPlaying(page, false);

    seeked = await nextSeek(page);
    await page.getByRole('button', { name: 'Play from 0:06' }).click();
    const turn = await seeked();
    assert.ok(turn >= 6 - 0.001 && turn < 6.14, `turn 4 starts at 6 s, seeked to ${turn}`);
    await waitPlaying(page, true);

    // Space on the page toggles
    await page.evaluate(() => (document.activeElement as HTMLElement | null)?.blur());
    await page.keyboard.press('Space');
    await waitPlaying(page, false);
    await page.keyboard.press('Space');
    await waitPlaying(page, true);
    await page.keyboard.press('Space');
    await waitPlaying(page, false);

    // a focused button does its own thing
    await page.getByRole('button', { name: '1.5x' }).focus();
    await page.keyboard.press('Space');
    await page.waitForFunction(() => document.querySelector('audio')!.playbackRate === 1.5);
    assert.equal((await audioState(page)).paused, true);
    assert.equal(await page.getByRole('button', { name: '1.5x' }).getAttribute('aria-pressed'), 'true');

    // while editing the player stays, the highlight and seeking stop, and Space types
    await page.getByRole('button', { name: 'Edit text' }).click();
    const area = page.locator('textarea').first();
    await area.waitFor();
    assert.equal(await page.locator('.rw').count(), 0);
    assert.ok(await page.locator('.audio-player').isVisible());
    assert.ok(await page.getByText('Playback keeps working while you edit. Space plays and pauses outside the text.').isVisible());
    const before = await area.inputValue();
    await area.press('End');
    await area.press('Space');
    assert.equal(await area.inputValue(), `${before} `);
    assert.equal((await audioState(page)).paused, true);
    page.once('dialog', (dialog) => void dialog.accept());
    await page.keyboard.press('Escape');
    await page.locator('.rw').first().waitFor();
    await page.close();
  });

  it('the parts of a split import play their own stretch of the one file; turning keeping off releases the source', async () => {
    const page = await openPage();
    const file = `${asset.url}import.wav`;
    await page.evaluate(async (url) => {
      await (window as any).__transcript.registerImport('part1', url, 0, 3);
      await (window as any).__transcript.registerImport('part2', url, 3, 5);
    }, file);
    const times = () => page.locator('.audio-time').allTextContents();

    await openRow(page, 'part1');
    assert.deepEqual(await times(), ['0:00', '0:03']);
    await page.getByRole('button', { name: '2x' }).click();
    await page.locator('.audio-play').click();
    await waitPlaying(page, true);
    await waitPlaying(page, false);
    const end = await audioState(page);
    assert.ok(end.time >= 3 && end.time < 3.8, `part 1 stops at its own end, not ${end.time}`);

    await openRow(page, 'part2');
    await page.waitForFunction(() => document.querySelector('audio')!.currentTime === 3);
    assert.deepEqual(await times(), ['0:00', '0:05']);
    await page.locator('.audio-play').click();
    await waitPlaying(page, true);
    await page.waitForFunction(() => document.querySelector('audio')!.currentTime > 3.2);
    await page.locator('.audio-play').click();
    await waitPlaying(page, false);
    assert.equal((await page.evaluate(() => (window as any).__transcript.liveObjectUrls())).length, 1, 'only the open part holds an address');

    await page.evaluate(() => (window as any).__transcript.keepLocalAudio(false));
    await page.getByText('Keeping recordings on this computer is turned off, so there is no audio to play.').waitFor();
    assert.ok(await page.getByRole('button', { name: 'Turn it on in Settings' }).isVisible());
    assert.equal(await page.locator('audio').count(), 0);
    assert.deepEqual(await page.evaluate(() => (window as any).__transcript.liveObjectUrls()), []);
    await page.close();
  });

  it('an unplayable file says so; a quick dictation plays its kept audio', async () => {
    const page = await openPage();
    await page.evaluate(async (url) => (window as any).__transcript.registerImport('bad', url, 0), `${asset.url}broken.wav`);
    await page.evaluate(() => (window as any).__transcript.open('bad'));
    await page.locator('.audio-player-note').getByText("This recording can't be played on this computer.").waitFor();
    assert.equal(await page.locator('.audio-player').count(), 0);

    assert.equal(await page.evaluate(async ({ user, url }) => (window as any).__transcript.keepDictation('d-1', user, url), { user: userId, url: `${asset.url}import.wav` }), true);
    await page.evaluate(() => (window as any).__transcript.openDictation('d-1', 4));
    await page.waitForFunction(() => (document.querySelector('.quick-detail-body audio') as HTMLAudioElement | null)?.readyState! >= 1);
    assert.deepEqual(await page.locator('.audio-time').allTextContents(), ['0:00', '0:20']);
    await page.locator('.audio-play').click();
    await waitPlaying(page, true);
    await page.locator('.audio-play').click();
    await waitPlaying(page, false);
    await page.evaluate(() => (window as any).__transcript.close());
    // the closed dialog's player gives its address back when it unmounts, which may be a frame later
    await page.waitForFunction(() => (window as any).__transcript.liveObjectUrls().length === 0);
    assert.deepEqual(await page.evaluate(() => (window as any).__transcript.liveObjectUrls()), []);
    await page.close();
  });

  // last: the clock it installs stays with the browser's context
  it('after a scroll by hand the view stops following for 4 s', async () => {
    const page = await openPage(true);
    await openRow(page, 'meet');
    const scrollTop = () => page.evaluate(() => document.getElementById('scroll')!.scrollTop);
    await page.locator('.audio-play').click();
    await waitPlaying(page, true);
    // following: a word far below is brought into view
    await seek(page, 12);
    await page.waitForFunction(currentInView);
    // time stands still from here on, so the pause cannot run out while the test looks
    const now = await page.evaluate(() => Date.now());
    await page.clock.pauseAt(now + 1000);
    const settled = async () => {
      for (let last = -1, top = await scrollTop(); top !== last; last = top, top = await scrollTop()) {
        await new Promise((resolve) => setTimeout(resolve, 250));
      }
      return scrollTop();
    };
    const followed = await settled();
    await page.locator('#scroll').hover();
    await page.mouse.wheel(0, -60);
    await page.waitForFunction((top) => document.getElementById('scroll')!.scrollTop < top, followed);
    const byHand = await settled();
    await seek(page, 1.0);
    assert.deepEqual((await highlight(page)).current, [6]);
    await new Promise((resolve) => setTimeout(resolve, 600)); // a smooth scroll would have started by now
    assert.equal(await scrollTop(), byHand, 'no following within 4 s of the scroll by hand');

    await page.clock.fastForward(4_100);
    await seek(page, 0.5);
    await page.waitForFunction(currentInView);
    assert.ok((await scrollTop()) < byHand);
    await page.close();
  });
});
