// What a correction of a meeting transcript writes: turn mode (one draft per editable turn) or text
// mode (one draft of the whole text), the test whether the drafts differ from what is stored, and
// the fields the save leaves in the row.
import type { SpeakerSegment, TranscriptRow } from "../data/rows";
import { editableSegmentsOf } from "../data/segments";

export type MeetingEditValue = { mode: "turns"; drafts: readonly string[] } | { mode: "text"; draft: string };

/** The saved fields of a corrected transcript; `speaker_segments` only in turn mode. */
export interface SavedTranscriptFields {
  transcript: string;
  transcript_edited_at: string | null;
  speaker_segments?: SpeakerSegment[] | null;
}

type EditSource = Pick<TranscriptRow, "transcript" | "speaker_segments" | "word_timestamps" | "transcript_edited_at">;

/** The drafts an editor starts with: one per editable turn, else the whole text. */
export function initialEditValue(row: EditSource): MeetingEditValue {
  const segments = editableSegmentsOf(row);
  if (segments.length > 0) return { mode: "turns", drafts: segments.map((segment) => segment.text) };
  return { mode: "text", draft: row.transcript ?? "" };
}

export interface AppliedEdit {
  transcript: string;
  /** Turn mode: the turns left (null when none is left); absent in text mode. */
  segments?: SpeakerSegment[] | null;
}

/** The row's text after the edit: emptied turns dropped, the rest joined with single spaces. */
export function applyEditValue(row: EditSource, value: MeetingEditValue): AppliedEdit {
  if (value.mode === "text") return { transcript: value.draft.trim() };
  const segments = editableSegmentsOf(row)
    .map((segment, index) => ({ ...segment, text: (value.drafts[index] ?? segment.text).trim() }))
    .filter((segment) => segment.text !== "");
  return { transcript: segments.map((segment) => segment.text).join(" "), segments: segments.length > 0 ? segments : null };
}

/** Whether the drafts differ from the stored text (both trimmed). */
export function hasUnsavedText(row: EditSource, value: MeetingEditValue): boolean {
  if (value.mode === "text") return value.draft.trim() !== (row.transcript ?? "").trim();
  const segments = editableSegmentsOf(row);
  return segments.some((segment, index) => (value.drafts[index] ?? segment.text).trim() !== segment.text.trim());
}

/** A quick dictation's draft differs from its stored text. */
export function quickDraftChanged(stored: string, draft: string): boolean {
  return draft.trim() !== stored.trim();
}
