// Speakers of a transcript, and the names Smart Notes suggest for them: only names that look like a
// person's name are offered, and only for speakers who have no name yet.
import type { SpeakerId, TranscriptRow } from "../data/rows";

/** The distinct speaker ids of the stored turns, as texts, in order of first appearance. */
export function speakersOf(row: Pick<TranscriptRow, "speaker_segments">): string[] {
  const segments: unknown = row.speaker_segments;
  if (!Array.isArray(segments)) return [];
  const seen: string[] = [];
  for (const entry of segments) {
    if (typeof entry !== "object" || entry === null || !("speaker" in entry)) continue;
    const speaker = (entry as { speaker?: unknown }).speaker;
    if (typeof speaker !== "number" && typeof speaker !== "string") continue;
    const id = String(speaker);
    if (id !== "" && !seen.includes(id)) seen.push(id);
  }
  return seen;
}

// Words that mark a placeholder rather than a name, in the languages the notes are written in.
const PLACEHOLDER_WORDS = ["speaker", "taler", "person", "participant", "deltaker", "unknown", "ukjent", "quote", "sitat"];
const PLACEHOLDER = new RegExp(`(?:^|\\s)(?:${PLACEHOLDER_WORDS.join("|")})(?=\\s|$)`, "iu");
const NAME_WORD = /^[\p{L}\p{M}][\p{L}\p{M}'’.\-]*$/u;
const DIGIT = /\p{Nd}/u;

/** A suggested name looks like a person's name: 2 to 80 characters, one to four words, no digit, no placeholder word. */
export function isPlausibleName(name: string): boolean {
  const trimmed = name.trim();
  const length = Array.from(trimmed).length;
  if (length < 2 || length > 80 || DIGIT.test(trimmed) || PLACEHOLDER.test(trimmed)) return false;
  const words = trimmed.split(/\s+/u);
  return words.length >= 1 && words.length <= 4 && words.every((word) => NAME_WORD.test(word));
}

export interface NameSuggestion {
  speakerId: string;
  name: string;
}

const hasLabel = (labels: TranscriptRow["speaker_labels"], speaker: string) => {
  const label = labels?.[speaker];
  return typeof label === "string" && label.trim() !== "";
};

/** The plausible names Smart Notes give speakers of this transcript who have no name yet (the first per speaker). */
export function nameSuggestions(row: Pick<TranscriptRow, "speaker_segments" | "speaker_labels" | "ai_insights">): NameSuggestion[] {
  const speakers = new Set(speakersOf(row));
  const offered = row.ai_insights?.speaker_names;
  if (!Array.isArray(offered)) return [];
  const out: NameSuggestion[] = [];
  for (const entry of offered as { speaker_id?: SpeakerId; name?: unknown }[]) {
    if (typeof entry !== "object" || entry === null || typeof entry.name !== "string") continue;
    if (typeof entry.speaker_id !== "number" && typeof entry.speaker_id !== "string") continue;
    const speakerId = String(entry.speaker_id);
    if (!speakers.has(speakerId) || hasLabel(row.speaker_labels, speakerId) || !isPlausibleName(entry.name)) continue;
    if (out.some((s) => s.speakerId === speakerId)) continue;
    out.push({ speakerId, name: entry.name.trim() });
  }
  return out;
}

/** The labels with every suggestion applied over them. */
export function applySuggestions(labels: TranscriptRow["speaker_labels"], suggestions: readonly NameSuggestion[]): Record<string, string> {
  const merged: Record<string, string> = { ...(labels ?? {}) };
  for (const suggestion of suggestions) merged[suggestion.speakerId] = suggestion.name.trim();
  return merged;
}
