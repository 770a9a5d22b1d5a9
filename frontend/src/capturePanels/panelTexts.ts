// What the capture view's panels say about one record: the status line of a meeting recording,
// its recording details, and the state of a failed dictation kept on this computer.
import { formatDuration } from "../format/duration";
import { fallbackGeneric, translateErrorMessage } from "../errors/translate";
import type { UiTextTable } from "../i18n/locale";
import type { MeetingRecoveryEntry } from "../meetings/recoveryEntries";
import type { DictationBackup } from "../backups/store";

/** The program's warning that the computer's audio track was empty or silent. */
const COMPUTER_AUDIO_SILENT = /computer-audio track(?: contained no audio frames| appears silent)/i;

/** The entry's state after its duration, for example "4:05 · Uploading audio…". */
export function meetingStatusLine(entry: Pick<MeetingRecoveryEntry, "status" | "durationSeconds" | "uploadPath" | "error">, t: UiTextTable): string {
  const m = t.meetingRecovery;
  let state: string;
  if (entry.status === "queued") state = m.creating;
  else if (entry.status === "uploading") state = entry.uploadPath ? m.uploadingAudio : m.preparingAudio;
  else state = entry.error ? translateErrorMessage(entry.error, t, fallbackGeneric) : m.saved;
  return `${formatDuration(entry.durationSeconds)} · ${state}`;
}

/** Every warning of the recording in the current language, joined by spaces. */
export function recordingDetails(warnings: readonly string[], t: UiTextTable): string {
  return warnings
    .map((warning) => (COMPUTER_AUDIO_SILENT.test(warning) ? t.meetingRecovery.micOnly : translateErrorMessage(warning, t)))
    .join(" ");
}

/** Whether the entry's upload or transcription runs, so the row shows a spinner and keeps its audio. */
export function meetingEntryWorking(entry: Pick<MeetingRecoveryEntry, "status">): boolean {
  return entry.status === "uploading" || entry.status === "queued";
}

/** The state of a failed dictation kept on this computer; `retrying` while this panel re-submits it. */
export function backupStateText(backup: Pick<DictationBackup, "status" | "error">, retrying: boolean, t: UiTextTable): string {
  const r = t.recovery;
  if (backup.status === "queued") return r.queued;
  if (retrying) return r.uploading;
  return backup.error ? translateErrorMessage(backup.error, t, fallbackGeneric) : r.readyToRetry;
}
