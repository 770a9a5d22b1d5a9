// The method every bench follows: the same work on both sides, the sides alternated A B A B after a
// warm-up of each, the median of each side and of the pair ratios (Parlune / reference) with their
// minimum and maximum, failed runs counted and shown (a pair with a failed side has no ratio, the
// failure stays in the count), and the peak resident memory of both sides.
//
//   const row = await compare({
//     work: "insertion, paste road",
//     unit: "ms",                                   // the unit of the values the runs answer
//     pairs: 10,                                    // BENCH_PAIRS overrides it for every comparison
//     parlune:   { label: "inject_text", before, run },
//     reference: { label: "xclip paste", before, run },
//   });
//
// `run()` answers a number or { value, rssKiB?, parts? } and throws when the run failed; `before()`
// (optional, not timed) prepares each run; `peakRssKiB()` (optional) answers a long-lived side's peak
// memory at the end instead of the largest `rssKiB` of its runs. `note` (a text, or a function asked
// after the runs) is shown under the row. `parts` are named values (the page's
// and the back end's share of one run) whose medians are reported beside the side's.
//
// Each comparison prints its figures at once and appends one row to the file named by BENCH_RESULTS;
// scripts/bench prints all rows as one table at the end (bench/lib/table.mjs).
import { appendFileSync } from "node:fs";
import { formatRow } from "./table.mjs";

/** The middle value; the mean of the two middle values of an even count; NaN for none. */
export function median(values) {
  if (values.length === 0) return Number.NaN;
  const sorted = [...values].sort((a, b) => a - b);
  const mid = Math.floor(sorted.length / 2);
  return sorted.length % 2 ? sorted[mid] : (sorted[mid - 1] + sorted[mid]) / 2;
}

export function spread(values) {
  if (values.length === 0) return { median: null, min: null, max: null };
  return { median: median(values), min: Math.min(...values), max: Math.max(...values) };
}

function asSample(answer) {
  const sample = typeof answer === "number" ? { value: answer } : answer;
  if (!sample || typeof sample.value !== "number" || !Number.isFinite(sample.value) || sample.value < 0) {
    throw new Error(`the run answered no value: ${JSON.stringify(answer)}`);
  }
  return sample;
}

async function once(side, ceilingMs) {
  try {
    if (side.before) await side.before();
    let timer;
    const ceiling = new Promise((_, reject) => {
      timer = setTimeout(() => reject(new Error(`no result within ${ceilingMs / 1000} s`)), ceilingMs);
    });
    try {
      return { sample: asSample(await Promise.race([side.run(), ceiling])) };
    } finally {
      clearTimeout(timer);
    }
  } catch (error) {
    return { error: String(error?.message ?? error) };
  }
}

async function sideFigures(side, results, counted) {
  const samples = results.filter((r) => r.sample).map((r) => r.sample);
  const partNames = [...new Set(samples.flatMap((s) => Object.keys(s.parts ?? {})))];
  const parts = Object.fromEntries(partNames.map((name) => [name, median(samples.map((s) => s.parts?.[name]).filter((v) => typeof v === "number"))]));
  const errors = [...new Set(results.filter((r) => r.error).map((r) => r.error))];
  const rss = samples.map((s) => s.rssKiB).filter((v) => typeof v === "number");
  let peakRssKiB = rss.length ? Math.max(...rss) : null;
  if (side.peakRssKiB) {
    try {
      peakRssKiB = (await side.peakRssKiB()) ?? peakRssKiB;
    } catch {
      // a side that cannot say keeps what its runs said
    }
  }
  return {
    label: side.label,
    runs: counted,
    failed: counted - samples.length,
    errors: errors.slice(0, 3),
    ...spread(samples.map((s) => s.value)),
    parts,
    peakRssKiB,
  };
}

/**
 * Runs both sides alternately and answers the row (also printed and recorded). Each run has a
 * ceiling (`ceilingMs`, default 10 minutes) that only a hang reaches; it counts as a failure.
 * `measures` makes several rows of the same runs: each names a key of the runs' answers with the
 * row's work and unit (the first is `value`, the one the parts belong to).
 */
export async function compare({ work, unit = "ms", pairs = 10, warmup = 1, ceilingMs = 600_000, parlune, reference, note, measures }) {
  const count = Number(process.env.BENCH_PAIRS) > 0 ? Number(process.env.BENCH_PAIRS) : pairs;
  for (let i = 0; i < warmup; i++) {
    await once(parlune, ceilingMs);
    await once(reference, ceilingMs);
  }
  const ours = [];
  const theirs = [];
  for (let i = 0; i < count; i++) {
    ours.push(await once(parlune, ceilingMs));
    theirs.push(await once(reference, ceilingMs));
  }
  const rows = [];
  for (const [index, measure] of (measures ?? [{ key: "value", work, unit }]).entries()) {
    const pick = (results) =>
      results.map((r) => {
        if (!r.sample) return r;
        const value = r.sample[measure.key];
        if (typeof value !== "number") return { error: `the run answered no ${measure.key}` };
        return { sample: { value, rssKiB: r.sample.rssKiB, parts: index === 0 ? r.sample.parts : undefined } };
      });
    const a = pick(ours);
    const b = pick(theirs);
    const ratios = a.flatMap((r, i) => (r.sample && b[i].sample && b[i].sample.value > 0 ? [r.sample.value / b[i].sample.value] : []));
    const row = {
      work: measure.work,
      unit: measure.unit,
      pairs: count,
      parlune: await sideFigures(parlune, a, count),
      reference: await sideFigures(reference, b, count),
      ratio: { ...spread(ratios), pairs: ratios.length },
      note: typeof note === "function" ? await note() : note,
    };
    record(row);
    rows.push(row);
  }
  return measures ? rows : rows[0];
}

/** Prints a row and appends it to BENCH_RESULTS (when set). */
export function record(row) {
  console.log(formatRow(row));
  for (const side of ["parlune", "reference"]) {
    for (const error of row[side].errors ?? []) console.log(`    ${row[side].label} failed: ${error}`);
  }
  if (process.env.BENCH_RESULTS) appendFileSync(process.env.BENCH_RESULTS, `${JSON.stringify(row)}\n`);
}

/** Nanoseconds of CLOCK_MONOTONIC, the clock the bench's helper programs print. */
export const nowNs = () => process.hrtime.bigint();

/** Milliseconds between two nanosecond stamps. */
export const msBetween = (fromNs, toNs) => Number(BigInt(toNs) - BigInt(fromNs)) / 1e6;

export const sleep = (ms) => new Promise((resolve) => setTimeout(resolve, ms));
