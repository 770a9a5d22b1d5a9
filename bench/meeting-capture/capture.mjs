// Meeting capture from the sound server's real devices (the private desktop's sound server, PipeWire
// or PulseAudio, as PARLUNE_SOUND_SERVER says: the default source and the default sink's monitor,
// both playing a tone) for 30 s of wall time: the program's capture
// (capture_driver.cpp: start, record, stop with both tracks finished and mixed) against two
// `parecord` processes recording the same two devices at the same fragment size (2048 frames at
// 48 kHz, about 43 ms). Rows: CPU seconds of the whole run (all threads, child processes included)
// and of the sound server while it ran, which serves each side's streams.
import { execFileSync, spawn } from "node:child_process";
import { mkdtempSync, readFileSync, rmSync } from "node:fs";
import { tmpdir } from "node:os";
import { join } from "node:path";
import { compare } from "../lib/bench.mjs";
import { buildDir } from "../lib/desktop.mjs";
import { runTool, stopTree } from "../lib/process.mjs";

const SECONDS = 30;

/** The sound server's processes of the private desktop (tests/env/testenv.sh records their ids):
 * PulseAudio, or PipeWire with its session manager and its PulseAudio service. */
const SERVER_PROCESSES = ["pulseaudio", "pipewire", "wireplumber", "pipewire-pulse"];
function soundServerPids() {
  const pids = readFileSync(join(process.env.PARLUNE_TESTENV ?? "", "pids"), "utf8");
  const found = pids
    .split("\n")
    .map((l) => l.trim().split(" "))
    .filter(([, name]) => SERVER_PROCESSES.includes(name))
    .map(([pid]) => Number(pid));
  if (!found.length) throw new Error("the private desktop has no sound server");
  return found;
}
const servers = soundServerPids();
const ticksPerSecond = Number(execFileSync("getconf", ["CLK_TCK"], { encoding: "utf8" }).trim());
/** The CPU seconds the sound server's processes have used so far (user and system). */
function serverCpuSeconds() {
  let ticks = 0;
  for (const pid of servers) {
    const stat = readFileSync(`/proc/${pid}/stat`, "utf8");
    const fields = stat.slice(stat.lastIndexOf(")") + 2).split(" ");
    ticks += Number(fields[11]) + Number(fields[12]);
  }
  return ticks / ticksPerSecond;
}
/** Runs `work` and adds the sound server's CPU seconds meanwhile to its value, as a part too. */
async function withServer(work) {
  const before = serverCpuSeconds();
  const result = await work();
  const served = serverCpuSeconds() - before;
  return { value: result.cpuSeconds + served, rssKiB: result.rssKiB, parts: { own: result.cpuSeconds, "sound server": served } };
}
const LATENCY_MS = 43;
const SERVER_NAME = process.env.PARLUNE_SOUND_SERVER === "pulseaudio" ? "PulseAudio" : "PipeWire";
const work = mkdtempSync(join(tmpdir(), "parlune-bench-capture-"));
let runs = 0;
const warnings = new Set();
// Both devices carry sound while the runs record: a tone played into the sink the computer audio is
// taken from and into the sink behind the test microphone (tests/env/testenv.sh).
const tone = join(work, "tone.wav");
execFileSync("sox", ["-n", "-r", "48000", "-c", "2", "-b", "16", tone, "synth", "900", "sine", "440", "gain", "-6"]);
const players = ["spk", "micfeed"].map((sink) => spawn("paplay", ["-d", sink, tone], { stdio: "ignore" }));
try {
  await compare({
    work: `meeting capture, ${SECONDS} s from ${SERVER_NAME} devices (CPU seconds, the sound server's included)`,
    unit: "s",
    pairs: 3,
    parlune: {
      label: "meeting capture (two tracks and the mix)",
      run: async () => {
        const data = join(work, `parlune-${++runs}`);
        const out = join(work, `parlune-${runs}.json`);
        const row = await withServer(() => runTool([join(buildDir(), "tests/meeting_capture/meeting_capture_driver"), String(SECONDS), data], { stdout: out }));
        const answer = JSON.parse(readFileSync(out, "utf8").trim());
        if (!(answer.durationSeconds >= SECONDS - 1)) throw new Error(`recorded ${answer.durationSeconds} s of ${SECONDS}`);
        for (const warning of answer.warnings ?? []) warnings.add(String(warning));
        rmSync(data, { recursive: true, force: true });
        return row;
      },
    },
    reference: {
      label: `2 × parecord --latency-msec=${LATENCY_MS}`,
      run: async () => {
        const dir = join(work, `parecord-${++runs}`);
        const record = (device, file) =>
          `timeout -s INT ${SECONDS} parecord --latency-msec=${LATENCY_MS} --file-format=wav -d ${device} '${join(work, file)}'`;
        const row = await withServer(() => runTool(["sh", "-c", `${record("@DEFAULT_SOURCE@", `mic-${runs}.wav`)} & ${record("@DEFAULT_MONITOR@", `sys-${runs}.wav`)} & wait`]));
        rmSync(dir, { recursive: true, force: true });
        return row;
      },
    },
    note: () => (warnings.size ? `capture warnings: ${[...warnings].join("; ")}` : "no capture warnings"),
  });
} finally {
  for (const player of players) await stopTree(player.pid);
  rmSync(work, { recursive: true, force: true });
}
