// The program's processes as the operating system sees them: the program itself, its web processes
// (one per window) and its network process, each with its memory, threads and open descriptors.
// The main window's web process is told from the overlay's by the sound server: while a dictation
// holds the microphone, PulseAudio names the process that records.
import { execFileSync } from "node:child_process";
import { readdirSync, readFileSync } from "node:fs";
import { waitFor } from "../app/harness.mjs";

// threads the script engine starts and ends by itself (its collector's helpers, its compilers)
const TRANSIENT = /^(HeapHelper|.*ollector Thread|JITWorker)$/;

function parentOf(pid) {
  try {
    const stat = readFileSync(`/proc/${pid}/stat`, "utf8");
    return Number(stat.slice(stat.lastIndexOf(")") + 2).split(" ")[1]);
  } catch {
    return -1;
  }
}

/** The process name the kernel keeps (at most 15 characters). */
export function processName(pid) {
  try {
    return readFileSync(`/proc/${pid}/comm`, "utf8").trim();
  } catch {
    return "";
  }
}

/** `pid` and every live process below it. */
export function processTree(pid) {
  const parents = new Map();
  for (const entry of readdirSync("/proc")) {
    if (/^\d+$/.test(entry)) parents.set(Number(entry), parentOf(entry));
  }
  const tree = [pid];
  for (let i = 0; i < tree.length; i++) {
    for (const [child, parent] of parents) if (parent === tree[i]) tree.push(child);
  }
  return tree.filter((p) => parents.has(p));
}

/** The program's web processes and network processes (WebKitGTK names them so). */
export function programProcesses(programPid) {
  const tree = processTree(programPid);
  return {
    program: programPid,
    web: tree.filter((p) => processName(p).startsWith("WebKitWebProces")),
    network: tree.filter((p) => processName(p).startsWith("WebKitNetworkPr")),
  };
}

/** The processes that PulseAudio lists as recording (its source outputs' clients). */
export function recordingProcesses() {
  const listing = execFileSync("pactl", ["list", "source-outputs"], { encoding: "utf8" });
  return [...listing.matchAll(/application\.process\.id = "(\d+)"/g)].map((m) => Number(m[1]));
}

/** The main window's web process: call it while a dictation holds the microphone. */
export function mainWebProcess(programPid) {
  const recording = new Set(recordingProcesses());
  const found = programProcesses(programPid).web.filter((p) => recording.has(p));
  if (found.length !== 1) throw new Error(`expected one of the program's web processes to record, found ${found.length}`);
  return found[0];
}

/**
 * Proportional set size and private memory (KiB, the pages no other process maps: unlike the PSS
 * it does not move when other programs start or end with the same libraries), threads and open
 * descriptors of one process.
 */
export function processCounts(pid) {
  const rollup = readFileSync(`/proc/${pid}/smaps_rollup`, "utf8");
  const status = readFileSync(`/proc/${pid}/status`, "utf8");
  const kib = (name) => Number((rollup.match(new RegExp(`^${name}:\\s+(\\d+) kB`, "m")) ?? [0, 0])[1]);
  return {
    pssKiB: kib("Pss"),
    privateKiB: kib("Private_Clean") + kib("Private_Dirty"),
    threads: Number((status.match(/^Threads:\s+(\d+)/m) ?? [0, 0])[1]),
    fds: readdirSync(`/proc/${pid}/fd`).length,
  };
}

/** How many threads of the process carry each name (digits folded, "queue3:src" counts as "queueN:src"). */
export function threadNames(pid) {
  const names = {};
  for (const task of readdirSync(`/proc/${pid}/task`)) {
    let name = "?";
    try {
      name = readFileSync(`/proc/${pid}/task/${task}/comm`, "utf8").trim().replace(/\d+/g, "N");
    } catch {
      // ended meanwhile
    }
    names[name] = (names[name] ?? 0) + 1;
  }
  return names;
}

/**
 * Threads (without those the script engine starts and ends by itself) and descriptors of the main
 * web process `pid`, once the main window's garbage is collected: its page allocates and drops a
 * few hundred megabytes until no microphone capture pipeline is left (one lives in this engine until
 * the audio context it was made on is closed and collected). What the page still reaches stays, and
 * so does a pipeline the engine never lets go of, which this wait reports.
 */
export async function collectedCounts(app, pid) {
  await waitFor(
    "the capture pipelines of finished dictations to be released",
    async () => {
      await app.exec(`let junk = []; for (let i = 0; i < 40; i++) junk.push(new Array(200000).fill(i)); junk = null;`);
      return !threadNames(pid)["capture-audiosr"];
    },
    { timeout: 120000, interval: 500 },
  );
  const names = threadNames(pid);
  const transient = Object.entries(names).reduce((sum, [name, n]) => sum + (TRANSIENT.test(name) ? n : 0), 0);
  const { threads, fds } = processCounts(pid);
  return { threads: threads - transient, fds, names };
}
