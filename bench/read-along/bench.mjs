// Word alignment of read-along over a 30,000-word transcript (identical text, one word replaced, a
// tenth replaced, paragraphs shuffled so the anchor path runs) against the normalisation pass alone
// over the same words; each run in a process of its own for its peak memory. Then the read-along
// of the same length in Chromium: the highlighter's work per frame during playback and on a seek
// from the first to the last word, against the class changes of the same highlight alone on the same
// view, and the first render against the same text as one text node.
import { mkdirSync, mkdtempSync, readFileSync, rmSync } from "node:fs";
import { tmpdir } from "node:os";
import { join } from "node:path";
import { build } from "vite";
import { compare } from "../lib/bench.mjs";
import { openBenchPage } from "../lib/chromium.mjs";
import { buildDir } from "../lib/desktop.mjs";
import { runTool } from "../lib/process.mjs";

const bundle = join(buildDir(), "bench-read-along");
mkdirSync(bundle, { recursive: true });
await build({
  configFile: false,
  logLevel: "warn",
  build: { outDir: bundle, emptyOutDir: true, minify: false, lib: { entry: { align: "frontend/src/library/readAlong/align.ts" }, formats: ["es"] } },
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

const { page, close } = await openBenchPage("bench/read-along/page", join(buildDir(), "bench-read-along-page"));
try {
  await compare({
    work: "read-along of 30,000 words in Chromium: highlighter per frame while playing (mean; worst beside it)",
    unit: "ms",
    pairs: 5,
    parlune: {
      label: "PlaybackHighlighter",
      run: async () => {
        const r = await page.evaluate(() => window.__bench.playback(20));
        return { value: r.mean, parts: { worst: r.worst } };
      },
    },
    reference: {
      label: "the class changes alone",
      run: async () => {
        const r = await page.evaluate(() => window.__bench.playbackClassesAlone(20));
        return { value: r.mean, parts: { worst: r.worst } };
      },
    },
  });
  await compare({
    work: "read-along of 30,000 words in Chromium: the frame of a seek from the first to the last word",
    unit: "ms",
    pairs: 5,
    parlune: { label: "PlaybackHighlighter", run: () => page.evaluate(() => window.__bench.seekToEnd()) },
    reference: { label: "a loop marking every earlier word", run: () => page.evaluate(() => window.__bench.seekClassesAlone()) },
  });
  await compare({
    work: "read-along of 30,000 words in Chromium: first render to a painted frame",
    unit: "ms",
    pairs: 5,
    parlune: { label: "ReadAlongView", run: () => page.evaluate(() => window.__bench.firstRender("readAlong")) },
    reference: { label: "the text as one text node", run: () => page.evaluate(() => window.__bench.firstRender("text")) },
  });
} finally {
  await close();
}
