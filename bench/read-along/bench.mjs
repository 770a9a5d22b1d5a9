// Word alignment of read-along over a 30,000-word transcript (identical text, one word replaced, a
// tenth replaced, paragraphs shuffled so the anchor path runs) against the normalisation pass alone
// over the same words; each run in a process of its own for its peak memory.
import { mkdirSync, mkdtempSync, readFileSync, rmSync } from "node:fs";
import { tmpdir } from "node:os";
import { join } from "node:path";
import { build } from "vite";
import { compare } from "../lib/bench.mjs";
import { buildDir } from "../lib/desktop.mjs";
import { runTool } from "../lib/process.mjs";

const bundle = join(buildDir(), "bench-read-along");
mkdirSync(bundle, { recursive: true });
await build({
  configFile: false,
  logLevel: "warn",
  build: { outDir: bundle, emptyOutDir: true, minify: false, lib: { entry: { align: "frontend/src/readAlong/align.ts" }, formats: ["es"] } },
});

const scratch = mkdtempSync(join(tmpdir(), "parlune-bench-read-along-"));
const side = (kind, which) => async () => {
  const out = join(scratch, `${kind}-${which}`);
  const r = await runTool([process.execPath, "bench/read-along/worker.mjs", bundle, kind, which, out]);
  return { value: Number(readFileSync(out, "utf8")), rssKiB: r.rssKiB };
};
try {
  for (const [kind, work] of [
    ["identical", "identical text"],
    ["one", "one word replaced"],
    ["tenth", "a tenth of the words replaced"],
    ["shuffled", "paragraphs shuffled (anchor path)"],
  ]) {
    await compare({
      work: `alignment of 30,000 words, ${work}`,
      unit: "ms",
      pairs: 5,
      parlune: { label: "alignWordTimings", run: side(kind, "align") },
      reference: { label: "normalisation alone", run: side(kind, "normalise") },
    });
  }
} finally {
  rmSync(scratch, { recursive: true, force: true });
}
