// One run of one side of the read-along bench, in a process of its own so that its peak memory is
// its own: node worker.mjs BUNDLE_DIR CASE SIDE OUT_FILE writes the milliseconds the work took.
import { writeFileSync } from "node:fs";
import { join } from "node:path";
import { pathToFileURL } from "node:url";

const [bundle, kind, side, out] = process.argv.slice(2);
const { alignWordTimings, normalizeWord } = await import(pathToFileURL(join(bundle, "align.js")).href);

const WORDS = 30_000;
const vocabulary = Array.from({ length: 2_000 }, (_, i) => `Wort${i}`);
// recognised words: a two-hour meeting, one word every 240 ms
const timed = Array.from({ length: WORDS }, (_, i) => ({ text: vocabulary[(i * 7919) % vocabulary.length], startMs: i * 240, endMs: i * 240 + 200 }));
let shown = timed.map((w) => w.text);
if (kind === "one") shown[WORDS / 2] = "verbessert";
if (kind === "tenth") shown = shown.map((w, i) => (i % 10 === 5 ? `neu${i}` : w));
if (kind === "shuffled") {
  // paragraphs of 100 words in another order: the common prefix and suffix are short, the table too large
  const paragraphs = [];
  for (let i = 0; i < WORDS; i += 100) paragraphs.push(shown.slice(i, i + 100));
  for (let i = paragraphs.length - 1; i > 0; i--) {
    const j = (i * 48271) % (i + 1);
    [paragraphs[i], paragraphs[j]] = [paragraphs[j], paragraphs[i]];
  }
  shown = paragraphs.flat();
}
const block = { key: "plain", text: shown.join(" ") };

const started = performance.now();
if (side === "align") {
  const timings = alignWordTimings([block], timed, "de");
  if (!timings || timings.length !== WORDS) throw new Error("no timings");
} else {
  // the reference: only the normalisation both lists go through before they are compared
  let n = 0;
  for (const w of shown) n += normalizeWord(w, "de").length;
  for (const w of timed) n += normalizeWord(w.text, "de").length;
  if (n === 0) throw new Error("nothing normalised");
}
writeFileSync(out, String(performance.now() - started));
