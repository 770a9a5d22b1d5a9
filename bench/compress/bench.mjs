// Compression of long speech (espeak-ng speech repeated, as a 44.1 kHz stereo MP3) to 16 kHz mono Ogg
// Opus by the program's compressor (the import's own routine, tests/audio_compress/compress_tool.cpp)
// against ffmpeg doing the same work: down-mix to mono, the same resampler (soxr at 20-bit
// precision), libopus at 16 kbit/s, constrained VBR, complexity 3, VoIP, 20 ms frames.
import { execFileSync } from "node:child_process";
import { existsSync, mkdirSync, mkdtempSync, rmSync } from "node:fs";
import { tmpdir } from "node:os";
import { join } from "node:path";
import { compare } from "../lib/bench.mjs";
import { buildDir } from "../lib/desktop.mjs";
import { runTool } from "../lib/process.mjs";

const LENGTHS = [10, 30, 60];
const PAIRS = { 10: 5, 30: 3, 60: 3 };
const SPEECH =
  "Parlune listens while you speak and writes what you said into the application that had the cursor. " +
  "Meetings are recorded from the microphone and the computer, kept safe across a crash, and uploaded for " +
  "transcription. Imported audio files are compressed first.";

const cache = join(buildDir(), "bench-compress");
const work = mkdtempSync(join(tmpdir(), "parlune-bench-compress-"));
const run = (cmd, args) => execFileSync(cmd, args, { stdio: ["ignore", "pipe", "inherit"], encoding: "utf8" });

/** The MP3 of `minutes` of speech, made once per build folder. */
function source(minutes) {
  const file = join(cache, `speech-${minutes}.mp3`);
  if (existsSync(file)) return file;
  mkdirSync(cache, { recursive: true });
  run("espeak-ng", ["-w", join(work, "para.wav"), SPEECH]);
  run("sox", [join(work, "para.wav"), "-r", "44100", "-c", "2", join(work, "para44.wav")]);
  const seconds = Number(run("soxi", ["-D", join(work, "para44.wav")]).trim());
  const repeats = Math.ceil((minutes * 60) / seconds) - 1;
  run("sox", [join(work, "para44.wav"), join(work, "long.wav"), "repeat", String(repeats), "trim", "0", String(minutes * 60)]);
  run("ffmpeg", ["-v", "error", "-y", "-i", join(work, "long.wav"), "-c:a", "libmp3lame", "-b:a", "128k", `${file}.tmp.mp3`]);
  run("mv", [`${file}.tmp.mp3`, file]);
  rmSync(join(work, "long.wav"), { force: true });
  return file;
}

const seconds = (r) => ({ value: r.wallMs / 1000, rssKiB: r.rssKiB });
try {
  for (const minutes of LENGTHS) {
    const src = source(minutes);
    // the byte budget for which the compressor's bitrate rule gives 16 kbit/s: floor(budget × 7.2 / seconds) = 16000
    const budget = Math.ceil((16000 * minutes * 60) / 7.2);
    await compare({
      work: `compression, ${minutes} min of speech`,
      unit: "s",
      pairs: PAIRS[minutes],
      parlune: {
        label: "compressor",
        before: () => rmSync(join(work, "out"), { recursive: true, force: true }),
        run: async () => {
          mkdirSync(join(work, "out"), { recursive: true });
          return seconds(await runTool([join(buildDir(), "tests/audio_compress/parlune_compress_tool"), src, join(work, "out/ours"), String(budget)]));
        },
      },
      reference: {
        label: "ffmpeg libopus",
        run: async () =>
          seconds(
            await runTool([
              "ffmpeg", "-v", "error", "-y", "-i", src,
              "-af", "pan=mono|c0=0.5*c0+0.5*c1,aresample=16000:resampler=soxr:precision=20",
              "-c:a", "libopus", "-b:a", "16k", "-vbr", "constrained", "-compression_level", "3",
              "-application", "voip", "-frame_duration", "20", join(work, "ffmpeg.ogg"),
            ]),
          ),
      },
    });
  }
} finally {
  rmSync(work, { recursive: true, force: true });
}
