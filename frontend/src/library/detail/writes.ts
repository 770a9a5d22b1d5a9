// The details dialog's and the text editor's writes to one row of `transcriptions`: title, speaker
// names, recording time, the Smart Notes language and the corrected text. Every update is limited
// to the signed-in user's row and asks the row's id back: an update that reached no row (the row is
// gone or belongs to someone else) is a failure, never a silent success.
import { backendClient, currentSession, invokeFunction, type BackendClient } from "../../backend/client";
import { currentTexts } from "../../i18n/locale";
import { namesMissingColumn } from "../data/queries";
import { RECORDING_COLUMNS, type TranscriptRow } from "../data/rows";
import { applyEditValue, type MeetingEditValue, type SavedTranscriptFields } from "../edit/editValue";

const EDITED_AT = "transcript_edited_at";

interface WriteError {
  code?: string;
  message?: string;
}

function failure(error: unknown): Error {
  if (error instanceof Error) return error;
  const e = (error ?? {}) as WriteError;
  return Object.assign(new Error(typeof e.message === "string" && e.message !== "" ? e.message : String(error)), error);
}

async function signedInUser(client: BackendClient, message: string): Promise<string> {
  const user = (await currentSession(client))?.user.id;
  if (!user) throw new Error(message);
  return user;
}

type UpdateAnswer = { data: unknown; error: unknown };

function update(client: BackendClient, id: string, user: string, fields: Record<string, unknown>): PromiseLike<UpdateAnswer> {
  return client.from("transcriptions").update(fields).eq("id", id).eq("user_id", user).select("id");
}

/** The update reached exactly the one row; else the "not saved" failure. */
function oneRow(answer: UpdateAnswer): void {
  if (answer.error) throw failure(answer.error);
  const rows = Array.isArray(answer.data) ? answer.data : [];
  if (rows.length !== 1) throw new Error(currentTexts.libraryDetail.notSaved);
}

export async function saveTranscriptTitle(id: string, title: string, client: BackendClient = backendClient()): Promise<void> {
  const trimmed = title.trim();
  if (trimmed === "") throw new Error(currentTexts.errors.titleRequired);
  const user = await signedInUser(client, currentTexts.errors.signInTranscript);
  oneRow(await update(client, id, user, { title: trimmed, title_user_edited: true }));
}

/** The labels trimmed, empty ones dropped. */
export function cleanSpeakerLabels(labels: Readonly<Record<string, string>>): Record<string, string> {
  const out: Record<string, string> = {};
  for (const [speaker, name] of Object.entries(labels)) {
    const trimmed = typeof name === "string" ? name.trim() : "";
    if (trimmed !== "") out[speaker] = trimmed;
  }
  return out;
}

export async function saveSpeakerLabels(
  id: string,
  labels: Readonly<Record<string, string>>,
  client: BackendClient = backendClient(),
): Promise<Record<string, string>> {
  const cleaned = cleanSpeakerLabels(labels);
  const user = await signedInUser(client, currentTexts.errors.signInTranscript);
  oneRow(await update(client, id, user, { speaker_labels: cleaned }));
  return cleaned;
}

const ZONED = /(?:Z|[+-]\d{2}:\d{2})$/;
const DAY_MS = 24 * 3600 * 1000;

/** Start and end as UTC ISO texts when both carry a zone, parse, and lie at most 24 hours apart with the end later. */
export function checkRecordingTime(start: string, end: string): { start: string; end: string } | null {
  if (!ZONED.test(start) || !ZONED.test(end)) return null;
  const a = Date.parse(start);
  const b = Date.parse(end);
  if (!Number.isFinite(a) || !Number.isFinite(b) || b <= a || b - a > DAY_MS) return null;
  return { start: new Date(a).toISOString(), end: new Date(b).toISOString() };
}

export async function saveRecordingTime(id: string, start: string, end: string, client: BackendClient = backendClient()): Promise<void> {
  const span = checkRecordingTime(start, end);
  if (!span) throw new Error(currentTexts.errors.recordingTimeRange);
  const user = await signedInUser(client, currentTexts.errors.signInRecordingTime);
  const answer = await update(client, id, user, {
    recording_started_at: span.start,
    recording_ended_at: span.end,
    recording_time_source: "manual",
  });
  if (answer.error && namesMissingColumn(answer.error, RECORDING_COLUMNS)) throw new Error(currentTexts.errors.recordingTimeUnsupported);
  if (answer.error || !Array.isArray(answer.data) || answer.data.length !== 1) throw new Error(currentTexts.errors.recordingTimeFailed);
}

export const SMART_NOTES_RETRY_FUNCTION = "retry-transcript-insights";

export async function changeSmartNotesLanguage(id: string, code: string, client: BackendClient = backendClient()): Promise<void> {
  await invokeFunction(SMART_NOTES_RETRY_FUNCTION, { body: { transcriptionId: id, targetLanguage: code }, timeoutMs: 30_000 }, client);
}

/** Writes the corrected text; a server without the edit-time column takes the text without it. */
export async function saveTranscriptText(
  row: TranscriptRow,
  value: MeetingEditValue,
  now: Date = new Date(),
  client: BackendClient = backendClient(),
): Promise<SavedTranscriptFields> {
  const applied = applyEditValue(row, value);
  if (applied.transcript === "") throw new Error(currentTexts.errors.transcriptRequired);
  const user = await signedInUser(client, currentTexts.errors.signInTranscript);
  const editedAt = now.toISOString();
  const fields: Record<string, unknown> = { transcript: applied.transcript, [EDITED_AT]: editedAt };
  if (applied.segments !== undefined) fields.speaker_segments = applied.segments;
  let answer = await update(client, row.id, user, fields);
  let savedAt: string | null = editedAt;
  if (answer.error && namesMissingColumn(answer.error, [EDITED_AT])) {
    delete fields[EDITED_AT];
    savedAt = null;
    answer = await update(client, row.id, user, fields);
  }
  oneRow(answer);
  const saved: SavedTranscriptFields = { transcript: applied.transcript, transcript_edited_at: savedAt };
  if (applied.segments !== undefined) saved.speaker_segments = applied.segments;
  return saved;
}
