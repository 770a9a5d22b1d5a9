// The library's pure rules on rows: speaker turns from stored segments and from timed words, the
// speaker count, the recording span, the desktop-meeting and working tests, the search text and
// the merge of pages.
import { describe, expect, it } from "vitest";
import { editableSegmentsOf, segmentsFromWords, speakerCount, speakerSegmentsOf } from "../src/library/data/segments";
import { recordingSpan } from "../src/library/data/recordingSpan";
import { isDesktopMeetingRow, isTranscriptWorking, mergeTranscriptRows, type TranscriptRow, type WordTimestamp } from "../src/library/data/rows";
import { cleanSearchText, searchFilter } from "../src/library/data/queries";
import { meetingFileName } from "../src/transcription";

const stored = [
  { speaker: 1, startMs: 0, endMs: 900, text: " Hello   there. " },
  { speaker: 2, startMs: 900, endMs: 1500, text: "" },
  { speaker: 2, startMs: 1500, endMs: 2500, text: "General\nKenobi." },
];

const words: WordTimestamp[] = [
  { text: "Hello", startMs: 0, endMs: 400, speaker: 1 },
  { text: " there.", startMs: 400, endMs: 900 },
  { text: " General", startMs: 1500, endMs: 1900, speaker: 2 },
  { text: " Kenobi.", startMs: 1900, endMs: 1800, speaker: 2 },
  { text: " Hola", startMs: 2600, endMs: 3000, language: "es" },
  { text: " amigo.", startMs: 3000, endMs: 3400 },
  { text: " Bye.", startMs: 3500, endMs: 3900, speaker: 1 },
];

describe("speaker turns", () => {
  it("stored segments that agree with the text are kept as stored", () => {
    const row = { transcript: "Hello there.  General Kenobi.", speaker_segments: stored, word_timestamps: words, transcript_edited_at: null };
    expect(editableSegmentsOf(row).map((s) => s.text)).toEqual([" Hello   there. ", "", "General\nKenobi."]);
    expect(speakerSegmentsOf(row)).toEqual(editableSegmentsOf(row));
  });

  it("turns from words start at each speaker or language change and keep the larger end", () => {
    expect(segmentsFromWords(words)).toEqual([
      { speaker: 1, startMs: 0, endMs: 900, text: "Hello there." },
      { speaker: 2, startMs: 1500, endMs: 1900, text: "General Kenobi." },
      { speaker: 2, startMs: 2600, endMs: 3400, text: "Hola amigo.", language: "es" },
      { speaker: 1, startMs: 3500, endMs: 3900, text: "Bye.", language: "es" },
    ]);
  });

  it("words before the first named speaker take that speaker; words without any speaker give none", () => {
    expect(segmentsFromWords([{ text: "So", startMs: 0, endMs: 10 }, { text: " yes", startMs: 10, endMs: 20, speaker: 3 }])).toEqual([
      { speaker: 3, startMs: 0, endMs: 20, text: "So yes" },
    ]);
    expect(segmentsFromWords([{ text: "a", startMs: 0, endMs: 1 }, { text: " b", startMs: 1, endMs: 2, language: "en" }])).toEqual([]);
  });

  it.each([
    [
      "stored segments that disagree after an edit: turns from the words when they agree",
      { transcript: "Hello there. General Kenobi. Hola amigo. Bye.", speaker_segments: stored, word_timestamps: words, transcript_edited_at: "2026-03-05T10:00:00Z" },
      ["Hello there.", "General Kenobi.", "Hola amigo.", "Bye."],
      ["Hello there.", "General Kenobi.", "Hola amigo.", "Bye."],
    ],
    [
      "disagreeing after an edit, and words that disagree too: one plain block",
      { transcript: "Completely rewritten.", speaker_segments: stored, word_timestamps: words, transcript_edited_at: "2026-03-05T10:00:00Z" },
      [],
      [],
    ],
    [
      "disagreeing but never edited: the stored segments are still shown",
      { transcript: "Something else.", speaker_segments: stored, word_timestamps: null, transcript_edited_at: null },
      [],
      [" Hello   there. ", "", "General\nKenobi."],
    ],
    [
      "a blank transcript agrees with nothing",
      { transcript: "  ", speaker_segments: [{ speaker: 1, startMs: 0, endMs: 1, text: " " }], word_timestamps: null, transcript_edited_at: "x" },
      [],
      [],
    ],
  ])("%s", (_name, row, editable, shown) => {
    expect(editableSegmentsOf(row).map((s) => s.text)).toEqual(editable);
    expect(speakerSegmentsOf(row).map((s) => s.text)).toEqual(shown);
  });

  it.each([
    [null, 0],
    [{ not: "a list" }, 0],
    [[{ speaker: 1 }, { speaker: "1" }, { speaker: 2 }, { text: "no speaker" }, "junk", null, { speaker: null }, { speaker: undefined }], 3],
  ])("speaker count of %j is %d", (segments, count) => {
    expect(speakerCount({ speaker_segments: segments as never })).toBe(count);
  });
});

describe("recording span", () => {
  const base = { recording_started_at: null, recording_ended_at: null, original_filename: null, duration_seconds: 600 };
  const at = (iso: string) => Date.parse(iso);

  it("a started name written for the upload reads back to its start", () => {
    const name = meetingFileName({ recordingStartedAt: "2026-03-04T09:05:07.250Z", createdAt: "2026-03-04T10:00:00.000Z" }, "wav");
    expect(recordingSpan({ ...base, original_filename: name })).toEqual({
      startMs: at("2026-03-04T09:05:07.250Z"),
      endMs: at("2026-03-04T09:15:07.250Z"),
    });
  });

  it.each([
    ["zoned start and end", { recording_started_at: "2026-03-04T10:00:00+01:00", recording_ended_at: "2026-03-04T09:30:00Z" }, [at("2026-03-04T09:00:00Z"), at("2026-03-04T09:30:00Z")]],
    ["a start without a zone is not used: the name's start is", { recording_started_at: "2026-03-04T12:00:00", original_filename: "Parlune Mac meeting started 2026-03-04T09-00-00Z.m4a" }, [at("2026-03-04T09:00:00Z"), at("2026-03-04T09:10:00Z")]],
    ["an end without a zone is not used: start plus duration", { recording_started_at: "2026-03-04T09:00:00Z", recording_ended_at: "2026-03-04T09:01:00" }, [at("2026-03-04T09:00:00Z"), at("2026-03-04T09:10:00Z")]],
    ["exactly 24 hours", { recording_started_at: "2026-03-04T09:00:00Z", recording_ended_at: "2026-03-05T09:00:00Z" }, [at("2026-03-04T09:00:00Z"), at("2026-03-05T09:00:00Z")]],
  ])("%s", (_name, fields, span) => {
    expect(recordingSpan({ ...base, ...fields })).toEqual({ startMs: span[0], endMs: span[1] });
  });

  it.each([
    ["25 hours", { recording_started_at: "2026-03-04T09:00:00Z", recording_ended_at: "2026-03-05T10:00:00Z" }],
    ["an end before the start", { recording_started_at: "2026-03-04T09:00:00Z", recording_ended_at: "2026-03-04T08:00:00Z" }],
    ["no start anywhere", { recording_started_at: "2026-03-04T09:00:00" }],
    ["a start and no end nor duration", { recording_started_at: "2026-03-04T09:00:00Z", duration_seconds: 0 }],
    ["a name in another letter case", { original_filename: "parlune desktop meeting started 2026-03-04T09-00-00Z.wav" }],
    ["a name with the creation time only", { original_filename: "Parlune Desktop meeting 2026-03-04T09-00-00-000Z.wav" }],
    ["a name with an impossible date", { original_filename: "Parlune Desktop meeting started 2026-02-30T09-00-00Z.wav" }],
  ])("none for %s", (_name, fields) => {
    expect(recordingSpan({ ...base, ...fields })).toBeUndefined();
  });
});

describe("row tests", () => {
  it.each([
    ["recording", "Parlune Desktop meeting started 2026-03-04T09-00-00Z.wav", true],
    ["recording", "parlune windows MEETING 2026.wav", true],
    ["recording", "Parlune Mac meeting", true],
    ["recording", "Parlune Desktop meetings.wav", false],
    ["recording", "Parlune Linux meeting.wav", false],
    ["recording", "My Parlune Desktop meeting.wav", false],
    ["import", "Parlune Desktop meeting started 2026-03-04T09-00-00Z.wav", false],
    ["recording", null, false],
  ])("desktop meeting: %s %j → %s", (source, name, expected) => {
    expect(isDesktopMeetingRow({ source, original_filename: name })).toBe(expected);
  });

  it.each([
    ["Processing", null, true],
    ["uploading", "completed", true],
    ["completed", "GENERATING", true],
    ["completed", "pending", true],
    ["completed", "completed", false],
    ["failed", "failed", false],
    ["completed", null, false],
  ])("working: status %s, notes %s → %s", (status, insights, expected) => {
    expect(isTranscriptWorking({ status, ai_insights_status: insights })).toBe(expected);
  });
});

describe("search text", () => {
  it.each([
    ["  budget   review ", "budget review"],
    ['50% "off"', "50 off"],
    ["a*b\\c", "a b c"],
    ['%*"\\ %', ""],
    ["", ""],
  ])("%j is searched as %j", (given, cleaned) => {
    expect(cleanSearchText(given)).toBe(cleaned);
  });

  it("is cut to 200 characters and makes one or-filter over title and text", () => {
    expect(cleanSearchText(`${"x".repeat(199)} yz`)).toBe("x".repeat(199));
    expect(cleanSearchText("y".repeat(300))).toHaveLength(200);
    expect(searchFilter("Q3 (plan), v2")).toBe('title.ilike."%Q3 (plan), v2%",transcript.ilike."%Q3 (plan), v2%"');
    expect(searchFilter('"%"')).toBeUndefined();
  });
});

describe("merge of pages", () => {
  const r = (id: string, created_at: string, title = id) => ({ id, created_at, title }) as TranscriptRow;

  it("keeps the first occurrence and orders by time, then id, both descending", () => {
    const merged = mergeTranscriptRows(
      [r("b", "2026-03-02T00:00:00Z", "first"), r("a", "2026-03-01T00:00:00Z")],
      [r("b", "2026-03-02T00:00:00Z", "second"), r("d", "2026-03-02T00:00:00Z"), r("c", "2026-03-03T00:00:00Z")],
    );
    expect(merged.map((x) => `${x.id}:${x.title}`)).toEqual(["c:c", "d:d", "b:first", "a:a"]);
  });
});
