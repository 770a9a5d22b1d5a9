// Meeting capture's own work beside sox doing comparable work, alternated in the same run:
//  1. simulated capture (48 kHz microphone and 48 kHz stereo computer audio through the capture
//     thread, both writers and the mix, time compressed) against sox making as much 48 kHz stereo
//     tone and converting it to a 16 kHz mono WAV;
//  2. mixing the two tracks of a one-hour meeting against `sox -m` on the same two tracks;
//  3. recovering a two-hour interrupted meeting (header repair and mix) against `sox -m` on the
//     same two tracks.
// Rows: CPU seconds of each run (all threads); the wall seconds are the parts.
import { existsSync, mkdirSync, mkdtempSync, rmSync } from "node:fs";
import { tmpdir } from "node:os";
import { join } from "node:path";
import { compare } from "../lib/bench.mjs";
import { buildDir } from "../lib/desktop.mjs";
import { runTool } from "../lib/process.mjs";

const HOUR = Number(process.env.MEETING_BENCH_SECONDS) || 3600;
const CAPTURE_SECONDS = Number(process.env.MEETING_BENCH_CAPTURE_SECONDS) || 60;
const tool = join(buildDir(), "tests/meeting_capture/meeting_bench");
if (!existsSync(tool)) throw new Error(`${tool} is missing: build the target meeting_bench`);

const work = mkdtempSync(join(tmpdir(), "parlune-bench-meeting-"));
const cpu = (r) => ({ value: r.cpuSeconds, rssKiB: r.rssKiB, parts: { wall: r.wallMs / 1000 } });
const fresh = (dir) => {
  rmSync(dir, { recursive: true, force: true });
  mkdirSync(dir, { recursive: true });
  return dir;
};

try {
  await compare({
    work: `meeting capture simulated, ${CAPTURE_SECONDS} s (CPU seconds)`,
    unit: "s",
    pairs: 3,
    parlune: {
      label: "capture thread, writers and mix",
      before: () => fresh(join(work, "capture")),
      run: async () => cpu(await runTool([tool, "capture", String(CAPTURE_SECONDS), join(work, "capture")])),
    },
    reference: {
      label: "sox synth 48 kHz stereo to 16 kHz mono",
      run: async () => {
        const r = await runTool(["sox", "-n", "-r", "48000", "-c", "2", "-b", "16", join(work, "sox16k.wav"), "synth", String(CAPTURE_SECONDS), "sine", "440", "sine", "1000", "remix", "-", "rate", "16000"]);
        rmSync(join(work, "sox16k.wav"), { force: true });
        return cpu(r);
      },
    },
  });

  const tracks = fresh(join(work, "tracks"));
  await runTool([tool, "tracks", String(HOUR), tracks]);
  const [mic, sys] = [join(tracks, "mic.wav"), join(tracks, "sys.wav")];
  await compare({
    work: `mixing, ${HOUR / 3600} h of two tracks (CPU seconds)`,
    unit: "s",
    pairs: 5,
    parlune: {
      label: "mix_meeting_tracks",
      before: () => rmSync(join(work, "mix.wav"), { force: true }),
      run: async () => cpu(await runTool([tool, "mix", mic, sys, join(work, "mix.wav")])),
    },
    reference: {
      label: "sox -m",
      before: () => rmSync(join(work, "soxmix.wav"), { force: true }),
      run: async () => cpu(await runTool(["sox", "-m", mic, sys, join(work, "soxmix.wav")])),
    },
  });
  rmSync(tracks, { recursive: true, force: true });
  rmSync(join(work, "mix.wav"), { force: true });
  rmSync(join(work, "mix.sources.json"), { force: true });

  const two = HOUR * 2;
  const repaired = fresh(join(work, "repaired"));
  // sox needs valid headers: the same tracks as after the repair, from the same samples
  await runTool([tool, "tracks", String(two), repaired]);
  await compare({
    work: `recovery, ${two / 3600} h interrupted meeting (CPU seconds)`,
    unit: "s",
    pairs: 3,
    parlune: {
      label: "recover_meeting_files",
      before: async () => {
        await runTool([tool, "interrupted", String(two), fresh(join(work, "data"))]);
      },
      run: async () => cpu(await runTool([tool, "recover", join(work, "data")])),
    },
    reference: {
      label: "sox -m",
      before: () => rmSync(join(work, "soxmix.wav"), { force: true }),
      run: async () => cpu(await runTool(["sox", "-m", join(repaired, "mic.wav"), join(repaired, "sys.wav"), join(work, "soxmix.wav")])),
    },
  });
} finally {
  rmSync(work, { recursive: true, force: true });
}
