// The library with 10,000 local dictations and 1,000 meetings in Chromium. Each row sets the library
// (the shell's host with the library view) beside a list that renders only the rows that fit the
// window, with the same filter over the same items and the same row components, alternated.
import { join } from "node:path";
import { compare } from "../lib/bench.mjs";
import { openBenchPage } from "../lib/chromium.mjs";
import { buildDir } from "../lib/desktop.mjs";

const ROWS = [
  { work: "the first keystroke, every row still matching (\"\" to \"c\")", call: "keystroke", args: ["", "c"], shown: 10_000 },
  { work: "a narrowing keystroke (\"c\" to \"ca\", 1,250 rows)", call: "keystroke", args: ["c", "ca"], shown: 1_250 },
  { work: "clearing the search (1,250 rows back to 10,000)", call: "keystroke", args: ["call the bank", ""], shown: 10_000 },
  { work: "opening the dictations tab (10,000 rows)", call: "tab", args: ["meetings", "dictations"], shown: 10_000 },
  { work: "opening the meetings tab (1,000 rows)", call: "tab", args: ["dictations", "meetings"], shown: 1_000 },
  { work: "a shell render (a meeting's tick, a dictation's state) while the library is hidden", call: "tick", args: [], reference: "the same shell without a library" },
];
const PAIRS = Number(process.env.BENCH_PAIRS) > 0 ? Number(process.env.BENCH_PAIRS) : 10;

const check = (row) => (answer) => {
  if (row.shown !== undefined && answer.shown !== row.shown) throw new Error(`${answer.shown} rows listed, ${row.shown} expected`);
  return answer.ms;
};
const sides = (row) => ({
  parlune: `LibraryView (windowed list)`,
  reference: row.reference ?? "a list of the rows that fit the window",
});

const out = join(buildDir(), "bench-library-view-page");
const chromium = await openBenchPage("bench/library-view/page", out);
try {
  await chromium.page.waitForFunction(() => window.__bench.ready());
  for (const row of ROWS) {
    const run = (side) => async () => check(row)(await chromium.page.evaluate(({ call, side, args }) => window.__bench[call](side, ...args), { call: row.call, side, args: row.args }));
    await compare({
      work: `library in Chromium: ${row.work}`,
      unit: "ms",
      pairs: PAIRS,
      parlune: { label: sides(row).parlune, run: run("parlune") },
      reference: { label: sides(row).reference, run: run("reference") },
    });
  }
} finally {
  await chromium.close();
}
