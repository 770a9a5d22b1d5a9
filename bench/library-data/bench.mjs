// The library's own work on large transcripts, in one Node process: speaker turns from 30,000 timed
// words, and the merge of 5,000 rows, each against parsing the same rows' JSON, which the page does
// for every answer of the backend anyway. The library's modules are bundled for Node first.
import { compare } from "../lib/bench.mjs";
import { bundleForNode } from "../lib/modules.mjs";

const bundled = await bundleForNode("library-data", { segments: "frontend/src/library/data/segments.ts", rows: "frontend/src/library/data/rows.ts" });
const { editableSegmentsOf } = bundled.segments;
const { mergeTranscriptRows } = bundled.rows;

/** A row of a two-hour meeting: 30,000 words of four speakers switching every 40 words, two languages. */
function meetingRow(wordCount) {
  const words = [];
  const texts = [];
  for (let i = 0; i < wordCount; i++) {
    const turn = Math.floor(i / 40);
    const text = `${i === 0 ? "" : " "}word${i % 97}`;
    texts.push(text);
    words.push({
      text,
      startMs: i * 240,
      endMs: i * 240 + 200,
      ...(i % 40 === 0 ? { speaker: turn % 4 } : {}),
      ...(i % 400 === 0 ? { language: turn % 20 < 10 ? "en" : "de" } : {}),
    });
  }
  return { id: "meeting", transcript: texts.join(""), speaker_segments: null, word_timestamps: words, transcript_edited_at: "2026-03-04T10:00:00Z" };
}

/** Two overlapping lists of 5,000 rows in all (a refreshed first page and the pages shown). */
function rowLists(count) {
  const rows = Array.from({ length: count }, (_, i) => ({
    id: `00000000-0000-4000-8000-${String(i).padStart(12, "0")}`,
    title: `Meeting ${i}`,
    language: "en",
    duration_seconds: 1800,
    source: i % 3 ? "recording" : "import",
    status: "completed",
    created_at: new Date(Date.UTC(2026, 0, 1) + (i >> 1) * 60_000).toISOString(),
    speaker_labels: { 1: "Ana", 2: "Ben" },
    ai_insights_status: "completed",
    ai_insights_language: "en",
    original_filename: `Parlune Desktop meeting started 2026-01-01T00-00-00Z.wav`,
  }));
  return [rows.slice(0, 100).reverse(), rows.slice(50).reverse()];
}

const ROUNDS = 20;
/** Milliseconds per round of `work`, over ROUNDS rounds after one not counted. */
function timed(work) {
  work();
  const started = performance.now();
  for (let i = 0; i < ROUNDS; i++) work();
  return (performance.now() - started) / ROUNDS;
}

const row = meetingRow(30_000);
const rowJson = JSON.stringify(row);
let turns = 0;
await compare({
  work: "speaker turns of 30,000 timed words",
  unit: "ms",
  pairs: 10,
  parlune: {
    label: "editableSegmentsOf",
    run: () => {
      const ms = timed(() => (turns = editableSegmentsOf(row).length));
      if (turns !== 750) throw new Error(`expected 750 turns, got ${turns}`);
      return ms;
    },
  },
  reference: { label: "JSON.parse of the row", run: () => timed(() => JSON.parse(rowJson)) },
});

const lists = rowLists(5_000);
const listsJson = JSON.stringify(lists);
let merged = 0;
await compare({
  work: "merge of 5,000 library rows",
  unit: "ms",
  pairs: 10,
  parlune: {
    label: "mergeTranscriptRows",
    run: () => {
      const ms = timed(() => (merged = mergeTranscriptRows(...lists).length));
      if (merged !== 5_000) throw new Error(`expected 5000 rows, got ${merged}`);
      return ms;
    },
  },
  reference: { label: "JSON.parse of the rows", run: () => timed(() => JSON.parse(listsJson)) },
});
