// History sync: an opt-in copy of the local dictation history to the user's private cloud history
// (table `quick_dictations`). It only uploads: local entries are never read back or changed, and
// removing the cloud copies keeps the local ones. Each run uploads every local entry that is not
// waiting for its cloud deletion, in upserts of 10 keyed by (user_id, id), and drains the deletion
// queue in batches of 50 before and after each upload. The switch and the queue are read again
// before every batch, so turning sync off or deleting an entry during a run counts at once.
import type { BackendClient } from "../backend/client";
import { backendClient, currentSession } from "../backend/client";
import { currentTexts } from "../i18n/locale";
import { PAGE_EVENTS } from "../shared/events";
import { pageStorage, readStored, writeStored } from "../shared/storage";
import { listQuickDictations, readCloudDeletes, writeCloudDeletes, type QuickDictation } from "./quickDictations";

export const SYNC_SWITCH_KEY_PREFIX = "parlune.quickDictationSync.v1.";
export const UPLOAD_BATCH = 10;
export const DELETE_BATCH = 50;
export const WATCH_DEBOUNCE_MS = 350;
/** A table call that has not answered by then counts as failed. */
export const SYNC_CALL_TIMEOUT_MS = 30_000;
export const QUICK_SYNC_CHANGED = "quick-sync-changed";
export const QUICK_SYNC_STATUS = "quick-sync-status";
const TABLE = "quick_dictations";

export interface HistorySyncStatus {
  userId: string;
  state: "syncing" | "done" | "error";
  /** With "done": the entries uploaded by that run (0 after removing the cloud copies). */
  count?: number;
  /** With "error": the message. */
  error?: string;
}

export interface HistorySyncEnvironment {
  client(): BackendClient;
  storage(): Storage | undefined;
  target: EventTarget;
  listEntries(userId: string): Promise<QuickDictation[]>;
  setTimeout(handler: () => void, ms: number): unknown;
  clearTimeout(handle: unknown): void;
}

function pageEnvironment(): HistorySyncEnvironment {
  return {
    client: () => backendClient(),
    storage: pageStorage,
    // outside a page (a bench in Node) there is no window: events then go nowhere
    target: typeof window === "undefined" ? new EventTarget() : window,
    listEntries: (userId) => listQuickDictations(userId),
    setTimeout: (handler, ms) => setTimeout(handler, ms),
    clearTimeout: (handle) => clearTimeout(handle as ReturnType<typeof setTimeout>),
  };
}

let env: HistorySyncEnvironment | undefined;
const environment = () => (env ??= pageEnvironment());

/** Users for whom sync is off for the rest of this run, whatever is stored. */
const paused = new Set<string>();
const statuses = new Map<string, HistorySyncStatus>();
const chains = new Map<string, Promise<unknown>>();

/** Tests give sync a backend, storage, event target and clock of their own, and start it afresh. */
export function setHistorySyncEnvironment(next: Partial<HistorySyncEnvironment> | undefined): void {
  env = next ? { ...pageEnvironment(), ...next } : undefined;
  paused.clear();
  statuses.clear();
  chains.clear();
}

const switchKey = (userId: string) => `${SYNC_SWITCH_KEY_PREFIX}${userId}`;

export function isHistorySyncOn(userId: string): boolean {
  if (paused.has(userId)) return false;
  return readStored(switchKey(userId), environment().storage()) === "true";
}

/** Stores the switch. Turning off pauses sync for this run before anything is written; a refused write pauses it too and fails. */
export function setHistorySyncOn(userId: string, on: boolean): void {
  const e = environment();
  if (!on) paused.add(userId);
  if (!writeStored(switchKey(userId), on ? "true" : "false", e.storage())) {
    paused.add(userId);
    throw new Error(on ? currentTexts.errors.syncConsentFailed : currentTexts.errors.syncPauseFailed);
  }
  if (on) paused.delete(userId);
  e.target.dispatchEvent(new CustomEvent(QUICK_SYNC_CHANGED, { detail: { userId } }));
}

export function getHistorySyncStatus(userId: string): HistorySyncStatus | undefined {
  return statuses.get(userId);
}

function announce(status: HistorySyncStatus): void {
  statuses.set(status.userId, status);
  environment().target.dispatchEvent(new CustomEvent(QUICK_SYNC_STATUS, { detail: status }));
}

/** Runs the task after every earlier task of the same user (a failed one does not stop it). */
function enqueue<T>(userId: string, task: () => Promise<T>): Promise<T> {
  const before = chains.get(userId) ?? Promise.resolve();
  const run = before.then(task, task);
  const tail = run.then(
    () => undefined,
    () => undefined,
  );
  chains.set(userId, tail);
  void tail.then(() => {
    if (chains.get(userId) === tail) chains.delete(userId);
  });
  return run;
}

async function sessionCheck(userId: string): Promise<void> {
  const session = await currentSession(environment().client());
  if (!session || session.user.id !== userId) throw new Error(currentTexts.errors.quickSyncSignIn);
}

/** A table call bounded in time; its error (or the time-out) becomes `failure`. */
async function tableCall(
  build: (client: BackendClient, signal: AbortSignal) => PromiseLike<{ error: unknown }>,
  failure: string,
): Promise<void> {
  const controller = new AbortController();
  const timer = setTimeout(() => controller.abort(), SYNC_CALL_TIMEOUT_MS);
  try {
    const { error } = await build(environment().client(), controller.signal);
    if (error) throw new Error(failure);
  } catch {
    throw new Error(failure);
  } finally {
    clearTimeout(timer);
  }
}

/** Sync was turned off meanwhile: the run ends without a status of its own. */
class Stopped extends Error {}

async function betweenBatches(userId: string): Promise<void> {
  if (!isHistorySyncOn(userId)) throw new Stopped();
  await sessionCheck(userId);
  if (!isHistorySyncOn(userId)) throw new Stopped();
}

/** Deletes the queued ids no longer stored locally from the cloud, 50 at a time, in queue order. */
async function drainDeletions(userId: string, pending: Set<string>): Promise<void> {
  const e = environment();
  const queue = readCloudDeletes(userId, e.storage());
  for (const id of queue) pending.add(id);
  if (queue.length === 0) return;
  const stored = new Set((await e.listEntries(userId)).map((entry) => entry.id));
  const gone = queue.filter((id) => !stored.has(id));
  for (let start = 0; start < gone.length; start += DELETE_BATCH) {
    const batch = gone.slice(start, start + DELETE_BATCH);
    await betweenBatches(userId);
    await tableCall(
      (client, signal) => client.from(TABLE).delete().eq("user_id", userId).in("id", batch).abortSignal(signal),
      currentTexts.errors.quickSyncDeletePending,
    );
    const done = new Set(batch);
    writeCloudDeletes(
      userId,
      readCloudDeletes(userId, e.storage()).filter((id) => !done.has(id)),
      e.storage(),
    );
  }
}

async function runSync(userId: string): Promise<number | undefined> {
  if (!isHistorySyncOn(userId)) return undefined;
  announce({ userId, state: "syncing" });
  const e = environment();
  let count = 0;
  try {
    await sessionCheck(userId);
    const entries = await e.listEntries(userId);
    const pending = new Set<string>();
    await drainDeletions(userId, pending);
    for (let start = 0; start < entries.length; start += UPLOAD_BATCH) {
      await betweenBatches(userId);
      for (const id of readCloudDeletes(userId, e.storage())) pending.add(id);
      const rows = entries
        .slice(start, start + UPLOAD_BATCH)
        .filter((entry) => !pending.has(entry.id) && entry.userId === userId)
        .map((entry) => ({ user_id: userId, id: entry.id, created_at: entry.createdAt, duration_seconds: entry.durationSeconds, text: entry.text }));
      if (rows.length === 0) continue;
      await tableCall(
        (client, signal) => client.from(TABLE).upsert(rows, { onConflict: "user_id,id" }).abortSignal(signal),
        currentTexts.errors.quickSyncFailed,
      );
      count += rows.length;
      await drainDeletions(userId, pending);
    }
  } catch (error) {
    if (error instanceof Stopped) return undefined;
    const message = error instanceof Error ? error.message : currentTexts.errors.quickSyncGeneric;
    announce({ userId, state: "error", error: message });
    throw error instanceof Error ? error : new Error(message);
  }
  if (!isHistorySyncOn(userId)) return undefined;
  announce({ userId, state: "done", count });
  return count;
}

/** One full run for the user, after the runs and removals already asked for; answers the count uploaded (nothing when sync is off). */
export function syncHistoryNow(userId: string): Promise<number | undefined> {
  return enqueue(userId, () => runSync(userId));
}

/** Turns sync off at once and deletes every cloud row of the user; the deletion queue stays for a later run. */
export async function removeCloudHistory(userId: string): Promise<void> {
  let switchFailure: unknown;
  try {
    setHistorySyncOn(userId, false);
  } catch (error) {
    switchFailure = error;
  }
  await enqueue(userId, async () => {
    await sessionCheck(userId);
    await tableCall(
      (client, signal) => client.from(TABLE).delete().eq("user_id", userId).abortSignal(signal),
      currentTexts.errors.quickSyncRemoveFailed,
    );
    announce({ userId, state: "done", count: 0 });
  });
  if (switchFailure !== undefined) throw switchFailure;
}

/**
 * Syncs 350 ms after the last of: the installation, a history change of the user, a switch change
 * of the user, the network coming back. Answers the function that removes the triggers.
 */
export function watchHistorySync(userId: string): () => void {
  const e = environment();
  let timer: unknown;
  const schedule = () => {
    if (timer !== undefined) e.clearTimeout(timer);
    timer = e.setTimeout(() => {
      timer = undefined;
      syncHistoryNow(userId).catch(() => undefined);
    }, WATCH_DEBOUNCE_MS);
  };
  const forUser = (event: Event) => {
    const detail = (event as CustomEvent<{ userId?: unknown } | null>).detail;
    if (detail?.userId === userId) schedule();
  };
  e.target.addEventListener(PAGE_EVENTS.quickDictationsChanged, forUser);
  e.target.addEventListener(QUICK_SYNC_CHANGED, forUser);
  e.target.addEventListener("online", schedule);
  schedule();
  return () => {
    if (timer !== undefined) e.clearTimeout(timer);
    timer = undefined;
    e.target.removeEventListener(PAGE_EVENTS.quickDictationsChanged, forUser);
    e.target.removeEventListener(QUICK_SYNC_CHANGED, forUser);
    e.target.removeEventListener("online", schedule);
  };
}
