// Audio fixtures made at test time: spoken sentences from espeak-ng, noise and silence from sox.
import { execFileSync } from 'node:child_process';
import path from 'node:path';

export const DICTATION_PHRASE = 'Hello world. This is a dictation test. The quick brown fox jumps over the lazy dog.';
export const OTHER_PHRASE = 'Seven purple elephants are marching slowly across a frozen lake at midnight.';

/** A 48 kHz mono WAV of `text` spoken by espeak-ng (22.05 kHz output resampled by sox). */
export function speechWav(dir: string, name: string, text: string, rate = 48000): string {
  const raw = path.join(dir, `${name}.22k.wav`);
  const out = path.join(dir, `${name}.wav`);
  execFileSync('espeak-ng', ['-v', 'en-us', '-s', '150', '-w', raw, text]);
  execFileSync('sox', [raw, '-r', String(rate), '-c', '1', '-b', '16', out]);
  return out;
}

/** `seconds` of white noise, or of silence, as a 48 kHz mono WAV. */
export function soxWav(dir: string, name: string, kind: 'whitenoise' | 'silence', seconds: number): string {
  const out = path.join(dir, `${name}.wav`);
  const gen = kind === 'silence' ? ['trim', '0', String(seconds)] : ['synth', String(seconds), 'whitenoise', 'vol', '0.3'];
  execFileSync('sox', ['-n', '-r', '48000', '-c', '1', '-b', '16', out, ...gen]);
  return out;
}

/** `before` seconds of silence, then the file. */
export function delayed(dir: string, name: string, file: string, before: number): string {
  const out = path.join(dir, `${name}.wav`);
  execFileSync('sox', [file, out, 'pad', String(before), '0']);
  return out;
}
