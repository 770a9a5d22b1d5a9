// Time from the release of the push-to-talk keys to the dictated text in another program's text
// field (the real program, the fake speech service answering at once), over BENCH_RUNS dictations
// (default 20), split into the page's part (release to the inject_text call, from the page's own
// timing marks) and the back end's (inject_text's call to its answer); beside `xdotool type` of the
// same text into the same field, run in the same process.
import { execFileSync } from "node:child_process";
import { mkdtempSync, rmSync } from "node:fs";
import { tmpdir } from "node:os";
import { join } from "node:path";
import { sleep, waitFor } from "../../e2e/app/harness.mjs";
import { programHome, signInWithStoredSession, startFakes, startRealProgram } from "../../e2e/program/harness.mjs";
import { pushToTalk, SPOKEN, startPasteTarget, useShortcutWhenArmed } from "../../e2e/dictation-road/road.mjs";

const runs = Number(process.env.BENCH_RUNS ?? 20);
const median = (values) => {
  const sorted = [...values].sort((a, b) => a - b);
  return sorted.length ? sorted[Math.floor(sorted.length / 2)] : NaN;
};
const ms = (value) => `${value.toFixed(1)} ms`;

/** Polls the field until it holds `expected`; answers the milliseconds since `from`. */
async function landed(target, expected, from) {
  for (;;) {
    if (target.text() === expected) return performance.now() - from;
    if (performance.now() - from > 15000) throw new Error(`the text did not arrive: ${JSON.stringify(target.text())}`);
    await sleep(2);
  }
}

const dir = mkdtempSync(join(tmpdir(), "parlune-bench-road-"));
const fakes = await startFakes();
const home = programHome();
let app;
let target;
try {
  await fakes.stt("scenario", { scenario: { behaviour: "normal", phrase: SPOKEN } });
  app = await startRealProgram(home);
  await signInWithStoredSession(app, fakes, { email: "bench@example.test" });
  // the page's timing marks of each dictation ("[Parlune] dictation timing (ms after release)")
  await app.exec(`
    window.__benchTimings = [];
    const info = console.info.bind(console);
    console.info = (...args) => {
      if (args[0] === "[Parlune] dictation timing (ms after release)") window.__benchTimings.push(args[1]);
      info(...args);
    };`);
  target = await startPasteTarget(dir, "Bench paste target");
  await useShortcutWhenArmed(app);

  const total = [];
  const page = [];
  const backEnd = [];
  let expected = "";
  for (let i = 0; i < runs; i++) {
    target.focus();
    await pushToTalk.down();
    await waitFor("listening", () => app.exec(`return document.querySelector(".status-pill")?.classList.contains("listening");`), { timeout: 15000 });
    await sleep(500);
    const released = performance.now();
    await pushToTalk.up();
    expected += SPOKEN;
    total.push(await landed(target, expected, released));
    const marks = await waitFor("the timing marks", async () => (await app.exec(`return window.__benchTimings[${i}] ?? null;`)), { timeout: 10000 });
    page.push(marks.pasteStart);
    backEnd.push(marks.pasteDone - marks.pasteStart);
    // the insertion holds its gate until the clipboard is given back (1.5 s)
    await sleep(1800);
  }

  const typed = [];
  for (let i = 0; i < runs; i++) {
    target.focus();
    const from = performance.now();
    execFileSync("xdotool", ["type", "--delay", "0", SPOKEN]);
    expected += SPOKEN;
    typed.push(await landed(target, expected, from));
  }

  const mTotal = median(total);
  const mTyped = median(typed);
  console.log(`dictation road, ${runs} push-to-talk dictations of ${SPOKEN.length} characters`);
  console.log(`  release -> text in the other program: median ${ms(mTotal)}`);
  console.log(`    page (release -> inject_text call):  median ${ms(median(page))}`);
  console.log(`    back end (inject_text call -> answer): median ${ms(median(backEnd))}`);
  console.log(`    rest (key event to the page, paste landing): median ${ms(median(total.map((t, i) => t - page[i] - backEnd[i])))}`);
  console.log(`  reference: xdotool type of the same text: median ${ms(mTyped)}`);
  console.log(`  ratio road / xdotool type: ${(mTotal / mTyped).toFixed(2)}`);
} finally {
  await target?.stop();
  await app?.stop();
  await home.stopStrays();
  home.remove();
  await fakes.stop();
  rmSync(dir, { recursive: true, force: true });
}
