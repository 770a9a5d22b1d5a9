// The envelope comparison must tell the same speech (whole, in order, shifted or re-encoded) from
// different speech, noise, a cut-off copy and a reordered one.
import assert from 'node:assert/strict';
import { execFileSync } from 'node:child_process';
import fs from 'node:fs';
import os from 'node:os';
import path from 'node:path';
import { after, before, describe, it } from 'node:test';
import { compareAlignedRecordings, compareRecordings, decodedSeconds } from '../support/audio_compare.js';
import { delayed, DICTATION_PHRASE, OTHER_PHRASE, soxWav, speechWav } from '../support/speech.js';

let dir: string;
let speech: string;

before(() => {
  dir = fs.mkdtempSync(path.join(os.tmpdir(), 'parlune-audio-'));
  speech = speechWav(dir, 'speech', DICTATION_PHRASE);
});
after(() => fs.rmSync(dir, { recursive: true, force: true }));

describe('envelope correlation', () => {
  it('scores each kind of capture as it should', () => {
    const sox = (name: string, ...args: string[]) => {
      const out = path.join(dir, name);
      execFileSync('sox', [speech, out, ...args]);
      return out;
    };
    const opus = path.join(dir, 'speech.webm');
    execFileSync('ffmpeg', ['-v', 'error', '-y', '-i', speech, '-c:a', 'libopus', '-b:a', '64k', opus]);
    const reordered = () => {
      const half = String(decodedSeconds(speech) / 2);
      const first = sox('first.wav', 'trim', '0', half);
      const second = sox('second.wav', 'trim', half);
      const out = path.join(dir, 'reordered.wav');
      execFileSync('sox', [second, first, out]);
      return out;
    };
    const cases = [
      { name: 'the same file', file: speech, min: 0.99 },
      { name: 'delayed by 400 ms', file: delayed(dir, 'late', speech, 0.4), min: 0.95, lagMs: 400 },
      { name: 'encoded to Opus in WebM', file: opus, min: 0.9 },
      { name: 'quieter', file: sox('quiet.wav', 'vol', '0.3'), min: 0.99 },
      { name: 'a different sentence', file: speechWav(dir, 'other', OTHER_PHRASE), max: 0.6 },
      { name: 'white noise', file: soxWav(dir, 'noise', 'whitenoise', 5), max: 0.3 },
      { name: 'second half before first half', file: reordered(), max: 0.85 },
    ];
    for (const t of cases) {
      const r = compareRecordings(speech, t.file);
      if (t.min !== undefined) assert.ok(r.correlation >= t.min, `${t.name}: ${r.correlation.toFixed(3)} < ${t.min}`);
      if (t.max !== undefined) assert.ok(r.correlation <= t.max, `${t.name}: ${r.correlation.toFixed(3)} > ${t.max}`);
      if (t.lagMs !== undefined) assert.ok(Math.abs(r.lagMs - t.lagMs) <= 20, `${t.name}: lag ${r.lagMs}`);
    }
  });

  // A capture with a pause of its own (a busy sound server plays the rest of the sentence later)
  // holds every word: the single lag loses it, the aligned comparison does not; a capture that lost
  // words fails both.
  it('scores pieces at lags of their own, and tells a pause from lost words', () => {
    const seconds = decodedSeconds(speech);
    const at = (seconds / 2).toFixed(3);
    const part = (name: string, ...trim: string[]) => {
      const out = path.join(dir, name);
      execFileSync('sox', [speech, out, 'trim', ...trim]);
      return out;
    };
    const joined = (name: string, ...files: string[]) => {
      const out = path.join(dir, name);
      execFileSync('sox', [...files, out]);
      return out;
    };
    const paused = path.join(dir, 'paused.wav');
    execFileSync('sox', [speech, paused, 'pad', `0.3@${at}`]);
    const lost = joined('lost.wav', part('before-cut.wav', '0', at), part('after-cut.wav', (Number(at) + 0.3).toFixed(3)));
    const reordered = joined('swapped.wav', part('second-half.wav', at), part('first-half.wav', '0', at));
    const opus = path.join(dir, 'aligned.webm');
    execFileSync('ffmpeg', ['-v', 'error', '-y', '-i', paused, '-c:a', 'libopus', '-b:a', '64k', opus]);
    const cases = [
      { name: 'the same file', file: speech, min: 0.99 },
      { name: 'delayed by 1.2 s', file: delayed(dir, 'later', speech, 1.2), min: 0.99 },
      { name: 'a pause of 300 ms in the middle', file: paused, min: 0.9, singleLagBelow: 0.85 },
      { name: 'the same, encoded to Opus in WebM', file: opus, min: 0.85 },
      { name: '300 ms lost from the middle', file: lost, max: 0.78 },
      { name: 'second half before first half', file: reordered, max: 0.7 },
      { name: 'a different sentence', file: speechWav(dir, 'another', OTHER_PHRASE), max: 0.6 },
      { name: 'white noise', file: soxWav(dir, 'noise5', 'whitenoise', 5), max: 0.3 },
    ];
    for (const t of cases) {
      const r = compareAlignedRecordings(speech, t.file);
      if (t.min !== undefined) assert.ok(r >= t.min, `${t.name}: ${r.toFixed(3)} < ${t.min}`);
      if (t.max !== undefined) assert.ok(r <= t.max, `${t.name}: ${r.toFixed(3)} > ${t.max}`);
      if (t.singleLagBelow !== undefined) {
        const single = compareRecordings(speech, t.file, 3000).correlation;
        assert.ok(single < t.singleLagBelow, `${t.name}: the single lag gives ${single.toFixed(3)}`);
      }
    }
  });

  it('counts the seconds of a file from its decoded samples', () => {
    assert.ok(Math.abs(decodedSeconds(soxWav(dir, 'five', 'silence', 5)) - 5) < 0.01);
  });
});
