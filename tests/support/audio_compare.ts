// Compares two recordings by their loudness envelopes: both are decoded to mono PCM with ffmpeg,
// cut into 10 ms windows, and the RMS of each window forms the envelope. The normalised correlation
// of the two envelopes, taken at the best lag, is about 1 for the same speech arriving whole and in
// order, and well below 0.5 for different speech or noise.
import { execFileSync } from 'node:child_process';

export const ANALYSIS_RATE = 16000;

/** Decodes any file ffmpeg reads to mono float samples at `rate`. */
export function decodeMono(file: string, rate = ANALYSIS_RATE): Float32Array {
  const raw = execFileSync('ffmpeg', ['-v', 'error', '-nostdin', '-i', file, '-f', 'f32le', '-ac', '1', '-ar', String(rate), '-'],
    { maxBuffer: 1 << 30 });
  return new Float32Array(raw.buffer, raw.byteOffset, Math.floor(raw.byteLength / 4));
}

/** Seconds of audio in a file, counted from its decoded samples (MediaRecorder output has no
 *  duration in its header). */
export function decodedSeconds(file: string): number {
  return decodeMono(file).length / ANALYSIS_RATE;
}

export function rmsEnvelope(samples: Float32Array, rate = ANALYSIS_RATE, windowMs = 10): Float64Array {
  const size = Math.max(1, Math.round((rate * windowMs) / 1000));
  const out = new Float64Array(Math.floor(samples.length / size));
  for (let w = 0; w < out.length; w++) {
    let sum = 0;
    for (let i = w * size; i < (w + 1) * size; i++) sum += samples[i] * samples[i];
    out[w] = Math.sqrt(sum / size);
  }
  return out;
}

function pearson(a: Float64Array, aStart: number, b: Float64Array, bStart: number, n: number): number {
  let ma = 0, mb = 0;
  for (let i = 0; i < n; i++) { ma += a[aStart + i]; mb += b[bStart + i]; }
  ma /= n; mb /= n;
  let num = 0, da = 0, db = 0;
  for (let i = 0; i < n; i++) {
    const x = a[aStart + i] - ma; const y = b[bStart + i] - mb;
    num += x * y; da += x * x; db += y * y;
  }
  return da === 0 || db === 0 ? 0 : num / Math.sqrt(da * db);
}

export interface Correlation {
  correlation: number;
  /** How much later the second recording's content starts, in ms (negative: earlier). */
  lagMs: number;
}

/** Best normalised correlation of two envelopes over lags up to `maxLagMs`, each lag compared over
 *  the windows both cover (at least half of the shorter envelope). */
export function envelopeCorrelation(a: Float64Array, b: Float64Array, maxLagMs = 1500, windowMs = 10): Correlation {
  const maxLag = Math.round(maxLagMs / windowMs);
  const minOverlap = Math.max(1, Math.floor(Math.min(a.length, b.length) / 2));
  let best: Correlation = { correlation: 0, lagMs: 0 };
  for (let lag = -maxLag; lag <= maxLag; lag++) {
    const aStart = Math.max(0, -lag);
    const bStart = Math.max(0, lag);
    const n = Math.min(a.length - aStart, b.length - bStart);
    if (n < minOverlap) continue;
    const r = pearson(a, aStart, b, bStart, n);
    if (r > best.correlation) best = { correlation: r, lagMs: lag * windowMs };
  }
  return best;
}

/** Envelope correlation of two audio files. */
export function compareRecordings(reference: string, captured: string, maxLagMs = 1500): Correlation {
  return envelopeCorrelation(rmsEnvelope(decodeMono(reference)), rmsEnvelope(decodeMono(captured)), maxLagMs);
}

/** Like `envelopeCorrelation`, for a capture that may hold pauses of its own: a sound server that
 *  misses its cycles on a busy machine plays the rest of a sentence later, which no single lag
 *  lines up. The first envelope is cut into pieces of `pieceMs`; each piece is compared at a lag of
 *  its own, within `maxLagMs`, the lags of successive pieces growing by up to `pauseMs` (a pause)
 *  but never falling by more than `slackMs` (sound lost from the middle would bring the rest
 *  earlier).
 *  The answer is the best such alignment's mean correlation of the pieces, weighted by their
 *  loudness: about 1 for the speech arriving whole and in order with pauses or without, and well
 *  below for speech with words lost, reordered or different. */
export function alignedCorrelation(a: Float64Array, b: Float64Array, maxLagMs = 3000, pieceMs = 1000, pauseMs = 300,
  slackMs = 30, windowMs = 10): number {
  const maxLag = Math.round(maxLagMs / windowMs);
  const piece = Math.max(2, Math.round(pieceMs / windowMs));
  const slack = Math.round(slackMs / windowMs);
  const pause = Math.round(pauseMs / windowMs);
  const lags = 2 * maxLag + 1;
  let previous: Float64Array | null = null;
  let total = 0;
  for (let start = 0; start + piece / 2 <= a.length; start += piece) {
    const n = Math.min(piece, a.length - start);
    let weight = 0;
    for (let i = start; i < start + n; i++) weight += a[i];
    total += weight;
    // the best alignment so far ending at each lag; a lag whose piece falls outside the second
    // envelope scores nothing for the piece
    const scores = new Float64Array(lags);
    for (let l = 0; l < lags; l++) {
      const bStart = start + l - maxLag;
      const r = bStart >= 0 && bStart + n <= b.length ? pearson(a, start, b, bStart, n) : 0;
      let before = previous ? -Infinity : 0;
      if (previous) for (let p = Math.max(0, l - pause); p <= Math.min(lags - 1, l + slack); p++) before = Math.max(before, previous[p]);
      scores[l] = weight * r + before;
    }
    previous = scores;
  }
  if (!previous || total === 0) return 0;
  let best = -Infinity;
  for (const s of previous) best = Math.max(best, s);
  return best / total;
}

/** `alignedCorrelation` of two audio files. */
export function compareAlignedRecordings(reference: string, captured: string, maxLagMs = 3000): number {
  return alignedCorrelation(rmsEnvelope(decodeMono(reference)), rmsEnvelope(decodeMono(captured)), maxLagMs);
}
