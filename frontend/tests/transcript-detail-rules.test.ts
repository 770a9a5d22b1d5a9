// The rules of the details dialog and the text editor that hold without a server: which suggested
// names are offered, what applying them saves, the Smart Notes language list, and what a
// correction of the text writes.
import { describe, expect, it } from "vitest";
import type { TranscriptRow } from "../src/library/data/rows";
import { applySuggestions, isPlausibleName, nameSuggestions, speakersOf } from "../src/library/detail/speakerNames";
import { SMART_NOTES_LANGUAGES, smartNotesLanguageOptions } from "../src/library/detail/smartNotesLanguages";
import { applyEditValue, hasUnsavedText, initialEditValue, type MeetingEditValue } from "../src/library/edit/editValue";

describe("suggested speaker names", () => {
  it.each([
    ["Speaker 2", false],
    ["Unknown person", false],
    ["Ukjent taler", false],
    ["Participant", false],
    ["Anna 2", false],
    ["Jean Paul de la Fontaine", false], // five words
    ["A", false],
    ["x".repeat(81), false],
    ["Anna (host)", false],
    ["Anne-Marie O'Neill", true],
    ["Anne-Marie O’Brien", true],
    ["J. R. Tolkien", true],
    ["Åsa Ødegård", true],
    ["Personal Trainer", true], // "person" only as a whole word
    ["  Mia  ", true],
  ])("%j plausible: %s", (name, plausible) => {
    expect(isPlausibleName(name)).toBe(plausible);
  });

  const row = (labels: Record<string, string> | null, names: { speaker_id: number | string; name: string }[]) =>
    ({
      speaker_segments: [
        { speaker: 1, startMs: 0, endMs: 1, text: "a" },
        { speaker: 2, startMs: 1, endMs: 2, text: "b" },
        { speaker: 1, startMs: 2, endMs: 3, text: "c" },
        { speaker: 3, startMs: 3, endMs: 4, text: "d" },
      ],
      speaker_labels: labels,
      ai_insights: { summary: "", decisions: [], action_items: [], speaker_names: names },
    }) as unknown as TranscriptRow;

  it("offers plausible names only for speakers of the transcript who have no label yet", () => {
    const r = row({ "3": "Chris", "2": "  " }, [
      { speaker_id: 1, name: " Anna " },
      { speaker_id: "2", name: "Bo" },
      { speaker_id: 3, name: "Carl" }, // already named
      { speaker_id: 9, name: "Dora" }, // not a speaker here
      { speaker_id: 1, name: "Other Anna" }, // first one per speaker wins
    ]);
    expect(speakersOf(r)).toEqual(["1", "2", "3"]);
    expect(nameSuggestions(r)).toEqual([
      { speakerId: "1", name: "Anna" },
      { speakerId: "2", name: "Bo" },
    ]);
  });

  it("applying two suggestions beside an existing label keeps all three", () => {
    const r = row({ "3": "Chris" }, [
      { speaker_id: 1, name: "Anna" },
      { speaker_id: 2, name: "Bo" },
    ]);
    expect(applySuggestions(r.speaker_labels, nameSuggestions(r))).toEqual({ "1": "Anna", "2": "Bo", "3": "Chris" });
  });
});

describe("Smart Notes languages", () => {
  it("lists the 57 languages but the current one, named in the interface language and sorted", () => {
    expect(SMART_NOTES_LANGUAGES).toHaveLength(57);
    const english = smartNotesLanguageOptions("en", "de");
    expect(english).toHaveLength(56);
    expect(english.map((o) => o.code)).not.toContain("de");
    const names = english.map((o) => o.name);
    expect(names).toEqual([...names].sort((a, b) => a.localeCompare(b, "en")));
    expect(english.find((o) => o.code === "nl")?.name).toBe("Dutch");
    const german = smartNotesLanguageOptions("de", "EN");
    expect(german.map((o) => o.code)).not.toContain("en");
    expect(german.find((o) => o.code === "nl")?.name).toBe("Niederländisch");
    // the first letter is upper-cased even where the language writes its names in lower case
    expect(smartNotesLanguageOptions("fr", null).find((o) => o.code === "de")?.name).toBe("Allemand");
  });
});

describe("the edit value", () => {
  const turns: Pick<TranscriptRow, "transcript" | "speaker_segments" | "word_timestamps" | "transcript_edited_at"> = {
    transcript: "Hello there. How are you? Fine.",
    speaker_segments: [
      { speaker: 0, startMs: 0, endMs: 1000, text: "Hello there." },
      { speaker: 1, startMs: 1000, endMs: 2000, text: "How are you?" },
      { speaker: 0, startMs: 2000, endMs: 3000, text: "Fine." },
    ],
    word_timestamps: null,
    transcript_edited_at: null,
  };
  const edited = { ...turns, transcript: "Something else entirely", transcript_edited_at: "2026-03-01T10:00:00.000Z" };

  it("starts in turn mode when the turns tell the text, else as one text", () => {
    expect(initialEditValue(turns)).toEqual({ mode: "turns", drafts: ["Hello there.", "How are you?", "Fine."] });
    expect(initialEditValue(edited)).toEqual({ mode: "text", draft: "Something else entirely" });
  });

  it.each<[string, MeetingEditValue, { transcript: string; segments?: unknown }, boolean]>([
    [
      "an emptied turn is dropped and the rest joined",
      { mode: "turns", drafts: ["Hello there.", "   ", " Fine, thanks. "] },
      {
        transcript: "Hello there. Fine, thanks.",
        segments: [
          { speaker: 0, startMs: 0, endMs: 1000, text: "Hello there." },
          { speaker: 0, startMs: 2000, endMs: 3000, text: "Fine, thanks." },
        ],
      },
      true,
    ],
    ["every turn emptied leaves nothing", { mode: "turns", drafts: ["", " ", "\n"] }, { transcript: "", segments: null }, true],
    ["unchanged but for spaces is no change", { mode: "turns", drafts: [" Hello there. ", "How are you?", "Fine."] }, { transcript: turns.transcript!, segments: turns.speaker_segments }, false],
    ["a whole text is trimmed and leaves the turns alone", { mode: "text", draft: "  New text \n" }, { transcript: "New text" }, true],
  ])("%s", (_name, value, expected, unsaved) => {
    const applied = applyEditValue(turns, value);
    expect(applied.transcript).toBe(expected.transcript);
    if ("segments" in expected) expect(applied.segments).toEqual(expected.segments);
    else expect(applied).not.toHaveProperty("segments");
    expect(hasUnsavedText(turns, value)).toBe(unsaved);
  });
});
