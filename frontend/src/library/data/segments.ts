// Speaker turns of a transcript: the stored segments while they still agree with the text, else
// turns rebuilt from the timed words, else none (the text shows as one block); and the speaker count.
import type { SpeakerId, SpeakerSegment, TranscriptRow, WordTimestamp } from "./rows";

type SegmentSource = Pick<TranscriptRow, "transcript" | "speaker_segments" | "word_timestamps" | "transcript_edited_at">;

const collapse = (text: string) => text.replace(/\s+/g, " ").trim();

const present = (value: unknown): value is SpeakerId =>
  (typeof value === "number" && Number.isFinite(value)) || (typeof value === "string" && value !== "");

const time = (value: unknown) => (typeof value === "number" && Number.isFinite(value) ? value : 0);

/** The segments' texts, trimmed, empty ones dropped, joined with one space. */
export function joinedSegmentText(segments: readonly SpeakerSegment[]): string {
  return segments
    .map((segment) => segment.text.trim())
    .filter((text) => text !== "")
    .join(" ");
}

/** The segments tell the same text as the transcript (whitespace runs aside); a blank transcript agrees with nothing. */
export function segmentsAgree(segments: readonly SpeakerSegment[], transcript: string | null | undefined): boolean {
  const text = collapse(transcript ?? "");
  return text !== "" && collapse(joinedSegmentText(segments)) === text;
}

/** Stored segments as read, keeping only entries that are segments. */
function storedSegments(value: unknown): SpeakerSegment[] {
  if (!Array.isArray(value)) return [];
  const out: SpeakerSegment[] = [];
  for (const entry of value) {
    if (typeof entry !== "object" || entry === null) continue;
    const e = entry as Record<string, unknown>;
    const segment: SpeakerSegment = {
      speaker: present(e.speaker) ? e.speaker : "",
      startMs: time(e.startMs),
      endMs: time(e.endMs),
      text: typeof e.text === "string" ? e.text : "",
    };
    if (typeof e.language === "string" && e.language !== "") segment.language = e.language;
    out.push(segment);
  }
  return out;
}

/**
 * Turns from timed words: a new turn at each change of speaker or of language. A word without a
 * speaker belongs to the current turn (or, before the first, to the first speaker named); words
 * without any speaker give no turns.
 */
export function segmentsFromWords(words: readonly WordTimestamp[] | null | undefined): SpeakerSegment[] {
  if (!Array.isArray(words)) return [];
  const valid = words.filter((w): w is WordTimestamp => typeof w === "object" && w !== null && typeof w.text === "string");
  const named = valid.find((w) => present(w.speaker));
  if (!named) return [];
  const fallback = named.speaker as SpeakerId;
  const segments: SpeakerSegment[] = [];
  let current: SpeakerSegment | undefined;
  for (const word of valid) {
    const speaker = present(word.speaker) ? word.speaker : (current?.speaker ?? fallback);
    const ownLanguage = typeof word.language === "string" && word.language !== "" ? word.language : undefined;
    const language = ownLanguage ?? current?.language;
    const startMs = time(word.startMs);
    const endMs = time(word.endMs);
    if (!current || String(speaker) !== String(current.speaker) || (ownLanguage !== undefined && ownLanguage !== current.language)) {
      current = { speaker, startMs, endMs, text: word.text.replace(/^\s+/, "") };
      if (language !== undefined) current.language = language;
      segments.push(current);
    } else {
      current.text += word.text;
      current.endMs = Math.max(current.endMs, endMs);
    }
  }
  return segments.map((s) => ({ ...s, text: s.text.trim() })).filter((s) => s.text !== "");
}

/** The turns the text editor may work on: stored ones that agree with the text, else agreeing turns from the words. */
export function editableSegmentsOf(row: SegmentSource): SpeakerSegment[] {
  const stored = storedSegments(row.speaker_segments);
  if (stored.length > 0 && segmentsAgree(stored, row.transcript)) return stored;
  const fromWords = segmentsFromWords(row.word_timestamps);
  if (fromWords.length > 0 && segmentsAgree(fromWords, row.transcript)) return fromWords;
  return [];
}

/** The turns shown, copied and exported; none means the transcript is one plain block. */
export function speakerSegmentsOf(row: SegmentSource): SpeakerSegment[] {
  const editable = editableSegmentsOf(row);
  if (editable.length > 0) return editable;
  if (!row.transcript_edited_at) return storedSegments(row.speaker_segments);
  return [];
}

/** Distinct speakers among the stored segments; 0 for a list row, which carries none. */
export function speakerCount(row: Pick<TranscriptRow, "speaker_segments">): number {
  const segments: unknown = row.speaker_segments;
  if (!Array.isArray(segments)) return 0;
  const speakers = new Set<string>();
  for (const entry of segments) {
    if (typeof entry === "object" && entry !== null && !Array.isArray(entry) && "speaker" in entry) {
      speakers.add(String((entry as { speaker?: unknown }).speaker ?? ""));
    }
  }
  return speakers.size;
}
