// Push-to-talk release to the dictated text in another program's text field, through the real
// program with the fake speech service answering at once, against `xdotool type --delay 0` of the
// same text into the same field. A run lasts from the key release (sent by the bench's one XTest
// sender) until the field holds the text; its parts come from the page's own timing marks: the
// page (its release mark to its inject_text call) and the back end (the call to its answer). A second
// row does the same with the main window closed to the tray.
import { execFileSync } from "node:child_process";
import { mkdirSync, readFileSync, writeFileSync } from "node:fs";
import { join } from "node:path";
import { compare, msBetween, sleep } from "../lib/bench.mjs";
import { buildDir } from "../lib/desktop.mjs";
import { processTree, runTool, treeMemory } from "../lib/process.mjs";
import { closeMainToTray, onDictationRoad } from "../lib/road.mjs";
import { waitFor } from "../../e2e/app/harness.mjs";
import { SPOKEN } from "../../e2e/dictation-road/road.mjs";

// the insertion's clipboard restore holds the insertion gate this long after each paste
const RESTORE_MS = 1500;

// The program logs the times of each insertion's steps (a build with the test hooks).
process.env.PARLUNE_INSERTION_TRACE = "1";
/** Every insertion so far, from the program's log: its start (ns, monotonic) and { step: ms from the start }. */
const insertionSteps = (log) =>
  readFileSync(log, "utf8")
    .split("\n")
    .map((line) => line.match(/insertion steps \(ms from the start at (\d+) ns\): (.*)$/))
    .filter((found) => found !== null)
    .map(([, startNs, steps]) => ({
      startNs,
      steps: Object.fromEntries(steps.split(", ").map((item) => {
        const at = item.lastIndexOf(" ");
        return [item.slice(0, at), Number(item.slice(at + 1))];
      })),
    }));

/** The program's data folder name (the build's identifier). */
const identifier = () => readFileSync(join(buildDir(), "CMakeCache.txt"), "utf8").match(/^PARLUNE_IDENTIFIER:STRING=(.*)$/m)[1];
await onDictationRoad({ email: "bench-road@example.test", fieldTitle: "Bench dictation field" }, async ({ app, home, fakes, field, keys, watchdogReloads }) => {
  // the page's timing marks of each dictation
  await app.exec(`
    window.__benchTimings = [];
    const info = console.info.bind(console);
    console.info = (...args) => {
      if (args[0] === "[Parlune] dictation timing (ms after release)") window.__benchTimings.push(args[1]);
      info(...args);
    };`);

  let pastedAt = 0;
  let dictations = 0;
  /** The push-to-talk dictation; `taskset` pins the reference to the program's cores. */
  const sides = (taskset = []) => ({
    parlune: {
      label: "push-to-talk dictation",
      before: async () => {
        while (Date.now() < pastedAt + RESTORE_MS + 200) await sleep(50);
        field.focus();
        await keys.down("Control_L", "Shift_L", "space");
        await waitFor("listening", () => app.exec(`return document.querySelector(".status-pill")?.classList.contains("listening");`), { timeout: 15000 });
        await sleep(500);
      },
      run: async () => {
        const expected = field.text() + SPOKEN;
        const mark = dictations++;
        const released = await keys.up("space", "Shift_L", "Control_L");
        const arrived = await field.waitFor(expected, 15000);
        pastedAt = Date.now();
        const marks = await waitFor("the timing marks", () => app.exec(`return window.__benchTimings[${mark}] ?? null;`), { timeout: 10000 });
        const { startNs, steps } = await waitFor("the insertion's steps", () => insertionSteps(home.log)[mark] ?? null, { timeout: 10000 });
        // each step's own share of the insertion; around it, the key release to the insertion's
        // start (the page's part, the call through the bridge) and the chord to the text in the field
        const shares = {};
        let before = 0;
        for (const [step, at] of Object.entries(steps)) {
          shares[`insertion: ${step}`] = at - before;
          before = at;
        }
        return {
          value: msBetween(released, arrived),
          parts: {
            page: marks.pasteStart,
            "of it to the recorder's stop": marks.recorderStopped,
            "of it the end of audio to the finished answer": marks.finalTranscript - marks.finishSent,
            "back end": marks.pasteDone - marks.pasteStart,
            "release to the insertion's start": msBetween(released, startNs),
            ...shares,
            "the chord to the text in the field": msBetween(startNs, arrived) - (steps.chord ?? before),
          },
        };
      },
      peakRssKiB: () => treeMemory(app.pid).peakRssKiB,
    },
    reference: {
      label: "xdotool type --delay 0",
      before: () => field.focus(),
      run: async () => {
        const expected = field.text() + SPOKEN;
        const tool = await runTool([...taskset, "xdotool", "type", "--delay", "0", SPOKEN]);
        return { value: msBetween(tool.startNs, await field.waitFor(expected)), rssKiB: tool.rssKiB };
      },
    },
  });
  await compare({ work: "release to text", ...sides() });

  // The same with the main window closed to the tray, where a user keeps the program all day.
  const openMain = await closeMainToTray(app);
  await compare({ work: "release to text, the main window closed to the tray", ...sides() });
  await openMain();

  // The same on two cores while two meeting uploads hang on a server that takes their requests and
  // never reads on: the uploads hold their threads, the dictation must still land and the overlay
  // watchdog must not reload a healthy overlay.
  // BENCH_TWO_CORES names the two CPUs (0,1 unless set), so a shared machine can keep some for others
  const twoCores = process.env.BENCH_TWO_CORES ?? "0,1";
  const cores = ["taskset", "-c", twoCores];
  for (const pid of processTree(app.pid)) {
    try {
      execFileSync("taskset", ["-a", "-p", "-c", twoCores, String(pid)], { stdio: "ignore" });
    } catch {
      // a helper that ended meanwhile
    }
  }
  await fakes.backend("fault", { method: "PUT", path: "/storage/v1/object/upload/sign/*", hold: "bench-stall", times: 0 });
  const recovery = join(home.env.XDG_DATA_HOME, identifier(), "meeting-recovery");
  mkdirSync(recovery, { recursive: true });
  await app.install();
  for (const name of ["stalled-1", "stalled-2"]) {
    const path = join(recovery, `${name}.wav`);
    writeFileSync(path, Buffer.alloc(64 << 20, 1));
    const args = {
      path,
      uploadUrl: `${fakes.url}/storage/v1/object/upload/sign/transcription-audio/${name}.wav?token=bench`,
      completionUrl: `${fakes.url}/functions/v1/submit-transcription`,
      completionToken: "bench",
      jobId: name,
      mimeType: "audio/wav",
    };
    // posted without waiting: the answer comes when the upload gives up or the server is let go
    await app.exec(`window.__PARLUNE_BRIDGE__.post(JSON.stringify({ id: ++window.__harness.next, cmd: "upload_meeting_audio", args: arguments[0] }));`, [args]);
  }
  await waitFor("both uploads at the server", async () => (await fakes.requests({ method: "PUT" })).length >= 2, { timeout: 30000 });
  const reloadsBefore = watchdogReloads();
  const landedBefore = dictations;
  await compare({
    work: "release to text, 2 cores, two uploads to a stalled server running",
    ...sides(cores),
    note: () => `overlay reloads by the watchdog: ${watchdogReloads() - reloadsBefore}; dictations run: ${dictations - landedBefore}`,
  });
  await fakes.backend("release", { name: "bench-stall" }).catch(() => {});
});
