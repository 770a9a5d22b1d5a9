// The time each displayed word covers: the displayed text may differ from the recognised words
// (the user corrected it), so both are normalised and matched, matched words take their recognised
// times and the words between them share the gap.
import type { ReadAlongBlock } from "./blocks";
import { wordsOf } from "./blocks";
import { DIFF_LIMITS, diffTokenLists, type DiffLimits } from "./diff";
import type { TimedWord } from "./timedWords";

export interface WordTiming {
  startMs: number;
  endMs: number;
  /** From a recognised word, not spread over a gap. */
  matched: boolean;
}

const NOT_WORD = /[\p{P}\p{S}]/gu;

/** A word as compared: compatibility-normalised, lower case in the locale, without punctuation and symbols. */
export function normalizeWord(word: string, locale?: string): string {
  let lower: string;
  try {
    lower = word.normalize("NFKC").toLocaleLowerCase(locale);
  } catch {
    lower = word.normalize("NFKC").toLowerCase();
  }
  return lower.replace(NOT_WORD, "");
}

/**
 * Timings of every displayed word, counted over the whole transcript in block order; null when
 * there are no recognised words to align with.
 */
export function alignWordTimings(
  blocks: readonly ReadAlongBlock[],
  timed: readonly TimedWord[],
  locale?: string,
  limits: DiffLimits = DIFF_LIMITS,
): WordTiming[] | null {
  if (timed.length === 0) return null;
  const normalizedTimed = timed.map((w) => normalizeWord(w.text, locale));
  const out: WordTiming[] = [];
  let pointer = 0;
  for (const block of blocks) {
    const words = wordsOf(block.text);
    const timedBlock = block.startMs !== undefined && block.endMs !== undefined;
    let from = 0;
    let to = timed.length;
    if (timedBlock) {
      while (pointer < timed.length && timed[pointer].startMs < block.startMs! - 1) pointer++;
      from = pointer;
      to = from;
      while (to < timed.length && timed[to].startMs <= block.endMs! + 1) to++;
    }
    const candidates = timed.slice(from, to);
    const match = diffTokenLists(
      words.map((w) => normalizeWord(w, locale)),
      normalizedTimed.slice(from, to),
      limits,
    );
    const spanStart = timedBlock ? block.startMs! : candidates.length ? candidates[0].startMs : 0;
    const spanEnd = timedBlock ? block.endMs! : candidates.length ? candidates[candidates.length - 1].endMs : 0;
    const timings: WordTiming[] = new Array(words.length);
    for (let i = 0; i < words.length; i++) {
      const j = match[i];
      if (j >= 0) timings[i] = { startMs: candidates[j].startMs, endMs: candidates[j].endMs, matched: true };
    }
    for (let i = 0; i < words.length; ) {
      if (timings[i]) {
        i++;
        continue;
      }
      let k = i;
      while (k < words.length && !timings[k]) k++;
      const before = i > 0 ? timings[i - 1].endMs : spanStart;
      const after = k < words.length ? timings[k].startMs : Math.max(spanEnd, before);
      const lo = Math.min(before, after);
      const gap = Math.max(0, after - before);
      const u = k - i;
      for (let w = 0; w < u; w++) {
        timings[i + w] = { startMs: Math.round(lo + (gap * w) / u), endMs: Math.round(lo + (gap * (w + 1)) / u), matched: false };
      }
      i = k;
    }
    out.push(...timings);
  }
  for (let i = 1; i < out.length; i++) {
    if (out[i].startMs < out[i - 1].startMs) out[i] = { ...out[i], startMs: out[i - 1].startMs };
  }
  return out;
}
