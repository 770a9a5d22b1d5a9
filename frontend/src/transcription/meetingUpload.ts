// The meeting side of the job protocol: one upload per stored recording at a time (the program
// prepares and sends the file, then calls the completion itself), the mapping of its failures to
// the user's texts, and the job check that finishes a meeting once its transcript exists.
import { currentSession } from "../backend/client";
import { currentTexts, formatText } from "../i18n/locale";
import { prepareMeetingUpload, uploadMeetingAudio } from "../platform/bridge";
import { retainMeetingForPlayback } from "../localAudio/retention";
import {
  findMeetingEntry,
  patchMeetingEntry,
  removeMeetingEntry,
  validateSourceActivity,
  type MeetingEntryPatch,
  type MeetingRecoveryEntry,
} from "../meetings/recoveryEntries";
import {
  ENDED_STATUSES,
  FunctionCallError,
  invokeWithNetworkRetry,
  jobBackend,
  jobErrorText,
  meetingFileName,
  meetingRequestId,
  MeetingUploadError,
  prepareRequest,
  readJobReconciled,
  readRow,
  type JobCheck,
  type PrepareTranscriptionAnswer,
  type PrepareTranscriptionRequest,
} from "./jobs";
import { errorText } from "../errors/errorText";

const QUEUED_ANSWERS: ReadonlySet<string> = new Set(["completed", "processing", "submitted", "submitting"]);
const RECORDING_TIME_COLUMNS = ["recording_started_at", "recording_ended_at", "recording_time_source"];
const MISSING_COLUMN_CODES: ReadonlySet<string> = new Set(["42703", "PGRST204"]);

const inFlight = new Map<string, Promise<string>>();

export function isMeetingUploadInFlight(id: string): boolean {
  return inFlight.has(id);
}

/** Maps any failure of a meeting upload to the text and code the user sees. */
export function toMeetingUploadError(error: unknown): MeetingUploadError {
  if (error instanceof MeetingUploadError) return error;
  const text = errorText(error, String(error ?? ""));
  const status = error instanceof FunctionCallError ? error.status : null;
  const code = error instanceof FunctionCallError ? error.code : undefined;
  const saved = currentTexts.errors.meetingSaved;
  if (code === "unauthorized" || status === 401) {
    return new MeetingUploadError(formatText(currentTexts.errors.meetingSignIn, { saved }), "unauthorized");
  }
  if (/non-2xx|failed to send a request/i.test(text) || (error instanceof FunctionCallError && error.network)) {
    return new MeetingUploadError(formatText(currentTexts.errors.meetingStartFailed, { saved }), code);
  }
  return new MeetingUploadError(text, code);
}

/** The prepare-transcription body of a meeting and its prepared upload file. */
export function meetingPrepareRequest(
  entry: MeetingRecoveryEntry,
  prepared: { mimeType: string; extension: string },
): PrepareTranscriptionRequest {
  return prepareRequest({
    requestId: meetingRequestId(entry),
    desktopOnly: false,
    durationSeconds: entry.durationSeconds,
    source: "recording",
    mimeType: prepared.mimeType,
    originalFilename: meetingFileName(entry, prepared.extension),
    recordingStartedAt: entry.recordingStartedAt,
    recordingEndedAt: entry.recordingEndedAt,
    recordingTimeSource: entry.recordingTimeSource,
    sourceActivity: validateSourceActivity(entry.sourceActivity, Math.max(0.1, entry.durationSeconds)),
  });
}

async function runMeetingUpload(entry: MeetingRecoveryEntry, onChange: () => void): Promise<string> {
  const session = await currentSession(jobBackend());
  if (session?.user.id !== entry.userId) throw new MeetingUploadError(currentTexts.errors.meetingOtherAccount);
  const patch = (fields: MeetingEntryPatch) => {
    patchMeetingEntry(entry.id, fields);
    onChange();
  };
  patch({ status: "uploading", error: undefined, errorCode: undefined });
  let jobId = entry.jobId;
  try {
    const prepared = await prepareMeetingUpload(entry.path);
    patch({ uploadPath: prepared.path, uploadBytes: prepared.bytes, uploadMimeType: prepared.mimeType });
    let answer: PrepareTranscriptionAnswer | null;
    try {
      answer = await invokeWithNetworkRetry<PrepareTranscriptionAnswer | null>("prepare-transcription", meetingPrepareRequest(entry, prepared));
    } catch (error) {
      throw toMeetingUploadError(error);
    }
    if (!answer?.jobId) throw new MeetingUploadError(currentTexts.errors.meetingPrepareFailed);
    const status = answer.status ?? "";
    if (ENDED_STATUSES.has(status)) {
      jobId = undefined;
      patch({ jobId: undefined, attempt: (entry.attempt ?? 0) + 1 });
      throw new MeetingUploadError(currentTexts.errors.meetingAttemptEnded, "job_failed");
    }
    jobId = answer.jobId;
    patch({ status: "uploading", jobId, error: undefined });
    if (QUEUED_ANSWERS.has(status)) {
      patch({ status: "queued", jobId, error: undefined });
      return jobId;
    }
    if (!answer.uploadUrl || !answer.completionUrl || !answer.completionToken) {
      throw new MeetingUploadError(currentTexts.errors.meetingUploadNotReady);
    }
    await uploadMeetingAudio({
      path: prepared.path,
      uploadUrl: answer.uploadUrl,
      completionUrl: answer.completionUrl,
      completionToken: answer.completionToken,
      jobId,
      mimeType: prepared.mimeType,
      ...(answer.uploadToken !== undefined ? { uploadToken: answer.uploadToken } : {}),
      ...(answer.storagePath !== undefined ? { storagePath: answer.storagePath } : {}),
    });
    patch({ status: "queued", jobId, error: undefined });
    return jobId;
  } catch (error) {
    const failure = toMeetingUploadError(error);
    patch({ status: "failed", jobId, error: failure.message, errorCode: failure.code });
    throw failure;
  }
}

/** Uploads a stored meeting; a second call for the same entry while one runs gets the running one. */
export function uploadMeeting(entry: MeetingRecoveryEntry, onChange: () => void = () => {}): Promise<string> {
  const running = inFlight.get(entry.id);
  if (running) return running;
  const upload = runMeetingUpload(findMeetingEntry(entry.id) ?? entry, onChange).finally(() => inFlight.delete(entry.id));
  inFlight.set(entry.id, upload);
  return upload;
}

function namesRecordingColumn(error: { code?: string; message?: string; details?: string; hint?: string }): boolean {
  if (!MISSING_COLUMN_CODES.has(error.code ?? "")) return false;
  const text = `${error.message ?? ""} ${error.details ?? ""} ${error.hint ?? ""}`;
  return RECORDING_TIME_COLUMNS.some((column) => text.includes(column));
}

/** Writes the recording span to the transcript unless it already has one; a server without those columns skips it. */
async function saveRecordingTime(entry: MeetingRecoveryEntry, transcriptionId: string): Promise<void> {
  if (!entry.recordingStartedAt || !entry.recordingEndedAt) return;
  const timer = new AbortController();
  const stop = setTimeout(() => timer.abort(), 30_000);
  let error: { code?: string; message?: string; details?: string; hint?: string } | null;
  try {
    ({ error } = await jobBackend()
      .from("transcriptions")
      .update({
        recording_started_at: entry.recordingStartedAt,
        recording_ended_at: entry.recordingEndedAt,
        recording_time_source: entry.recordingTimeSource ?? "capture",
      })
      .eq("id", transcriptionId)
      .eq("user_id", entry.userId)
      .is("recording_started_at", null)
      .abortSignal(timer.signal));
  } catch {
    error = { message: "aborted" };
  } finally {
    clearTimeout(stop);
  }
  if (error && !namesRecordingColumn(error)) throw new Error(currentTexts.errors.meetingTimeNotSaved);
}

/** Follows a meeting's job; a completed one keeps its audio when allowed and leaves the list. */
export async function checkMeetingJob(given: MeetingRecoveryEntry): Promise<JobCheck> {
  if (inFlight.has(given.id)) return { state: "waiting" };
  let entry = findMeetingEntry(given.id) ?? given;
  if (!entry.jobId) {
    const requestId = meetingRequestId(entry);
    const row = await readRow<{ id: string; status: string }>((c, signal) =>
      c.from("transcription_jobs").select("id, status").eq("request_id", requestId).abortSignal(signal).maybeSingle(),
    );
    if (!row) return { state: "waiting" };
    entry = patchMeetingEntry(entry.id, {
      jobId: row.id,
      ...(row.status === "processing" || row.status === "completed" ? { status: "queued" as const } : {}),
    }) ?? { ...entry, jobId: row.id };
  }
  const jobId = entry.jobId as string;
  const row = await readJobReconciled(jobId, "Meeting job was not found.");
  if (ENDED_STATUSES.has(row.status)) {
    const error = jobErrorText(row, currentTexts.errors.meetingJobFailed);
    patchMeetingEntry(entry.id, { status: "failed", error, jobId: undefined, attempt: (entry.attempt ?? 0) + 1 });
    return { state: "failed", error };
  }
  if (row.status !== "completed" || !row.transcription_id) return { state: "waiting" };
  const transcriptionId = row.transcription_id;
  await saveRecordingTime(entry, transcriptionId);
  await retainMeetingForPlayback({ path: entry.path, transcriptionId, userId: entry.userId });
  await removeMeetingEntry(entry, true);
  return { state: "completed", transcriptionId };
}
