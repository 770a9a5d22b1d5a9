// Start-up and idle memory of the program, signed in, against a bare GTK program with two WebKitGTK
// windows (bare_two_windows.c, built with the bench). Both start plainly (no driver), each with its
// home from earlier runs. Start-up lasts from the start of the process until both windows' pages
// have finished loading (the program says so with --test-trace); the idle memory is the
// proportional set size of the process and everything it started, 30 s after its start.
import { spawn } from "node:child_process";
import { mkdtempSync, rmSync } from "node:fs";
import { tmpdir } from "node:os";
import { join } from "node:path";
import { programBinary, programHome, signInWithStoredSession, startFakes, startRealProgram, storedOnDisk } from "../../e2e/program/harness.mjs";
import { compare, msBetween, nowNs, sleep } from "../lib/bench.mjs";
import { buildDir } from "../lib/desktop.mjs";
import { lines, stopTree, treeMemory } from "../lib/process.mjs";

const IDLE_SECONDS = 30;

/** Starts `argv`; `loaded(line)` answers true for the line that says both windows are loaded. */
async function startAndIdle(argv, env, watch, loadedLines) {
  const startNs = nowNs();
  const child = spawn(argv[0], argv.slice(1), { env: { ...process.env, ...env }, stdio: ["ignore", "pipe", "pipe"] });
  try {
    const seen = new Set();
    const loadedNs = await new Promise((resolve, reject) => {
      const onLine = (line) => {
        const name = loadedLines.find((l) => line.includes(l));
        if (!name) return;
        seen.add(name);
        if (seen.size === loadedLines.length) resolve(nowNs());
      };
      lines(child[watch], onLine);
      child.once("exit", (code) => reject(new Error(`${argv[0]} ended (${code}) before both windows loaded`)));
      setTimeout(() => reject(new Error("both windows had not loaded after 60 s")), 60_000);
    });
    // the other stream is read too, so the process never waits on a full pipe
    child[watch === "stdout" ? "stderr" : "stdout"].resume();
    const idleUntil = Number(startNs / 1_000_000n) + IDLE_SECONDS * 1000;
    while (Number(nowNs() / 1_000_000n) < idleUntil) await sleep(100);
    const memory = treeMemory(child.pid);
    return { value: msBetween(startNs, loadedNs), idleMiB: memory.pssKiB / 1024, rssKiB: memory.peakRssKiB };
  } finally {
    await stopTree(child.pid);
  }
}

const fakes = await startFakes();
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
      { key: "idleMiB", work: `idle memory ${IDLE_SECONDS} s after start (PSS, with children)`, unit: "MiB" },
    ],
    parlune: {
      label: "Parlune",
      run: () => startAndIdle([programBinary, "--test-trace"], home.env, "stderr", ["trace loaded main", "trace loaded overlay"]),
    },
    reference: {
      label: "bare two WebKitGTK windows",
      run: () => startAndIdle([join(buildDir(), "bench/bench-bare-two-windows")], bareEnv, "stdout", ["ready "]),
    },
  });
} finally {
  await home.stopStrays();
  home.remove();
  rmSync(bareHome, { recursive: true, force: true });
  await fakes.stop();
}
