// Which rows of a long list are rendered: those in and near the visible stretch of the page. Row
// heights are the measured ones where known, else an estimate; the rows outside the range are
// stood in for by the space they take, so the scroll bar and the positions stay true.

export interface WindowRange {
  /** First rendered row. */
  start: number;
  /** One past the last rendered row. */
  end: number;
  /** Space taken by the rows before `start`. */
  before: number;
  /** Space taken by the rows from `end` on. */
  after: number;
}

export const EMPTY_RANGE: WindowRange = { start: 0, end: 0, before: 0, after: 0 };

/** Tops of the rows, and at index `count` the height of the whole list. */
export function rowOffsets(count: number, heightOf: (index: number) => number): Float64Array {
  const offsets = new Float64Array(count + 1);
  for (let i = 0; i < count; i += 1) offsets[i + 1] = offsets[i]! + Math.max(0, heightOf(i));
  return offsets;
}

/** The first row whose bottom lies below `y` (the last row when none does). */
function rowAt(offsets: Float64Array, y: number): number {
  const count = offsets.length - 1;
  let lo = 0;
  let hi = count - 1;
  while (lo < hi) {
    const mid = (lo + hi) >> 1;
    if (offsets[mid + 1]! > y) hi = mid;
    else lo = mid + 1;
  }
  return lo;
}

/** One past the last row that begins above `y`: the first row boundary at or below it. */
function endAt(offsets: Float64Array, y: number): number {
  let lo = 1;
  let hi = offsets.length - 1;
  while (lo < hi) {
    const mid = (lo + hi) >> 1;
    if (offsets[mid]! >= y) hi = mid;
    else lo = mid + 1;
  }
  return lo;
}

/**
 * The rows that cover `top` to `bottom` (the visible stretch, in the list's own coordinates) with
 * `overscan` more on each side. A list that shrank under the scroll position, so that the stretch
 * lies below its end, renders its last rows, as many as the stretch holds.
 */
export function windowRange(offsets: Float64Array, top: number, bottom: number, overscan: number): WindowRange {
  const count = offsets.length - 1;
  if (count <= 0) return EMPTY_RANGE;
  const total = offsets[count]!;
  let lo = top - overscan;
  let hi = Math.max(bottom, top) + overscan;
  if (lo >= total) {
    const span = hi - lo;
    hi = total;
    lo = total - span;
  }
  const start = rowAt(offsets, Math.max(0, lo));
  let end = endAt(offsets, Math.max(0, hi));
  if (end <= start) end = Math.min(count, start + 1);
  return { start, end, before: offsets[start]!, after: total - offsets[end]! };
}

/** The range widened to keep row `keep` rendered (the one that holds the focus), when it is near. */
export function keepingRow(range: WindowRange, keep: number, offsets: Float64Array, reach: number): WindowRange {
  const count = offsets.length - 1;
  if (keep < 0 || keep >= count || (keep >= range.start && keep < range.end)) return range;
  if (keep < range.start - reach || keep >= range.end + reach) return range;
  const start = Math.min(range.start, keep);
  const end = Math.max(range.end, keep + 1);
  return { start, end, before: offsets[start]!, after: offsets[count]! - offsets[end]! };
}

export function sameRange(a: WindowRange, b: WindowRange): boolean {
  return a.start === b.start && a.end === b.end && a.before === b.before && a.after === b.after;
}
