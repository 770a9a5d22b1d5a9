// Read-along's pure rules: timed words from stored tokens, the alignment of displayed words with
// them (corrections, extra and missing words, case and punctuation), the token diff's bounded
// paths, the no-audio reason and the player's length and position.
import { describe, expect, it } from "vitest";
import { timedWordsOf, type TimedWord } from "../src/library/readAlong/timedWords";
import { alignWordTimings, normalizeWord } from "../src/library/readAlong/align";
import { diffTokenLists } from "../src/library/readAlong/diff";
import { piecesOf, readAlongBlocks, type ReadAlongBlock } from "../src/library/readAlong/blocks";
import { noAudioReason, playerLength, playerPosition, seekTarget, shouldPauseAt } from "../src/library/readAlong/playback";
import type { TranscriptRow } from "../src/library/data/rows";

const tw = (text: string, startMs: number, endMs: number) => ({ text, startMs, endMs });

describe("timed words", () => {
  it.each([
    ["sub-word pieces join", [tw("Hel", 0, 100), tw("lo", 100, 200), tw(" world", 300, 500)], [tw("Hello", 0, 200), tw("world", 300, 500)]],
    ["no leading space after the first: each token is a word", [tw("Hel", 0, 100), tw("lo", 100, 200)], [tw("Hel", 0, 100), tw("lo", 100, 200)]],
    ["a token of two words shares its span", [tw("New York", 0, 1000)], [tw("New", 0, 500), tw("York", 500, 1000)]],
    ["three words round their shares", [tw("a b c", 0, 100)], [tw("a", 0, 33), tw("b", 33, 67), tw("c", 67, 100)]],
    ["a zero-length token still spans 1 ms", [tw("x y", 50, 50)], [tw("x", 50, 51), tw("y", 51, 51)]],
    ["blank tokens are skipped; a piece keeps the larger end", [tw(" So", 0, 100), tw(" ", 100, 100), tw("on", 150, 120), tw(" go", 200, 300)], [tw("Soon", 0, 120), tw("go", 200, 300)]],
  ])("%s", (_name, tokens, words) => {
    expect(timedWordsOf(tokens)).toEqual(words);
  });
});

function block(text: string, startMs?: number, endMs?: number, key = "b"): ReadAlongBlock {
  return { key, text, ...(startMs !== undefined ? { startMs, endMs } : {}) };
}
const spans = (timings: ReturnType<typeof alignWordTimings>) => timings?.map((t) => [t.startMs, t.endMs, t.matched]);
const words = (...list: [string, number, number][]): TimedWord[] => list.map(([text, s, e]) => ({ text, startMs: s, endMs: e }));

describe("alignment", () => {
  const recognised = words(["the", 0, 100], ["quick", 100, 200], ["brown", 200, 300], ["fox", 300, 400]);

  it.each([
    ["identical text takes every time", "the quick brown fox", [[0, 100, true], [100, 200, true], [200, 300, true], [300, 400, true]]],
    ["one word replaced keeps its neighbours and takes the gap", "the quick red fox", [[0, 100, true], [100, 200, true], [200, 300, false], [300, 400, true]]],
    ["two words in place of one share the gap", "the quick dark red fox", [[0, 100, true], [100, 200, true], [200, 250, false], [250, 300, false], [300, 400, true]]],
    ["a missing word leaves its neighbours as they were", "the quick fox", [[0, 100, true], [100, 200, true], [300, 400, true]]],
    ["case and punctuation still match", "The QUICK, brown fox!", [[0, 100, true], [100, 200, true], [200, 300, true], [300, 400, true]]],
  ])("%s", (_name, text, expected) => {
    expect(spans(alignWordTimings([block(text, 0, 400)], recognised, "en"))).toEqual(expected);
  });

  it("an extra word at a block start begins at the segment start", () => {
    const timings = alignWordTimings([block("well the quick", 1000, 1400)], words(["the", 1100, 1200], ["quick", 1200, 1400]), "en");
    expect(spans(timings)).toEqual([[1000, 1100, false], [1100, 1200, true], [1200, 1400, true]]);
  });

  it("a block takes only the words from its start - 1 ms to its end + 1 ms; the plain block takes all", () => {
    const timed = words(["a", 0, 90], ["b", 99, 150], ["c", 201, 260], ["d", 202, 300], ["b", 400, 500]);
    const timings = alignWordTimings([block("a", 0, 100, "1"), block("b c", 100, 200, "2"), block("d b", 200, 500, "3")], timed, "en");
    // "b" at 99 ms belongs to the second block (start - 1); "c" at 201 ms too (end + 1); "d" does not
    expect(spans(timings)).toEqual([[0, 90, true], [99, 150, true], [201, 260, true], [202, 300, true], [400, 500, true]]);
    expect(spans(alignWordTimings([block("x a b c d b")], timed, "en"))).toEqual([
      [0, 0, false], [0, 90, true], [99, 150, true], [201, 260, true], [202, 300, true], [400, 500, true],
    ]);
  });

  it("starts never go back; without recognised words there are no timings", () => {
    // tokens stored out of order
    const timings = alignWordTimings([block("a b c")], words(["a", 500, 600], ["b", 100, 200], ["c", 700, 800]), "en");
    expect(timings!.map((t) => t.startMs)).toEqual([500, 500, 700]);
    expect(alignWordTimings([block("x", 0, 10)], [], "en")).toBeNull();
  });

  it.each([
    ["Straße", "strasse"],
    ["ﬁne", "fine"],
    ["„Zitat“", "zitat"],
    ["100%", "100"],
    ["C++", "c"],
  ])("normalises %s to %s", (word, normalized) => {
    expect(normalizeWord(word, "de").replace("ß", "ss")).toBe(normalized);
  });
});

describe("token diff", () => {
  const many = (n: number, seed = 0) => Array.from({ length: n }, (_, i) => `w${(i * 7919 + seed) % 1_000_003}`);
  const matchedCount = (m: Int32Array) => m.reduce((n, j) => n + (j >= 0 ? 1 : 0), 0);

  it("matches prefix and suffix one to one and the middle by a common subsequence; empty tokens never", () => {
    expect([...diffTokenLists(["a", "b", "x", "c", "d"], ["a", "b", "c", "y", "d"])]).toEqual([0, 1, -1, 2, 4]);
    expect([...diffTokenLists(["", "a"], ["", "a"])]).toEqual([-1, 1]);
    expect([...diffTokenLists(["a", "a"], ["a"])]).toEqual([0, -1]);
  });

  it("a 30,000-word pair with one change takes the anchor path and matches everything else", () => {
    const a = many(30_000);
    const b = [...a];
    b[15_000] = "changed";
    const reversedMiddle = [...a.slice(0, 10), ...a.slice(10, 29_990).reverse(), ...a.slice(29_990)];
    const m = diffTokenLists(a, b);
    expect(matchedCount(m)).toBe(29_999);
    expect(m[15_000]).toBe(-1);
    expect(m[29_999]).toBe(29_999);
    // shuffled middle: prefix, suffix and one increasing run of anchors at least
    expect(matchedCount(diffTokenLists(a, reversedMiddle))).toBeGreaterThanOrEqual(21);
  });

  it("too large for the table past the last level: the middle stays unmatched", () => {
    const a = ["s", "u1", "x", "x", "u2", "x", "x", "e"];
    const b = ["s", "u1", "y", "y", "u2", "y", "y", "e"];
    // a table of 9 cells at most: the middle splits at u1 and u2, then its gaps are left alone at depth 1
    expect([...diffTokenLists(a, b, { maxCells: 9, maxDepth: 1 })]).toEqual([0, 1, -1, -1, 4, -1, -1, 7]);
    expect([...diffTokenLists(["s", "x", "x", "u", "e"], ["s", "u", "x", "x", "e"], { maxCells: 9, maxDepth: 0 })]).toEqual([0, -1, -1, -1, 4]);
    expect([...diffTokenLists(["s", "x", "x", "u", "e"], ["s", "u", "x", "x", "e"], { maxCells: 9, maxDepth: 1 })]).toEqual([0, -1, -1, 1, 4]);
  });
});

describe("blocks", () => {
  const row = {
    transcript: "Hi there. Bye.",
    speaker_segments: [{ speaker: 1, startMs: 0, endMs: 900, text: "Hi there." }, { speaker: 2, startMs: 900, endMs: 1500, text: "Bye." }],
    transcript_edited_at: null,
    word_timestamps: null,
  } as unknown as TranscriptRow;

  it("one per display segment, else one plain block, else none", () => {
    expect(readAlongBlocks(row, (s) => `S${s.speaker}`)).toEqual([
      { key: "0-0", label: "S1", startMs: 0, endMs: 900, text: "Hi there." },
      { key: "900-1", label: "S2", startMs: 900, endMs: 1500, text: "Bye." },
    ]);
    expect(readAlongBlocks({ ...row, speaker_segments: null }, () => "")).toEqual([{ key: "plain", text: "Hi there. Bye." }]);
    expect(readAlongBlocks({ ...row, speaker_segments: null, transcript: "" }, () => "")).toEqual([]);
    expect(piecesOf(" a  b\n")).toEqual([
      { text: " ", word: false }, { text: "a", word: true }, { text: "  ", word: false }, { text: "b", word: true }, { text: "\n", word: false },
    ]);
  });
});

describe("playback", () => {
  const now = Date.parse("2026-03-31T12:00:00Z");
  const since = Date.parse("2026-03-10T00:00:00Z");
  const desktop = "Parlune Desktop meeting started 2026-03-20T09-00-00Z.wav";
  it.each([
    ["keeping off comes first", { source: "import" }, false, "off"],
    ["an import", { source: "import" }, true, "import"],
    ["another device's recording", { original_filename: "Phone recording.m4a" }, true, "otherDevice"],
    ["30 days old", { created_at: "2026-03-01T12:00:00Z" }, true, "expired"],
    ["before keeping began", { created_at: "2026-03-05T12:00:00Z" }, true, "before"],
    ["otherwise another device", {}, true, "otherDevice"],
  ])("%s", (_name, fields, keeping, reason) => {
    const row = { source: "recording", original_filename: desktop, created_at: "2026-03-20T09:30:00Z", ...fields };
    expect(noAudioReason(row, { keepingLocalAudio: keeping, localAudioSince: since, now })).toBe(reason);
  });

  it.each([
    ["known duration without offset", 120, 0, 99, undefined, 120],
    ["known duration after an offset", 120, 30, 99, undefined, 90],
    ["unknown duration: the row's", Number.NaN, 30, 99, undefined, 99],
    ["infinite duration: the row's", Number.POSITIVE_INFINITY, 0, 99, undefined, 99],
    ["an offset past the end is 0", 20, 30, 99, undefined, 0],
    ["part 1 of a split file: its own length", 3600, 0, 1800, 1800, 1800],
    ["part 2 of 3: its own length", 5400, 1800, 1800, 1800, 1800],
  ])("length: %s", (_name, media, offset, fallback, part, length) => {
    expect(playerLength(media, offset, fallback, part)).toBe(length);
  });

  it("position, pause and seek", () => {
    expect(playerPosition(35, 30)).toBe(5);
    expect(playerPosition(10, 30)).toBe(0);
    expect(shouldPauseAt(90, 90, 30, false)).toBe(true);
    expect(shouldPauseAt(120, 120, 0, false)).toBe(false);
    expect(shouldPauseAt(1800, 1800, 0, true)).toBe(true);
    expect(seekTarget(500, 90, 30)).toBe(120);
    expect(seekTarget(-5, 90, 30)).toBe(30);
    expect(seekTarget(500, 0, 30)).toBe(530);
  });
});
