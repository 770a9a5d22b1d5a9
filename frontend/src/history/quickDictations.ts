// The local dictation history: every dictation that produced text, per signed-in user, in the web
// view's IndexedDB. Deleting an entry first queues its id for removal of the cloud copy (drained by
// history sync), so a deletion is never forgotten by the cloud side.
import { currentTexts } from "../i18n/locale";
import { createLocalObjectStore, type LocalObjectStore } from "./localObjectStore";
import { PAGE_EVENTS } from "../shared/events";
import { pageStorage } from "../shared/storage";

export interface QuickDictation {
  id: string;
  userId: string;
  text: string;
  createdAt: string;
  durationSeconds: number;
  editedAt?: string;
  /** The server's transcription the text came from, for a dictation backup re-submitted from this
   *  computer: the library lists that transcription once, as this entry. */
  recoveredFrom?: string;
}

export const CLOUD_DELETES_KEY_PREFIX = "parlune.quickDictationDeletes.v1.";
export const HISTORY_STORE_CONFIG = {
  databaseName: "parlune-desktop-dictations",
  storeName: "history",
  version: 1,
  openError: "Could not open local dictation history.",
  requestError: "Local dictation history failed.",
  abortError: "Local dictation history was interrupted.",
} as const;
export const ENTRY_GONE = "This dictation is no longer saved on this computer.";
export const DELETE_QUEUE_UNREADABLE = "Could not read pending cloud deletions.";

export interface HistoryEnvironment {
  store: LocalObjectStore;
  storage(): Storage | undefined;
  target: EventTarget;
}

let pageEnvironment: HistoryEnvironment | undefined;

function environment(): HistoryEnvironment {
  pageEnvironment ??= { store: createLocalObjectStore(HISTORY_STORE_CONFIG), storage: pageStorage, target: window };
  return pageEnvironment;
}

/** Tests give the history a fresh store and event target. */
export function setHistoryEnvironment(next: HistoryEnvironment | undefined): void {
  pageEnvironment = next;
}

function changed(env: HistoryEnvironment, userId: string): void {
  env.target.dispatchEvent(new CustomEvent(PAGE_EVENTS.quickDictationsChanged, { detail: { userId } }));
}

export async function listQuickDictations(userId: string, env: HistoryEnvironment = environment()): Promise<QuickDictation[]> {
  const all = await env.store.runRequest<QuickDictation[]>("readonly", (store) => store.getAll());
  return all
    .filter((entry) => entry.userId === userId)
    .sort((a, b) => (a.createdAt < b.createdAt ? 1 : a.createdAt > b.createdAt ? -1 : 0));
}

export async function saveQuickDictation(entry: QuickDictation, env: HistoryEnvironment = environment()): Promise<void> {
  await env.store.runRequest("readwrite", (store) => store.put(entry));
  changed(env, entry.userId);
}

function readEntry(id: string, env: HistoryEnvironment): Promise<QuickDictation | undefined> {
  return env.store.runRequest<QuickDictation | undefined>("readonly", (store) => store.get(id));
}

export async function editQuickDictation(
  id: string,
  text: string,
  at: Date = new Date(),
  env: HistoryEnvironment = environment(),
): Promise<QuickDictation> {
  const trimmed = text.trim();
  if (trimmed === "") throw new Error(currentTexts.errors.transcriptRequired);
  const entry = await readEntry(id, env);
  if (!entry) throw new Error(ENTRY_GONE);
  const edited: QuickDictation = { ...entry, text: trimmed, editedAt: at.toISOString() };
  await saveQuickDictation(edited, env);
  return edited;
}

function deleteQueueKey(userId: string): string {
  return `${CLOUD_DELETES_KEY_PREFIX}${userId}`;
}

/** The ids waiting for removal of their cloud copy, oldest first. */
export function readCloudDeletes(userId: string, storage: Storage | undefined = pageStorage()): string[] {
  let raw: string | null;
  let parsed: unknown;
  try {
    raw = storage ? storage.getItem(deleteQueueKey(userId)) : null;
    parsed = JSON.parse(raw ?? "[]");
  } catch {
    throw new Error(DELETE_QUEUE_UNREADABLE);
  }
  if (!Array.isArray(parsed) || !parsed.every((id) => typeof id === "string")) throw new Error(DELETE_QUEUE_UNREADABLE);
  return parsed;
}

export function writeCloudDeletes(userId: string, ids: readonly string[], storage: Storage | undefined = pageStorage()): void {
  if (!storage) throw new Error(DELETE_QUEUE_UNREADABLE);
  storage.setItem(deleteQueueKey(userId), JSON.stringify(ids));
}

export async function deleteQuickDictation(id: string, env: HistoryEnvironment = environment()): Promise<void> {
  const entry = await readEntry(id, env);
  const storage = env.storage();
  if (entry) {
    const queue = readCloudDeletes(entry.userId, storage);
    if (!queue.includes(id)) writeCloudDeletes(entry.userId, [...queue, id], storage);
  }
  try {
    await env.store.runRequest("readwrite", (store) => store.delete(id));
  } catch (error) {
    if (entry) {
      try {
        const still = await readEntry(id, env);
        if (still && still.userId === entry.userId) {
          writeCloudDeletes(entry.userId, readCloudDeletes(entry.userId, storage).filter((queued) => queued !== id), storage);
        }
      } catch {
        // the original failure is what the caller hears about
      }
    }
    throw error;
  }
  if (entry) changed(env, entry.userId);
}
