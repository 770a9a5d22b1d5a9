// The library with 10,000 local dictations and 1,000 meetings, in both of the page's engines:
// Chromium (driven by the bench) and WebKitGTK, the program's web engine (its MiniBrowser opens the
// same page, which runs the rows by itself and sends the answers back). Each row sets the library
// (the shell's host with the library view) beside a list that renders only the rows that fit the
// window, with the same filter over the same items and the same row components, alternated.
import { spawn } from "node:child_process";
import { existsSync } from "node:fs";
import { join } from "node:path";
import { compare, sleep } from "../lib/bench.mjs";
import { openBenchPage, serveBenchPage } from "../lib/chromium.mjs";
import { buildDir } from "../lib/desktop.mjs";
import { stopTree } from "../lib/process.mjs";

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

// ---- Chromium --------------------------------------------------------------------------------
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

// ---- WebKitGTK -------------------------------------------------------------------------------
const MINI_BROWSERS = ["/usr/lib/x86_64-linux-gnu/webkit2gtk-4.1/MiniBrowser", "/usr/lib/x86_64-linux-gnu/webkit2gtk-4.0/MiniBrowser"];
const browser = MINI_BROWSERS.find((path) => existsSync(path));
if (!browser) throw new Error("WebKitGTK's MiniBrowser is not installed");
let answers = null;
let failure = null;
const served = await serveBenchPage("bench/library-view/page", `${out}-webkit`, (path, body) => {
  if (path.endsWith("/results")) answers = JSON.parse(body);
  else if (path.endsWith("/failed")) failure = body;
  else if (path.endsWith("/progress")) console.log(`  WebKitGTK page: ${body}`);
});
const plan = ROWS.map((row, i) => ({ name: String(i), call: row.call, args: row.args }));
const url = `${served.url}?pairs=${PAIRS}&auto=${encodeURIComponent(JSON.stringify(plan))}`;
const child = spawn(browser, ["--geometry=1100x800", url], { stdio: "ignore", env: { ...process.env, WEBKIT_DISABLE_COMPOSITING_MODE: "1" } });
try {
  const ceiling = Date.now() + 20 * 60_000;
  while (!answers && !failure && Date.now() < ceiling && child.exitCode === null) await sleep(200);
  if (failure) throw new Error(`the WebKitGTK page failed: ${failure}`);
  if (!answers) throw new Error("the WebKitGTK page sent no answers");
  for (const [i, row] of ROWS.entries()) {
    const taken = answers[String(i)];
    const next = (side) => async () => check(row)(taken[side].shift());
    await compare({
      work: `library in WebKitGTK: ${row.work}`,
      unit: "ms",
      pairs: PAIRS,
      warmup: 0,
      parlune: { label: sides(row).parlune, run: next("parlune") },
      reference: { label: sides(row).reference, run: next("reference") },
      note: "alternated in the page itself, one warm-up pair not counted",
    });
  }
} finally {
  await stopTree(child.pid);
  await served.close();
}
