// A stored dictation sent again, as a server-side transcription job: the job of its request id is
// created or found, the audio goes up from the page (signed PUT, then the completion call with the
// job token), and the job is checked until its transcript can be read back. The request id changes
// only after a job ended, so repeating a re-submission whose upload broke off reaches the same job.
import { currentSession } from "../backend/client";
import { currentTexts } from "../i18n/locale";
import { errorText } from "../errors/errorText";
import { clickDownloadLink } from "../shared/download";
import {
  callFunction,
  directUpload,
  ENDED_STATUSES,
  jobBackend,
  jobErrorText,
  prepareRequest,
  readJobReconciled,
  readRow,
  recoveryFileName,
  recoveryRequestId,
  type DirectUploadTexts,
  type PrepareTranscriptionAnswer,
  type PrepareTranscriptionRequest,
} from "../transcription/jobs";
import { readBackup, updateBackup, type DictationBackup } from "./store";

export const RECOVERY_PREPARE_FAILED = "Could not prepare the recovery upload.";
export const RECOVERY_NOT_READY = "The recovery job is not ready for upload.";
export const RECOVERY_JOB_NOT_FOUND = "Recovery job was not found.";
export const DOWNLOAD_URL_LIFETIME_MS = 1_000;

export const RECOVERY_UPLOAD_TEXTS: DirectUploadTexts = {
  uploadFailed: (status) => `Recovery upload failed (${status}).`,
  submitFailed: (status) => `Recovery submission failed (${status}).`,
};

/** A job that already holds the audio: nothing is uploaded again. */
const HAS_AUDIO: ReadonlySet<string> = new Set(["completed", "processing", "submitted"]);

export type BackupCheck =
  | { state: "waiting" }
  | { state: "failed"; error: string }
  | { state: "completed"; text: string; durationSeconds: number; createdAt: string; transcriptionId?: string };

/** The prepare-transcription body of a backup. */
export function recoveryPrepareRequest(record: DictationBackup): PrepareTranscriptionRequest {
  return prepareRequest({
    requestId: recoveryRequestId(record.id, record.attempt ?? 0),
    desktopOnly: true,
    durationSeconds: record.durationSeconds,
    source: "recording",
    mimeType: record.mimeType,
    originalFilename: recoveryFileName(record.createdAt),
  });
}

/** The record as stored now (attempt and job may have moved on since the caller's list was read). */
async function freshest(record: DictationBackup): Promise<DictationBackup> {
  try {
    return (await readBackup(record.id)) ?? record;
  } catch {
    return record;
  }
}

class ResubmitFailure extends Error {}

/**
 * The recording as stored now, as bytes in memory: a blob read before the record was last written
 * (the update to "uploading" is one) may no longer be readable, and in WebKitGTK a request body made
 * of a stored blob never ends. The caller's copy serves only where no blob comes back.
 */
async function storedAudio(record: DictationBackup): Promise<Blob> {
  const stored = await readBackup(record.id).catch(() => undefined);
  const audio = stored?.audio ?? record.audio;
  return new Blob([await audio.arrayBuffer()], { type: record.mimeType });
}

/**
 * Re-submits the recording; answers the job id. Refused without a change under another account;
 * every later failure leaves the record "failed" with the message, which is also the rejection's.
 */
export async function resubmitBackup(given: DictationBackup): Promise<string> {
  const session = await currentSession(jobBackend()).catch(() => null);
  if (!session || session.user.id !== given.userId) throw new Error(currentTexts.errors.otherAccount);
  const record = await freshest(given);
  await updateBackup(record.id, { status: "uploading", error: undefined });
  try {
    let answer: PrepareTranscriptionAnswer | null;
    try {
      // called once: a second prepare is the user's Retry
      answer = await callFunction<PrepareTranscriptionAnswer | null>("prepare-transcription", recoveryPrepareRequest(record));
    } catch (error) {
      throw new ResubmitFailure(errorText(error) || RECOVERY_PREPARE_FAILED);
    }
    const jobId = answer?.jobId;
    if (!answer || !jobId) throw new ResubmitFailure(RECOVERY_PREPARE_FAILED);
    const status = answer.status ?? "";
    if (HAS_AUDIO.has(status)) {
      await updateBackup(record.id, { status: "queued", jobId });
      return jobId;
    }
    if (ENDED_STATUSES.has(status)) {
      // never upload into a job that ended: count the attempt so the next Retry makes a new job
      const message = currentTexts.errors.recoveryJobFailed;
      await updateBackup(record.id, { status: "failed", error: message, jobId: undefined, attempt: (record.attempt ?? 0) + 1 });
      throw new Error(message);
    }
    if (!answer.uploadUrl || !answer.completionUrl || !answer.completionToken) throw new ResubmitFailure(RECOVERY_NOT_READY);
    try {
      const audio = await storedAudio(given);
      await directUpload(
        {
          uploadUrl: answer.uploadUrl,
          completionUrl: answer.completionUrl,
          completionToken: answer.completionToken,
          jobId,
          mimeType: record.mimeType,
          body: audio,
        },
        RECOVERY_UPLOAD_TEXTS,
      );
    } catch (error) {
      throw new ResubmitFailure(errorText(error, String(error)));
    }
    await updateBackup(record.id, { status: "queued", jobId, error: undefined });
    return jobId;
  } catch (error) {
    // a storage write that failed on the way (the last one included) leaves the record "failed"
    // with its text, never "uploading": the next Retry reaches the same job
    const message = error instanceof ResubmitFailure ? error.message : errorText(error, String(error));
    await updateBackup(record.id, { status: "failed", error: message }).catch(() => undefined);
    throw new Error(message);
  }
}

interface RecoveryResultRow {
  transcript?: unknown;
  duration_seconds?: unknown;
  created_at?: unknown;
}

/** A job that ended without a text: the record is "failed" with `error` and one more attempt, so the next Retry makes a new job. */
async function jobEnded(given: DictationBackup, error: string): Promise<BackupCheck> {
  const record = await freshest(given);
  await updateBackup(record.id, { status: "failed", error, jobId: undefined, attempt: (record.attempt ?? 0) + 1 });
  return { state: "failed", error };
}

/** The state of a re-submitted record's job; a job that ended marks the record "failed" with one more attempt. */
export async function checkBackupJob(given: DictationBackup): Promise<BackupCheck> {
  if (!given.jobId) return { state: "waiting" };
  const jobId = given.jobId;
  const row = await readJobReconciled(jobId, RECOVERY_JOB_NOT_FOUND);
  if (ENDED_STATUSES.has(row.status)) return jobEnded(given, jobErrorText(row, currentTexts.errors.recoveryJobFailed));
  if (row.status !== "completed") return { state: "waiting" };
  const answer = await readRow<RecoveryResultRow | RecoveryResultRow[]>((client, signal) =>
    client.rpc("get_desktop_recovery_result", { p_job_id: jobId }).abortSignal(signal),
  );
  const result = Array.isArray(answer) ? answer[0] : answer;
  const transcript = result?.transcript;
  if (transcript === undefined || transcript === null || String(transcript).trim() === "") {
    // the job finished without text: nothing more will come of it, so the record keeps its audio
    // and offers Retry again, which makes a new job
    return jobEnded(given, currentTexts.errors.noSpeechRecognized);
  }
  const duration = Number(result?.duration_seconds);
  const createdAt = result?.created_at;
  return {
    state: "completed",
    text: String(transcript),
    durationSeconds: Number.isFinite(duration) && duration !== 0 ? duration : given.durationSeconds,
    createdAt: createdAt === undefined || createdAt === null || createdAt === "" ? given.createdAt : String(createdAt),
    ...(row.transcription_id ? { transcriptionId: row.transcription_id } : {}),
  };
}

/** Saves the recording as "Parlune recovery {createdAt}.webm" through a temporary object URL. */
export function downloadBackupAudio(record: DictationBackup, doc: Document = document): void {
  const url = URL.createObjectURL(record.audio);
  try {
    clickDownloadLink(url, recoveryFileName(record.createdAt), doc);
  } finally {
    setTimeout(() => URL.revokeObjectURL(url), DOWNLOAD_URL_LIFETIME_MS);
  }
}
