// The copy layouts, the Markdown document and the file name of a transcript, as exact texts of
// small fixture rows.
import { describe, expect, it } from "vitest";
import { copyStartTime, exportFileName, transcriptCopyText, transcriptMarkdown } from "../src/library/data/formats";
import type { TranscriptRow } from "../src/library/data/rows";
import { en } from "../src/i18n/tables/en";
import { de } from "../src/i18n/tables/de";

function row(fields: Partial<TranscriptRow> = {}): TranscriptRow {
  return {
    id: "t-1",
    title: "Budget: <Q3> review",
    language: "en",
    duration_seconds: 4512.6,
    source: "recording",
    status: "completed",
    created_at: "2026-03-04T09:05:07.250+00:00",
    speaker_labels: { "1": "Ana\nLead *PM*" },
    ai_insights_status: "completed",
    ai_insights_language: "en",
    original_filename: null,
    transcript: "Hello all. Numbers look fine.",
    speaker_segments: [
      { speaker: 1, startMs: 0, endMs: 2000, text: "Hello all." },
      { speaker: 2, startMs: 4_503_400, endMs: 4_505_000, text: "Numbers look fine." },
    ],
    ai_insights: {
      summary: "We reviewed the budget.",
      decisions: ["Keep the plan", "Hire one"],
      action_items: [{ task: "Send the sheet", owner: "Ana" }, { task: "Book a room" }],
      speaker_names: [],
    },
    word_timestamps: null,
    transcript_edited_at: null,
    ...fields,
  };
}

const TITLE = "Budget: <Q3> review";
const NOTES =
  "Summary\nWe reviewed the budget.\n\nDecisions\n• Keep the plan\n• Hire one\n\nAction items\n• Send the sheet (Owner: Ana)\n• Book a room";
const TURNS = "Ana Lead *PM*\nHello all.\n\nSpeaker 2\nNumbers look fine.";

describe("copy layouts", () => {
  it.each([
    ["full", `${TITLE}\n\n${NOTES}\n\n${TURNS}`],
    ["notes", `${TITLE}\n\n${NOTES}`],
    ["text", `${TITLE}\n\nHello all. Numbers look fine.`],
    ["speakers", `${TITLE}\n\n${TURNS}`],
    ["timestamps", `${TITLE}\n\nAna Lead *PM* · 0:00\nHello all.\n\nSpeaker 2 · 75:03\nNumbers look fine.`],
    ["something else", `${TITLE}\n\n${TURNS}`],
  ])("%s", (format, expected) => {
    expect(transcriptCopyText(row(), format)).toBe(expected);
  });

  it("without Smart Notes: notes is the title alone and full equals speakers", () => {
    const plain = row({ ai_insights: null, title: "  Standup  " });
    expect(transcriptCopyText(plain, "notes")).toBe("Standup");
    expect(transcriptCopyText(plain, "full")).toBe(transcriptCopyText(plain, "speakers"));
    expect(transcriptCopyText(plain, "full")).toBe(`Standup\n\n${TURNS}`);
  });

  it("a blank title is Untitled transcript, and without segments the turns are the text", () => {
    const bare = row({ title: "   ", speaker_segments: null, ai_insights: null });
    expect(transcriptCopyText(bare, "timestamps")).toBe("Untitled transcript\n\nHello all. Numbers look fine.");
    expect(transcriptCopyText({ ...bare, transcript: null }, "speakers")).toBe("Untitled transcript");
  });

  it.each([
    [4_503_400, "75:03"],
    [59_999, "0:59"],
    [3_600_000, "60:00"],
    [-5, "0:00"],
  ])("copy start time of %d ms is %s", (ms, text) => {
    expect(copyStartTime(ms)).toBe(text);
  });
});

describe("Markdown export", () => {
  it("the fixture row", () => {
    expect(transcriptMarkdown(row(), en)).toBe(
      [
        "# Budget: \\<Q3\\> review",
        "Date: 2026-03-04T09:05:07.250Z  \nDuration: 1:15:13  \nLanguage: en",
        "## Smart Notes",
        "### Summary",
        "We reviewed the budget.",
        "### Decisions",
        "- Keep the plan\n- Hire one",
        "### Action items",
        "- [ ] Send the sheet — Ana\n- [ ] Book a room",
        "## Transcript",
        "### Ana Lead \\*PM\\* · 0:00",
        "Hello all.",
        "### Speaker 2 · 1:15:03",
        "Numbers look fine.",
      ].join("\n\n") + "\n",
    );
  });

  it("headings come from the current language; Smart Notes stays as it is", () => {
    const text = transcriptMarkdown(row({ title: "", speaker_labels: null }), de);
    expect(text.startsWith(`# ${de.library.untitled}\n\n${de.library.exportDate}: `)).toBe(true);
    expect(text).toContain("\n\n## Smart Notes\n\n");
    expect(text).toContain(`\n\n## ${de.libraryDetail.transcript}\n\n### ${de.libraryDetail.speaker.replace("{number}", "1")} · 0:00\n\n`);
  });

  it("an empty Smart Notes object gives the heading alone, then the transcript", () => {
    const text = transcriptMarkdown(row({ ai_insights: {} as never, speaker_segments: null }), en);
    expect(text.endsWith("## Smart Notes\n\n## Transcript\n\nHello all. Numbers look fine.\n")).toBe(true);
  });

  it("a title of only spaces is Untitled transcript; no transcript leaves the heading last", () => {
    const text = transcriptMarkdown(row({ title: "  ", ai_insights: null, speaker_segments: null, transcript: null }), en);
    expect(text).toBe("# Untitled transcript\n\nDate: 2026-03-04T09:05:07.250Z  \nDuration: 1:15:13  \nLanguage: en\n\n## Transcript\n");
  });

  it("escapes the title's and labels' own Markdown, writes the texts as they are", () => {
    const text = transcriptMarkdown(
      row({ title: "a\\b `c` *d* _e_ [f] <g> #h\r\n\r\ni", speaker_labels: { "1": "x#y", "2": "two\n\nlines" }, ai_insights: { summary: "*kept*", decisions: [], action_items: [], speaker_names: [] } }),
      en,
    );
    expect(text.split("\n")[0]).toBe("# a\\\\b \\`c\\` \\*d\\* \\_e\\_ \\[f\\] \\<g\\> \\#h i");
    expect(text).toContain("### x\\#y · 0:00");
    expect(text).toContain("### two lines · 1:15:03");
    expect(text).toContain("### Summary\n\n*kept*\n\n## Transcript");
  });

  it("an unparsable creation time throws", () => {
    expect(() => transcriptMarkdown(row({ created_at: "yesterday" }), en)).toThrow();
  });
});

describe("export file name", () => {
  it.each([
    ["Budget: <Q3> review", "Budget- -Q3- review.md"],
    ["con", "Parlune con.md"],
    ["CON.txt", "Parlune CON.txt.md"],
    ["console", "console.md"],
    ["COM0", "COM0.md"],
    ["com9", "Parlune com9.md"],
    ["nul ", "Parlune nul.md"],
    ["...", "Parlune transcript.md"],
    ["", "Parlune transcript.md"],
    [null, "Parlune transcript.md"],
    ["a\u0007b\tc", "a-b-c.md"],
    ['x/y\\z|w?"*', "x-y-z-w---.md"],
    ["Notes. . ", "Notes.md"],
    ["e".repeat(150), `${"e".repeat(100)}.md`],
    [`${"e".repeat(99)} tail`, `${"e".repeat(99)}.md`],
    [`${"e".repeat(99)}😀😀`, `${"e".repeat(99)}😀.md`],
  ])("%j → %s", (title, name) => {
    expect(exportFileName(title)).toBe(name);
  });
});
