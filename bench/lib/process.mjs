// Processes of a bench: one command measured from outside (bench/lib/measure.py), the memory of a
// process and everything it started, long-lived helpers spoken to by lines, and stopping what a
// bench started by its id.
import { spawn } from "node:child_process";
import { readFileSync, writeFileSync, mkdtempSync, rmSync } from "node:fs";
import { tmpdir } from "node:os";
import { dirname, join } from "node:path";
import { fileURLToPath } from "node:url";
import { alive, stopPid } from "../../e2e/app/harness.mjs";
import { sleep } from "./bench.mjs";
import { processTree } from "../../e2e/program/processes.mjs";

/** `pid` and every live process below it. */
export { processTree };

const measurer = join(dirname(fileURLToPath(import.meta.url)), "measure.py");

/**
 * Runs `argv` under measure.py; answers { status, startNs, endNs, wallMs, cpuSeconds, rssKiB,
 * stderr } (the stamps are BigInt nanoseconds of CLOCK_MONOTONIC). `input` (a string) goes to its
 * standard input; `stdout` names a file for its standard output. A non-zero exit is an error unless
 * `allowFailure`.
 */
export async function runTool(argv, { input, stdout, env, cwd, allowFailure = false } = {}) {
  const scratch = input === undefined ? null : mkdtempSync(join(tmpdir(), "parlune-bench-input-"));
  const options = [];
  if (scratch) {
    writeFileSync(join(scratch, "input"), input);
    options.push("--stdin", join(scratch, "input"));
  }
  if (stdout) options.push("--stdout", stdout);
  try {
    const child = spawn("python3", [measurer, ...options, "--", ...argv], { env: env ?? process.env, cwd, stdio: ["ignore", "pipe", "pipe"] });
    let out = "";
    let err = "";
    child.stdout.on("data", (d) => (out += d));
    child.stderr.on("data", (d) => (err += d));
    const code = await new Promise((resolve, reject) => {
      child.once("error", reject);
      child.once("close", resolve);
    });
    if (code !== 0 || out.trim() === "") throw new Error(`measure.py ended with ${code}: ${err.slice(-400)}`);
    const last = out.trim().split("\n").pop();
    const result = JSON.parse(last);
    // the stamps as exact integers (a JSON number may round them)
    result.startNs = BigInt(last.match(/"startNs": (\d+)/)[1]);
    result.endNs = BigInt(last.match(/"endNs": (\d+)/)[1]);
    result.wallMs = Number(result.endNs - result.startNs) / 1e6;
    if (result.status !== 0 && !allowFailure) throw new Error(`${argv[0]} ended with ${result.status}: ${result.stderr.slice(-400)}`);
    return result;
  } finally {
    if (scratch) rmSync(scratch, { recursive: true, force: true });
  }
}

function kibField(text, name) {
  const m = text.match(new RegExp(`^${name}:\\s+(\\d+) kB`, "m"));
  return m ? Number(m[1]) : 0;
}

/**
 * The memory of `pid` and its descendants, summed: proportional set size (shared pages divided
 * among the processes that map them), anonymous memory (the heaps, stacks and written pages no file
 * backs), resident set and the peak resident set of each process.
 */
export function treeMemory(pid) {
  const total = { pssKiB: 0, anonKiB: 0, rssKiB: 0, peakRssKiB: 0, processes: [] };
  for (const p of processTree(pid)) {
    try {
      const rollup = readFileSync(`/proc/${p}/smaps_rollup`, "utf8");
      const status = readFileSync(`/proc/${p}/status`, "utf8");
      const name = (status.match(/^Name:\s+(.*)$/m) ?? [])[1] ?? "?";
      const entry = { pid: p, name, pssKiB: kibField(rollup, "Pss"), anonKiB: kibField(rollup, "Anonymous"), rssKiB: kibField(rollup, "Rss"), peakRssKiB: kibField(status, "VmHWM") };
      total.pssKiB += entry.pssKiB;
      total.anonKiB += entry.anonKiB;
      total.rssKiB += entry.rssKiB;
      total.peakRssKiB += entry.peakRssKiB;
      total.processes.push(entry);
    } catch {
      // gone meanwhile
    }
  }
  return total;
}

/** Stops a process by its id, then the processes it had started (e2e/app/harness.mjs). */
export const stopTree = stopPid;

/** Resolves with each line the stream gives, through `onLine`; answers a function that stops it. */
export function lines(stream, onLine) {
  let buffer = "";
  const listener = (chunk) => {
    buffer += chunk;
    let at;
    while ((at = buffer.indexOf("\n")) >= 0) {
      const line = buffer.slice(0, at);
      buffer = buffer.slice(at + 1);
      onLine(line);
    }
  };
  stream.setEncoding("utf8");
  stream.on("data", listener);
  return () => stream.off("data", listener);
}

/**
 * A long-lived helper that answers each command line with one line, "ok [VALUE]" or "error TEXT"
 * (the bench's own drivers). `ask(line)` answers VALUE and throws with TEXT.
 */
export function startDriver(argv, { env } = {}) {
  const child = spawn(argv[0], argv.slice(1), { env: env ?? process.env, stdio: ["pipe", "pipe", "inherit"] });
  const waiting = [];
  lines(child.stdout, (line) => {
    const next = waiting.shift();
    if (!next) return;
    if (line === "ok" || line.startsWith("ok ")) next.resolve(line.slice(3));
    else next.reject(new Error(line.replace(/^error /, "")));
  });
  child.once("exit", (code) => {
    for (const w of waiting.splice(0)) w.reject(new Error(`${argv[0]} ended (${code})`));
  });
  child.once("error", (error) => {
    for (const w of waiting.splice(0)) w.reject(error);
  });
  return {
    pid: child.pid,
    ask: (line) =>
      new Promise((resolve, reject) => {
        waiting.push({ resolve, reject });
        child.stdin.write(`${line}\n`);
      }),
    async stop() {
      child.stdin.end();
      const end = Date.now() + 10000;
      while (alive(child.pid) && Date.now() < end) await sleep(20);
      await stopTree(child.pid);
    },
  };
}
