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

/** All records of the user, newest first by their `createdAt` texts. */
export async function listBackups(userId: string, store: LocalObjectStore = backupStore()): Promise<DictationBackup[]> {
  const all = await store.runRequest<DictationBackup[]>("readonly", (s) => s.getAll());
  return all
    .filter((record) => record.userId === userId)
    .sort((a, b) => (a.createdAt < b.createdAt ? 1 : a.createdAt > b.createdAt ? -1 : 0));
}

export async function readBackup(id: string, store: LocalObjectStore = backupStore()): Promise<DictationBackup | undefined> {
  return store.runRequest<DictationBackup | undefined>("readonly", (s) => s.get(id));
}

export async function deleteBackup(id: string, store: LocalObjectStore = backupStore()): Promise<void> {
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
