// Which displayed words are which recognised words: equal tokens matched in order. The common
// prefix and suffix match one to one; the middle by a longest common subsequence while its table
// stays within a bound, else split at tokens that occur once on each side, a few levels deep.

export interface DiffLimits {
  /** Largest dynamic-programming table, in cells. */
  maxCells: number;
  /** How many times a middle too large for the table may be split at unique tokens. */
  maxDepth: number;
}

export const DIFF_LIMITS: DiffLimits = { maxCells: 4_000_000, maxDepth: 8 };

/** For each token of `a`, the index of the token of `b` it matches, or -1. Empty tokens never match. */
export function diffTokenLists(a: readonly string[], b: readonly string[], limits: DiffLimits = DIFF_LIMITS): Int32Array {
  const match = new Int32Array(a.length).fill(-1);
  matchRange(a, b, 0, a.length, 0, b.length, 0, match, limits);
  return match;
}

function matchRange(
  a: readonly string[], b: readonly string[],
  a0: number, a1: number, b0: number, b1: number,
  depth: number, match: Int32Array, limits: DiffLimits,
): void {
  while (a0 < a1 && b0 < b1 && a[a0] !== "" && a[a0] === b[b0]) match[a0++] = b0++;
  while (a1 > a0 && b1 > b0 && a[a1 - 1] !== "" && a[a1 - 1] === b[b1 - 1]) match[--a1] = --b1;
  const n = a1 - a0;
  const m = b1 - b0;
  if (n === 0 || m === 0) return;
  if ((n + 1) * (m + 1) <= limits.maxCells) {
    commonSubsequence(a, b, a0, a1, b0, b1, match);
    return;
  }
  if (depth >= limits.maxDepth) return;
  const anchors = uniqueAnchors(a, b, a0, a1, b0, b1);
  let pa = a0;
  let pb = b0;
  for (const [ia, ib] of anchors) {
    matchRange(a, b, pa, ia, pb, ib, depth + 1, match, limits);
    match[ia] = ib;
    pa = ia + 1;
    pb = ib + 1;
  }
  if (anchors.length > 0) matchRange(a, b, pa, a1, pb, b1, depth + 1, match, limits);
}

/** The longest common subsequence by a table of suffix lengths; walking forward, a tie skips the token of `a`. */
function commonSubsequence(
  a: readonly string[], b: readonly string[], a0: number, a1: number, b0: number, b1: number, match: Int32Array,
): void {
  const n = a1 - a0;
  const m = b1 - b0;
  const width = m + 1;
  // a common subsequence is never longer than the shorter side, which the cell bound keeps small
  const table = Math.min(n, m) < 65_535 ? new Uint16Array((n + 1) * width) : new Uint32Array((n + 1) * width);
  for (let i = n - 1; i >= 0; i--) {
    const ai = a[a0 + i];
    const row = i * width;
    const next = row + width;
    for (let j = m - 1; j >= 0; j--) {
      table[row + j] = ai !== "" && ai === b[b0 + j] ? table[next + j + 1] + 1 : Math.max(table[next + j], table[row + j + 1]);
    }
  }
  let i = 0;
  let j = 0;
  while (i < n && j < m) {
    const ai = a[a0 + i];
    if (ai !== "" && ai === b[b0 + j]) {
      match[a0 + i] = b0 + j;
      i++;
      j++;
    } else if (table[(i + 1) * width + j] >= table[i * width + j + 1]) {
      i++;
    } else {
      j++;
    }
  }
}

/** Pairs of tokens that occur exactly once in each range, the longest run increasing on both sides. */
function uniqueAnchors(
  a: readonly string[], b: readonly string[], a0: number, a1: number, b0: number, b1: number,
): [number, number][] {
  const count = (list: readonly string[], from: number, to: number) => {
    const seen = new Map<string, number>();
    for (let i = from; i < to; i++) {
      const t = list[i];
      if (t === "") continue;
      const at = seen.get(t);
      seen.set(t, at === undefined ? i : -1);
    }
    return seen;
  };
  const inA = count(a, a0, a1);
  const inB = count(b, b0, b1);
  const pairs: [number, number][] = [];
  for (const [token, ia] of inA) {
    const ib = inB.get(token);
    if (ia >= 0 && ib !== undefined && ib >= 0) pairs.push([ia, ib]);
  }
  pairs.sort((x, y) => x[0] - y[0]);
  return longestIncreasing(pairs);
}

/** The longest subsequence of pairs (sorted by their first) whose seconds increase (patience sorting). */
function longestIncreasing(pairs: [number, number][]): [number, number][] {
  const tails: number[] = [];
  const previous = new Int32Array(pairs.length).fill(-1);
  for (let k = 0; k < pairs.length; k++) {
    const value = pairs[k][1];
    let lo = 0;
    let hi = tails.length;
    while (lo < hi) {
      const mid = (lo + hi) >> 1;
      if (pairs[tails[mid]][1] < value) lo = mid + 1;
      else hi = mid;
    }
    if (lo > 0) previous[k] = tails[lo - 1];
    tails[lo] = k;
  }
  const out: [number, number][] = [];
  for (let k = tails.length ? tails[tails.length - 1] : -1; k >= 0; k = previous[k]) out.push(pairs[k]);
  return out.reverse();
}
