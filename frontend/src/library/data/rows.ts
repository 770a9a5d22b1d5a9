// The shapes of the library's rows as the backend's `transcriptions` table answers them, and the
// tests the views run on them: full or list row, working, desktop meeting; and the merge of pages.

export type SpeakerId = number | string;

/** One speaker turn. */
export interface SpeakerSegment {
  speaker: SpeakerId;
  startMs: number;
  endMs: number;
  text: string;
  language?: string;
}

/** One recognised token; `text` may carry its own leading space. */
export interface WordTimestamp {
  text: string;
  startMs: number;
  endMs: number;
  speaker?: SpeakerId | null;
  language?: string | null;
}

export interface SmartNotes {
  summary: string;
  decisions: string[];
  action_items: { task: string; owner?: string | null }[];
  speaker_names: { speaker_id: SpeakerId; name: string }[];
}

/** A row of `transcriptions`: list rows carry the list columns, full rows the rest as well. */
export interface TranscriptRow {
  id: string;
  title: string | null;
  language: string;
  duration_seconds: number;
  source: string;
  status: string;
  created_at: string;
  speaker_labels: Record<string, string> | null;
  ai_insights_status: string | null;
  ai_insights_language: string | null;
  original_filename: string | null;
  recording_started_at?: string | null;
  recording_ended_at?: string | null;
  recording_time_source?: string | null;
  transcript?: string | null;
  speaker_segments?: SpeakerSegment[] | null;
  ai_insights?: SmartNotes | null;
  ai_insights_language_regenerations?: number | null;
  source_activity?: Record<string, unknown> | null;
  word_timestamps?: WordTimestamp[] | null;
  transcript_edited_at?: string | null;
}

/** A dictation re-submitted from a backup; listed among the quick dictations. */
export interface RecoveredDictationRow {
  id: string;
  created_at: string;
  duration_seconds: number;
  transcript: string;
}

export interface LibrarySnapshot {
  library: TranscriptRow[];
  libraryTotal: number;
  recoveredDictations: RecoveredDictationRow[];
}

export const LIST_BASE_COLUMNS =
  "id,title,language,duration_seconds,source,status,created_at,speaker_labels,ai_insights_status,ai_insights_language,original_filename";
export const RECORDING_COLUMNS = ["recording_started_at", "recording_ended_at", "recording_time_source"] as const;
export const FULL_BASE_COLUMNS =
  "id,title,transcript,language,duration_seconds,source,status,created_at,speaker_segments,speaker_labels,ai_insights_status,ai_insights,ai_insights_language,ai_insights_language_regenerations,original_filename";
export const ACTIVITY_COLUMNS = ["source_activity", "word_timestamps"] as const;
export const EDITED_COLUMN = "transcript_edited_at";

export const PAGE_SIZE = 100;

const WORKING_STATUSES = new Set(["queued", "uploading", "processing", "transcribing"]);
const WORKING_INSIGHTS = new Set(["pending", "queued", "processing", "generating"]);

/** A row is full when it has the transcript, the segments and the Smart Notes (null counts). */
export function isFullTranscript(row: TranscriptRow): boolean {
  return "transcript" in row && "speaker_segments" in row && "ai_insights" in row;
}

/** The backend still transcribes the row, or still writes its Smart Notes. */
export function isTranscriptWorking(row: Pick<TranscriptRow, "status" | "ai_insights_status">): boolean {
  const status = typeof row.status === "string" ? row.status.toLowerCase() : "";
  const insights = typeof row.ai_insights_status === "string" ? row.ai_insights_status.toLowerCase() : "";
  return WORKING_STATUSES.has(status) || WORKING_INSIGHTS.has(insights);
}

const DESKTOP_MEETING = /^Parlune (?:Windows|Mac|Desktop) meeting\b/i;

/** A meeting recorded by a desktop app of ours (the name its upload job was prepared with). */
export function isDesktopMeetingRow(row: Pick<TranscriptRow, "source" | "original_filename">): boolean {
  return row.source === "recording" && typeof row.original_filename === "string" && DESKTOP_MEETING.test(row.original_filename);
}

/**
 * The union of the lists by id (the first occurrence wins), newest first: by `created_at` and then
 * by `id`, both descending, the order the backend pages in.
 */
export function mergeTranscriptRows(...lists: readonly (readonly TranscriptRow[])[]): TranscriptRow[] {
  const seen = new Set<string>();
  const out: TranscriptRow[] = [];
  for (const list of lists) {
    for (const row of list) {
      if (seen.has(row.id)) continue;
      seen.add(row.id);
      out.push(row);
    }
  }
  return out.sort((a, b) =>
    a.created_at < b.created_at ? 1 : a.created_at > b.created_at ? -1 : a.id < b.id ? 1 : a.id > b.id ? -1 : 0,
  );
}
