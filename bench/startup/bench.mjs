// Start-up and idle memory of the program, signed in, against a bare GTK program with two WebKitGTK
// windows made with the program's own web view settings (bare_two_windows.c, built with the bench).
// The program is its release build (no test hooks: the page without the test builds' modules),
// built with the fakes' fixed loopback addresses; it is timed from outside by a small library
// loaded into it (startup_marks.c), which notes when each page has loaded and when the X server
// accepted a key grab. Both start plainly (no driver), each with its home from earlier runs. Rows:
// from the start of the process until both windows' pages have finished loading; from the start
// until push-to-talk is registered (the program's first accepted key grab), against the bare
// program's both-loaded time, since a window showing a page is all the bare program has to be ready
// for; and the proportional set size of the process and everything it started, 30 s after its
// start, and their anonymous memory.
import { spawn } from "node:child_process";
import { mkdtempSync, rmSync } from "node:fs";
import { tmpdir } from "node:os";
import { join } from "node:path";
import { readFileSync } from "node:fs";
import { programHome, signInWithStoredSession, startFakes, startRealProgram, storedOnDisk } from "../../e2e/program/harness.mjs";
import { compare, msBetween, nowNs, sleep } from "../lib/bench.mjs";
import { buildDir } from "../lib/desktop.mjs";
import { lines, stopTree, treeMemory } from "../lib/process.mjs";

const IDLE_SECONDS = 30;

/** The release build the bench measures (scripts/bench builds it), and the addresses it was built with. */
const releaseDir = process.env.PARLUNE_RELEASE_BUILD_DIR;
if (!releaseDir) throw new Error("PARLUNE_RELEASE_BUILD_DIR names no release build (scripts/bench builds one)");
const cache = readFileSync(join(releaseDir, "CMakeCache.txt"), "utf8");
const cached = (name) => cache.match(new RegExp(`^${name}:[A-Z]+=(.*)$`, "m"))?.[1] ?? "";
if (cached("PARLUNE_TEST_HOOKS") !== "OFF") throw new Error(`${releaseDir} is a build with test hooks`);
const portOf = (address) => Number(address.match(/:(\d+)$/)?.[1] ?? NaN);
const backendPort = portOf(cached("PARLUNE_BACKEND_URL"));
const speechPort = portOf(cached("PARLUNE_SPEECH_HOST"));
if (!backendPort || !speechPort) throw new Error(`${releaseDir} was not built with loopback addresses with ports`);

/**
 * Starts `argv` and waits for each of `marks` ({ name: { hit(line), need } }): `hit` answers a key
 * for a line that counts towards the mark (null for any other line), and the mark is reached once
 * `need` different keys have been seen on the `watch` stream. Answers the milliseconds from the
 * start to the marks `loaded` and `ready` (`loaded` when there is no `ready`), and the idle memory.
 */
async function startAndIdle(argv, env, watch, marks) {
  const startNs = nowNs();
  const child = spawn(argv[0], argv.slice(1), { env: { ...process.env, ...env }, stdio: ["ignore", "pipe", "pipe"] });
  try {
    const reached = {};
    const missing = () => Object.keys(marks).filter((name) => reached[name] === undefined).join(", ");
    await new Promise((resolve, reject) => {
      const seen = Object.fromEntries(Object.keys(marks).map((name) => [name, new Set()]));
      lines(child[watch], (line) => {
        const now = nowNs();
        for (const [name, { hit, need }] of Object.entries(marks)) {
          const key = reached[name] === undefined ? hit(line) : null;
          if (key === null) continue;
          seen[name].add(key);
          if (seen[name].size === need) reached[name] = msBetween(startNs, now);
        }
        if (missing() === "") resolve();
      });
      child.once("exit", (code) => reject(new Error(`${argv[0]} ended (${code}) before: ${missing()}`)));
      setTimeout(() => reject(new Error(`not reached after 60 s: ${missing()}`)), 60_000);
    });
    // the other stream is read too, so the process never waits on a full pipe
    child[watch === "stdout" ? "stderr" : "stdout"].resume();
    const idleUntil = Number(startNs / 1_000_000n) + IDLE_SECONDS * 1000;
    while (Number(nowNs() / 1_000_000n) < idleUntil) await sleep(100);
    const memory = treeMemory(child.pid);
    const byName = {};
    for (const p of memory.processes) {
      const [pss, anon] = byName[p.name] ?? [0, 0];
      byName[p.name] = [pss + p.pssKiB / 1024, anon + p.anonKiB / 1024];
    }
    lastByProcess.set(argv[0], byName);
    return {
      value: reached.loaded,
      ready: reached.ready ?? reached.loaded,
      idleMiB: memory.pssKiB / 1024,
      idleAnonMiB: memory.anonKiB / 1024,
      rssKiB: memory.peakRssKiB,
    };
  } finally {
    await stopTree(child.pid);
  }
}

/** Each side's idle memory by process name in its last run, for the row's note. */
const lastByProcess = new Map();
const byProcessNote = () =>
  [...lastByProcess.values()]
    .map((byName) => Object.entries(byName).map(([name, [pss, anon]]) => `${name} ${pss.toFixed(0)} (${anon.toFixed(0)})`).join(", "))
    .join(" against ");

// Two different pages having loaded: "startup-mark loaded VIEW NS" names the view.
const pageLoaded = (line) => line.match(/^startup-mark loaded (\S+) /)?.[1] ?? null;

const fakes = await startFakes({ port: backendPort, sttPort: speechPort });
const home = programHome();
const bareHome = mkdtempSync(join(tmpdir(), "parlune-bench-bare-"));
try {
  // signed in once through the driver; the session stays in the web view's storage on disk
  const app = await startRealProgram(home);
  await signInWithStoredSession(app, fakes, { email: "bench-startup@example.test" });
  for (let i = 0; i < 100 && !storedOnDisk(home); i++) await sleep(100);
  await app.stop();
  await home.stopStrays();

  const bareEnv = { XDG_DATA_HOME: join(bareHome, "data"), XDG_CONFIG_HOME: join(bareHome, "config"), XDG_CACHE_HOME: join(bareHome, "cache") };
  await compare({
    pairs: 5,
    measures: [
      { key: "value", work: "start-up to both windows loaded", unit: "ms" },
      { key: "ready", work: "start-up to push-to-talk registered (reference: both windows loaded)", unit: "ms" },
      { key: "idleMiB", work: `idle memory ${IDLE_SECONDS} s after start (PSS, with children)`, unit: "MiB" },
      { key: "idleAnonMiB", work: `idle anonymous memory ${IDLE_SECONDS} s after start (with children)`, unit: "MiB" },
    ],
    parlune: {
      label: "Parlune",
      run: () =>
        startAndIdle(
          [join(releaseDir, "parlune")],
          { ...home.env, LD_PRELOAD: join(buildDir(), "bench/bench-startup-marks.so") },
          "stderr",
          { loaded: { hit: pageLoaded, need: 2 }, ready: { hit: (line) => (line.startsWith("startup-mark grabbed ") ? "grabbed" : null), need: 1 } },
        ),
    },
    reference: {
      label: "bare two WebKitGTK windows, the program's web view settings",
      run: () => startAndIdle([join(buildDir(), "bench/bench-bare-two-windows")], bareEnv, "stdout", { loaded: { hit: (line) => (line.startsWith("ready ") ? "ready" : null), need: 1 } }),
    },
    note: () => `idle PSS (anonymous) by process in the last run, MiB: ${byProcessNote()}`,
  });
} finally {
  await home.stopStrays();
  home.remove();
  rmSync(bareHome, { recursive: true, force: true });
  await fakes.stop();
}
