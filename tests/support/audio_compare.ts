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
