// The dictation backups: the whole recording of every dictation of a signed-in user, kept in the web
// view's IndexedDB until its text is in the local history, or the user deletes it. A record left by
// a failure carries the reason; one re-submitted as a transcription job carries the job.
import { createLocalObjectStore, type LocalObjectStore } from "../history/localObjectStore";

export type DictationBackupStatus = "pending" | "failed" | "uploading" | "queued";

export interface DictationBackup {
  id: string;
  userId: string;
  /** ISO 8601 time of the dictation's start. */
  createdAt: string;
  durationSeconds: number;
  /** Without parameters, as a rule "audio/webm". */
  mimeType: string;
  audio: Blob;
  status: DictationBackupStatus;
  /** The last failure, a sentence for the user. */
  error?: string;
  /** The transcription job of the running re-submission. */
  jobId?: string;
  /** How many re-submission jobs have failed (0 when absent). */
  attempt?: number;
}

/** Fields to replace; a field given as `undefined` is removed from the record. */
export type DictationBackupChanges = { [K in Exclude<keyof DictationBackup, "id">]?: DictationBackup[K] | undefined };

export const BACKUP_STORE_CONFIG = {
  databaseName: "parlune-desktop",
  storeName: "dictation-backups",
  version: 1,
  openError: "Could not open local recovery storage.",
  requestError: "Local recovery storage failed.",
  abortError: "Local recovery storage was interrupted.",
} as const;

let pageStore: LocalObjectStore | undefined;

function backupStore(): LocalObjectStore {
  pageStore ??= createLocalObjectStore(BACKUP_STORE_CONFIG);
  return pageStore;
}

/** Tests give the backups a store of their own (undefined: the page's again). */
export function setBackupStore(store: LocalObjectStore | undefined): void {
  pageStore = store;
}

/** Writes the record whole (insert or replace). */
export async function saveBackup(record: DictationBackup, store: LocalObjectStore = backupStore()): Promise<void> {
  await store.runRequest("readwrite", (s) => s.put(record));
}

/** A stored record of the user that holds no usable recording (its audio is not a blob, or its key
 *  is not a text): it can only be deleted. */
export interface UnreadableBackup {
  key: IDBValidKey;
  /** The record's time when it has one as text, else "". */
  createdAt: string;
}

export interface BackupListing {
  records: DictationBackup[];
  unreadable: UnreadableBackup[];
}

const STATUSES: readonly DictationBackupStatus[] = ["pending", "failed", "uploading", "queued"];

/** A blob of this page, or one an engine's store gave back from another realm. */
function isBlob(value: unknown): value is Blob {
  return value instanceof Blob || Object.prototype.toString.call(value) === "[object Blob]";
}

const text = (value: unknown): string | undefined => (typeof value === "string" ? value : undefined);

/**
 * One stored value as a backup of `userId` (of any user when not given), or null when it is not
 * that user's. A record whose recording can be used is read with what it holds, each field of the
 * wrong kind read as its default (an unknown status as "failed", so that it offers Retry); one
 * without it is unreadable.
 */
export function readStoredBackup(value: unknown, userId?: string): DictationBackup | UnreadableBackup | null {
  if (typeof value !== "object" || value === null) return null;
  const v = value as Record<string, unknown>;
  if (typeof v.userId !== "string" || (userId !== undefined && v.userId !== userId)) return null;
  const createdAt = text(v.createdAt) ?? "";
  if (typeof v.id !== "string" || v.id === "" || !isBlob(v.audio)) {
    const key = v.id as IDBValidKey;
    return { key, createdAt };
  }
  const jobId = text(v.jobId);
  let status = STATUSES.includes(v.status as DictationBackupStatus) ? (v.status as DictationBackupStatus) : "failed";
  // a record queued without its job can never complete: it is offered again
  if (status === "queued" && !jobId) status = "failed";
  const duration = typeof v.durationSeconds === "number" ? v.durationSeconds : NaN;
  const attempt = typeof v.attempt === "number" ? v.attempt : NaN;
  const error = text(v.error);
  return {
    id: v.id,
    userId: v.userId,
    createdAt,
    durationSeconds: Number.isFinite(duration) && duration > 0 ? duration : 0.1,
    mimeType: text(v.mimeType) || "audio/webm",
    audio: v.audio,
    status,
    ...(error ? { error } : {}),
    ...(jobId ? { jobId } : {}),
    ...(Number.isFinite(attempt) && attempt > 0 ? { attempt } : {}),
  };
}

const newestFirst = (a: { createdAt: string }, b: { createdAt: string }) => (a.createdAt < b.createdAt ? 1 : a.createdAt > b.createdAt ? -1 : 0);

/** Every stored record of the user, newest first by their `createdAt` texts: the backups, and apart
 *  from them the records that hold no usable recording. */
export async function listStoredBackups(userId: string, store: LocalObjectStore = backupStore()): Promise<BackupListing> {
  const all = await store.runRequest<unknown[]>("readonly", (s) => s.getAll());
  const listing: BackupListing = { records: [], unreadable: [] };
  for (const value of all) {
    const read = readStoredBackup(value, userId);
    if (!read) continue;
    if ("key" in read) listing.unreadable.push(read);
    else listing.records.push(read);
  }
  listing.records.sort(newestFirst);
  listing.unreadable.sort(newestFirst);
  return listing;
}

/** The user's backups, newest first by their `createdAt` texts. */
export async function listBackups(userId: string, store: LocalObjectStore = backupStore()): Promise<DictationBackup[]> {
  return (await listStoredBackups(userId, store)).records;
}

/** The stored backup `id` as `readStoredBackup` reads it; undefined when missing or unreadable. */
export async function readBackup(id: string, store: LocalObjectStore = backupStore()): Promise<DictationBackup | undefined> {
  const read = readStoredBackup(await store.runRequest<unknown>("readonly", (s) => s.get(id)));
  return read && !("key" in read) ? read : undefined;
}

export async function deleteBackup(id: IDBValidKey, store: LocalObjectStore = backupStore()): Promise<void> {
  await store.runRequest("readwrite", (s) => s.delete(id));
}

const updates = new Map<string, Promise<unknown>>();

/** A blob as bytes in memory, so that a record written again does not point at its old version's file. */
async function detached(audio: unknown): Promise<unknown> {
  if (!(audio instanceof Blob)) return audio;
  return new Blob([await audio.arrayBuffer()], { type: audio.type });
}

/**
 * Replaces the given fields of the stored record (removing those given as undefined); a missing
 * record stays missing. The audio is written again from its bytes: WebKitGTK keeps a stored blob in
 * a file of the record's version, and a record put back with the blob it was read with loses that
 * file once the old version goes. Updates of one record run one after the other, so two of them
 * never undo each other.
 */
export function updateBackup(id: string, changes: DictationBackupChanges, store: LocalObjectStore = backupStore()): Promise<void> {
  const run = async () => {
    const record = await store.runRequest<DictationBackup | undefined>("readonly", (s) => s.get(id));
    if (!record) return;
    const next: Record<string, unknown> = { ...record, audio: await detached(record.audio) };
    for (const [key, value] of Object.entries(changes)) {
      if (value === undefined) delete next[key];
      else next[key] = value;
    }
    next.id = record.id;
    await store.runRequest("readwrite", (s) => s.put(next));
  };
  const before = updates.get(id) ?? Promise.resolve();
  const done = before.then(run, run);
  const tail = done.catch(() => undefined);
  updates.set(id, tail);
  void tail.then(() => {
    if (updates.get(id) === tail) updates.delete(id);
  });
  return done;
}

/** The store as the dictation session writes and marks its backup. */
export interface SessionBackupStore {
  save(backup: DictationBackup): Promise<void>;
  markFailed(id: string, message: string): Promise<void>;
  remove(id: string): Promise<void>;
}

export function sessionBackupStore(store?: () => LocalObjectStore): SessionBackupStore {
  const pick = () => (store ? store() : backupStore());
  return {
    save: (backup) => saveBackup(backup, pick()),
    markFailed: (id, message) => updateBackup(id, { status: "failed", error: message }, pick()),
    remove: (id) => deleteBackup(id, pick()),
  };
}
