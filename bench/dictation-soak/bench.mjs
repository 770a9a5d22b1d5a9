// A day of dictation: the real program through 300 push-to-talk dictations into another program's
// text field, with the fake speech service answering at once. Every 25 dictations it prints the
// memory (PSS), threads and open descriptors of each of the program's processes, the elements of
// the main window's page and the median release-to-text time of those 25; at the end the growth per
// 100 dictations after the first 25, and the drift of release to text. The first and the last 25
// dictations each end in a comparison against `xdotool type --delay 0` of the same text into the
// same field, alternated, so that the drift can be read against a reference of the same moments.
// After the day, 25 more with the main window closed to the tray end in the same comparison.
//
// BENCH_SOAK_DICTATIONS sets the number of dictations (a multiple of 25, at least 50).
import { compare, median, msBetween, sleep } from "../lib/bench.mjs";
import { runTool, treeMemory } from "../lib/process.mjs";
import { closeMainToTray, onDictationRoad } from "../lib/road.mjs";
import { waitFor } from "../../e2e/app/harness.mjs";
import { mainWebProcess, processCounts, programProcesses } from "../../e2e/program/processes.mjs";
import { SPOKEN } from "../../e2e/dictation-road/road.mjs";

const BLOCK = 25;
const total = Math.max(2 * BLOCK, Math.round(Number(process.env.BENCH_SOAK_DICTATIONS || 300) / BLOCK) * BLOCK);
// the insertion's clipboard restore holds the insertion gate this long after each paste
const RESTORE_MS = 1500;
const REFERENCE_PAIRS = Number(process.env.BENCH_PAIRS) > 0 ? Math.min(BLOCK - 1, Number(process.env.BENCH_PAIRS)) : 5;

await onDictationRoad({ email: "bench-soak@example.test", fieldTitle: "Bench soak field" }, async ({ app, field, keys, watchdogReloads }) => {
  const state = () => app.exec(`return document.querySelector(".status-pill")?.className ?? "";`);
  let pastedAt = 0;
  let done = 0;
  let main;
  /** One push-to-talk dictation; answers release to text in ms. `whileHeld` runs with the microphone open. */
  const dictate = async (whileHeld) => {
    while (Date.now() < pastedAt + RESTORE_MS + 200) await sleep(50);
    await waitFor("the dictation card at rest", async () => !/starting|listening|processing/.test(await state()), { timeout: 30000 });
    field.focus();
    await keys.down("Control_L", "Shift_L", "space");
    await waitFor("listening", async () => /listening/.test(await state()), { timeout: 15000 });
    if (whileHeld) whileHeld();
    await sleep(400);
    const expected = field.text() + SPOKEN;
    const released = await keys.up("space", "Shift_L", "Control_L");
    const arrived = await field.waitFor(expected, 15000);
    pastedAt = Date.now();
    done += 1;
    return msBetween(released, arrived);
  };

  const names = () => {
    const found = programProcesses(app.pid);
    return [
      ["program", app.pid],
      ["main web", main],
      ...found.web.filter((p) => p !== main).map((p, i, all) => [all.length > 1 ? `overlay web ${i + 1}` : "overlay web", p]),
      ...found.network.map((p, i, all) => [all.length > 1 ? `network ${i + 1}` : "network", p]),
    ];
  };
  const sample = async () => {
    // the last dictation has settled: its text is in, the card back at rest, the clipboard restored
    while (Date.now() < pastedAt + RESTORE_MS + 200) await sleep(50);
    await waitFor("the dictation card at rest", async () => /idle/.test(await state()), { timeout: 30000 });
    const processes = {};
    for (const [name, pid] of names()) {
      try {
        processes[name] = processCounts(pid);
      } catch {
        processes[name] = null;
      }
    }
    const elements = await app.exec(`return document.getElementsByTagName("*").length;`);
    return { after: done, processes, allPssKiB: treeMemory(app.pid).pssKiB, elements };
  };

  const rows = [];
  const print = (row, times) => {
    const parts = Object.entries(row.processes).map(([name, c]) => (c ? `${name} ${(c.pssKiB / 1024).toFixed(1)} MiB (private ${(c.privateKiB / 1024).toFixed(1)}) ${c.threads} thr ${c.fds} fd` : `${name} gone`));
    const time = times ? `, release to text median ${median(times).toFixed(0)} ms` : "";
    console.log(`  after ${String(row.after).padStart(3)}: all ${(row.allPssKiB / 1024).toFixed(1)} MiB; ${parts.join("; ")}; ${row.elements} elements${time}`);
  };

  // the first dictation tells the main window's web process: it is the one that records
  const firstTime = await dictate(() => (main = mainWebProcess(app.pid)));
  const start = await sample();
  console.log(`  ${total} dictations; the main window's web process is ${main}`);
  print(start);

  const reference = {
    label: "xdotool type --delay 0",
    before: () => field.focus(),
    run: async () => {
      while (Date.now() < pastedAt + RESTORE_MS + 200) await sleep(50);
      const expected = field.text() + SPOKEN;
      const tool = await runTool(["xdotool", "type", "--delay", "0", SPOKEN]);
      return { value: msBetween(tool.startNs, await field.waitFor(expected)), rssKiB: tool.rssKiB };
    },
  };
  /** The block's last dictations alternated with the reference; each one's time joins `times`. */
  const compareBlock = (work, times) =>
    compare({
      work,
      pairs: REFERENCE_PAIRS,
      warmup: 0,
      parlune: {
        label: "push-to-talk dictation",
        run: async () => {
          const ms = await dictate();
          times.push(ms);
          return ms;
        },
        peakRssKiB: () => treeMemory(app.pid).peakRssKiB,
      },
      reference,
    });
  const medians = [];
  for (let block = 0; block < total / BLOCK; block++) {
    const times = block === 0 ? [firstTime] : [];
    const compared = block === 0 || block === total / BLOCK - 1;
    const plain = compared ? BLOCK - REFERENCE_PAIRS : BLOCK;
    while (times.length < plain) times.push(await dictate());
    if (compared) await compareBlock(`release to text, dictations ${block * BLOCK + 1}–${(block + 1) * BLOCK} of a day`, times);
    const row = await sample();
    rows.push(row);
    medians.push(median(times));
    print(row, times);
  }

  // 25 more with the main window closed to the tray, where a user keeps the program all day
  const openMain = await closeMainToTray(app);
  const trayTimes = [];
  while (trayTimes.length < BLOCK - REFERENCE_PAIRS) trayTimes.push(await dictate());
  await compareBlock(`release to text, dictations ${total + 1}–${total + BLOCK}, the main window closed to the tray`, trayTimes);
  const trayRow = await sample();
  console.log("  the main window closed to the tray:");
  print(trayRow, trayTimes);
  await openMain();

  // growth after the first 25 dictations, per 100
  const first = rows[0];
  const last = rows[rows.length - 1];
  const per100 = (a, b) => ((b - a) * 100) / (last.after - first.after);
  console.log(`\n  growth per 100 dictations, from dictation ${first.after} to ${last.after}:`);
  console.log("  | process | PSS | private | threads | descriptors |");
  console.log("  |---|---|---|---|---|");
  for (const name of Object.keys(last.processes)) {
    const a = first.processes[name];
    const b = last.processes[name];
    if (!a || !b) {
      console.log(`  | ${name} | – | – | – | – |`);
      continue;
    }
    const mib = (key) => `${(per100(a[key], b[key]) / 1024).toFixed(1)} MiB`;
    console.log(`  | ${name} | ${mib("pssKiB")} | ${mib("privateKiB")} | ${per100(a.threads, b.threads).toFixed(1)} | ${per100(a.fds, b.fds).toFixed(1)} |`);
  }
  console.log(`  | all processes | ${(per100(first.allPssKiB, last.allPssKiB) / 1024).toFixed(1)} MiB | | | |`);
  console.log(`  page elements: ${per100(first.elements, last.elements).toFixed(1)} per 100 dictations`);
  console.log(
    `  release to text: median ${medians[0].toFixed(0)} ms over dictations 1–${BLOCK}, ${medians[medians.length - 1].toFixed(0)} ms over the last ${BLOCK} (×${(medians[medians.length - 1] / medians[0]).toFixed(2)})`,
  );
  console.log(`  release to text with the main window closed to the tray: median ${median(trayTimes).toFixed(0)} ms over dictations ${total + 1}–${total + BLOCK}`);
  console.log(`  overlay reloads by the watchdog: ${watchdogReloads()}`);
});
