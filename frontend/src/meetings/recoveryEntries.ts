// The main window's record of every meeting recording that has no finished transcript yet: one
// entry per recording in local storage, from the moment the program hands over the mixed file until
// the transcript exists or the user deletes it. Also the check of the source-activity format that
// the upload request reuses.
import { deleteMeetingAudio, type MeetingCaptureResult, type RecoveredMeeting } from "../platform/bridge";
import { pageStorage } from "../shared/storage";

export type { MeetingCaptureResult, RecoveredMeeting };

export const MEETING_RECOVERY_KEY = "parlune.desktop.meeting-recovery.v1";

export type MeetingEntryStatus = "ready" | "uploading" | "queued" | "failed";

export interface SourceActivityRecord {
  version: 1;
  windowMs: 500;
  bins: string;
}

export interface MeetingRecoveryEntry {
  id: string;
  userId: string;
  createdAt: string;
  recordingStartedAt?: string;
  recordingEndedAt?: string;
  recordingTimeSource?: string;
  sourceActivity?: SourceActivityRecord;
  durationSeconds: number;
  bytes: number;
  mimeType: string;
  path: string;
  status: MeetingEntryStatus;
  microphoneName: string;
  systemAudioName: string;
  warnings: string[];
  uploadPath?: string;
  uploadBytes?: number;
  uploadMimeType?: string;
  jobId?: string;
  attempt?: number;
  error?: string;
  errorCode?: string;
}

/** Fields that a patch may set, or clear with `undefined`. */
export type MeetingEntryPatch = { [K in keyof Omit<MeetingRecoveryEntry, "id">]?: MeetingRecoveryEntry[K] | undefined };

const MAX_BINS = 172_800;
const BIN_LETTERS = /^[0msb]+$/;
const EARLIEST_TIME = Date.UTC(2000, 0, 1);
const LATEST_TIME = Date.UTC(2100, 0, 1);

function isText(value: unknown): value is string {
  return typeof value === "string";
}

/** The stored list, with every element that lacks a text id, userId, path or createdAt dropped. */
export function readMeetingEntries(): MeetingRecoveryEntry[] {
  let raw: string | null | undefined;
  try {
    raw = pageStorage()?.getItem(MEETING_RECOVERY_KEY);
  } catch {
    return [];
  }
  if (!raw) return [];
  let parsed: unknown;
  try {
    parsed = JSON.parse(raw);
  } catch {
    return [];
  }
  if (!Array.isArray(parsed)) return [];
  return parsed.filter(
    (item): item is MeetingRecoveryEntry =>
      typeof item === "object" && item !== null && isText(item.id) && isText(item.userId) && isText(item.path) && isText(item.createdAt),
  );
}

/** Writes the whole list; a storage that refuses (a full quota) raises to the caller. */
export function writeMeetingEntries(entries: readonly MeetingRecoveryEntry[]): void {
  const store = pageStorage();
  if (!store) throw new Error("Local storage is not available.");
  store.setItem(MEETING_RECOVERY_KEY, JSON.stringify(entries));
}

/** One user's entries, newest first by their creation time. */
export function listMeetingEntries(userId: string): MeetingRecoveryEntry[] {
  return readMeetingEntries()
    .filter((entry) => entry.userId === userId)
    .sort((a, b) => (a.createdAt < b.createdAt ? 1 : a.createdAt > b.createdAt ? -1 : 0));
}

export function findMeetingEntry(id: string): MeetingRecoveryEntry | undefined {
  return readMeetingEntries().find((entry) => entry.id === id);
}

/** Puts the entry first, replacing any stored entry with the same id. */
export function saveMeetingEntry(entry: MeetingRecoveryEntry): void {
  writeMeetingEntries([entry, ...readMeetingEntries().filter((other) => other.id !== entry.id)]);
}

/** Merges fields into the stored entry (a field given as undefined is removed); the id never changes. */
export function patchMeetingEntry(id: string, fields: MeetingEntryPatch): MeetingRecoveryEntry | undefined {
  const entries = readMeetingEntries();
  const index = entries.findIndex((entry) => entry.id === id);
  if (index < 0) return undefined;
  const merged: Record<string, unknown> = { ...entries[index] };
  for (const [key, value] of Object.entries(fields)) {
    if (key === "id") continue;
    if (value === undefined) delete merged[key];
    else merged[key] = value;
  }
  const entry = merged as unknown as MeetingRecoveryEntry;
  entries[index] = entry;
  writeMeetingEntries(entries);
  return entry;
}

/** Removes the entry; with deleteAudio its local files go first, and a failure there keeps the entry. */
export async function removeMeetingEntry(entry: MeetingRecoveryEntry, deleteAudio = true): Promise<void> {
  if (deleteAudio) await deleteMeetingAudio(entry.path);
  writeMeetingEntries(readMeetingEntries().filter((other) => other.id !== entry.id));
}

/** Entries of the user left "uploading" by an earlier window become "ready" unless their upload still runs here. */
export function resetInterruptedUploads(userId: string, isUploading: (id: string) => boolean): void {
  const entries = readMeetingEntries();
  let changed = false;
  const next = entries.map((entry) => {
    if (entry.userId !== userId || entry.status !== "uploading" || isUploading(entry.id)) return entry;
    changed = true;
    const { error: _error, ...rest } = entry;
    return { ...rest, status: "ready" as const };
  });
  if (changed) writeMeetingEntries(next);
}

/** A fresh copy of a valid source-activity record for a recording of this length, or undefined. */
export function validateSourceActivity(value: unknown, durationSeconds: number): SourceActivityRecord | undefined {
  if (!Number.isFinite(durationSeconds) || durationSeconds <= 0) return undefined;
  if (typeof value !== "object" || value === null) return undefined;
  const { version, windowMs, bins } = value as Record<string, unknown>;
  if (version !== 1 || windowMs !== 500 || typeof bins !== "string") return undefined;
  if (bins.length < 1 || bins.length > MAX_BINS || !BIN_LETTERS.test(bins)) return undefined;
  if (Math.abs(bins.length - Math.ceil(2 * durationSeconds)) > 2) return undefined;
  return { version: 1, windowMs: 500, bins };
}

function validTime(value: unknown): value is number {
  return typeof value === "number" && Number.isFinite(value) && value >= EARLIEST_TIME && value < LATEST_TIME;
}

interface RecordingTimes {
  recordingStartedAt?: string;
  recordingEndedAt?: string;
  recordingTimeSource?: string;
}

function recordingTimes(capture: MeetingCaptureResult, recordingStartedAt?: string): RecordingTimes & { started: boolean } {
  const given = recordingStartedAt === undefined ? NaN : Date.parse(recordingStartedAt);
  const start = validTime(capture.recordingStartedAtEpochMs) ? capture.recordingStartedAtEpochMs : Number.isFinite(given) ? given : undefined;
  const times: RecordingTimes & { started: boolean } = { started: start !== undefined };
  if (start !== undefined) {
    const end = validTime(capture.recordingEndedAtEpochMs) ? capture.recordingEndedAtEpochMs : start + capture.durationSeconds * 1000;
    times.recordingStartedAt = new Date(start).toISOString();
    if (validTime(end) && end > start) times.recordingEndedAt = new Date(end).toISOString();
  }
  const source = isText(capture.recordingTimeSource) && (capture.recordingTimeSource as string) !== "" ? capture.recordingTimeSource : start !== undefined ? "capture" : undefined;
  if (source !== undefined) times.recordingTimeSource = source;
  return times;
}

/** A new "ready" entry for a finished or recovered recording. */
export function entryFromCapture(
  userId: string,
  capture: MeetingCaptureResult,
  microphoneName: string,
  systemAudioName: string,
  recordingStartedAt?: string,
  createdAt?: string,
): MeetingRecoveryEntry {
  const { started: _started, ...times } = recordingTimes(capture, recordingStartedAt);
  const activity = validateSourceActivity(capture.sourceActivity, capture.durationSeconds);
  return {
    id: String(capture.id),
    userId,
    createdAt: createdAt ?? new Date().toISOString(),
    ...times,
    ...(activity ? { sourceActivity: activity } : {}),
    durationSeconds: capture.durationSeconds,
    bytes: capture.bytes,
    mimeType: capture.mimeType,
    path: capture.path,
    status: "ready",
    microphoneName: microphoneName ?? "",
    systemAudioName: systemAudioName ?? "",
    warnings: Array.isArray(capture.warnings) ? capture.warnings.filter(isText) : [],
  };
}

/** A stored entry brought up to date with what a recovery found for the same meeting. */
export function mergeRecoveredCapture(entry: MeetingRecoveryEntry, capture: MeetingCaptureResult): MeetingRecoveryEntry {
  if (String(capture.id) !== entry.id) return entry;
  let merged = entry;
  if (!validateSourceActivity(entry.sourceActivity, entry.durationSeconds)) {
    const activity = validateSourceActivity(capture.sourceActivity, capture.durationSeconds);
    if (activity) merged = { ...merged, sourceActivity: activity };
  }
  if (entry.recordingStartedAt !== undefined && Number.isFinite(Date.parse(entry.recordingStartedAt))) return merged;
  const { started, ...times } = recordingTimes(capture);
  if (!started) return merged;
  const { recordingStartedAt: _s, recordingEndedAt: _e, recordingTimeSource: _t, ...rest } = merged;
  return { ...rest, ...times };
}
