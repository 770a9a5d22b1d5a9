// History sync against the fake backend through the real backend client, on an in-memory history:
// the switch and its pause, the upload and deletion batches, changes made during a run, the
// session check, removing the cloud copies, and the watcher's debounce on a clock of its own.
import { afterAll, beforeAll, beforeEach, describe, expect, it } from "vitest";
import { IDBFactory } from "fake-indexeddb";
import { createFakeBackend, type FakeBackend } from "../../tools/fake-backend/server";
import { createBackendClient, type BackendClient } from "../src/backend/client";
import { createLocalObjectStore } from "../src/history/localObjectStore";
import {
  CLOUD_DELETES_KEY_PREFIX,
  deleteQuickDictation,
  editQuickDictation,
  HISTORY_STORE_CONFIG,
  listQuickDictations,
  saveQuickDictation,
  type HistoryEnvironment,
  type QuickDictation,
} from "../src/history/quickDictations";
import {
  getHistorySyncStatus,
  isHistorySyncOn,
  QUICK_SYNC_CHANGED,
  QUICK_SYNC_STATUS,
  removeCloudHistory,
  setHistorySyncEnvironment,
  setHistorySyncOn,
  SYNC_SWITCH_KEY_PREFIX,
  syncHistoryNow,
  watchHistorySync,
  type HistorySyncStatus,
} from "../src/history/sync";
import { PAGE_EVENTS } from "../src/shared/events";
import { en } from "../src/i18n/tables/en";

const TABLE_PATH = "/rest/v1/quick_dictations";
/** Waits end near the test's own time limit: a loaded machine can take seconds per request. */
const UNTIL = { timeout: 25_000, interval: 20 };

let backend: FakeBackend;
let client: BackendClient;
let userId: string;
let history: HistoryEnvironment;
let target: EventTarget;
let statuses: HistorySyncStatus[];
let storage: Storage;

/** Local storage that can be told to refuse writes. */
function refusableStorage(): Storage & { refuse: boolean } {
  const inner = localStorage;
  const s = {
    refuse: false,
    get length() {
      return inner.length;
    },
    key: (i: number) => inner.key(i),
    getItem: (k: string) => inner.getItem(k),
    setItem: (k: string, v: string) => {
      if (s.refuse) throw new DOMException("refused", "QuotaExceededError");
      inner.setItem(k, v);
    },
    removeItem: (k: string) => inner.removeItem(k),
    clear: () => inner.clear(),
  };
  return s as Storage & { refuse: boolean };
}

/** A clock of the test's own for the watcher. */
const clock = {
  now: 0,
  timers: new Map<number, { at: number; handler: () => void }>(),
  next: 1,
  set(handler: () => void, ms: number): number {
    const id = clock.next++;
    clock.timers.set(id, { at: clock.now + ms, handler });
    return id;
  },
  clear(id: unknown): void {
    clock.timers.delete(id as number);
  },
  advance(ms: number): void {
    clock.now += ms;
    for (const [id, timer] of [...clock.timers]) {
      if (timer.at <= clock.now) {
        clock.timers.delete(id);
        timer.handler();
      }
    }
  },
};

beforeAll(async () => {
  backend = await createFakeBackend({});
});
afterAll(async () => {
  await backend.close();
});

async function signIn(): Promise<string> {
  const { user, session } = backend.createUser({});
  await client.auth.setSession({ access_token: session.access_token, refresh_token: session.refresh_token });
  return user.id as string;
}

function entry(n: number, owner = userId): QuickDictation {
  const at = new Date(Date.UTC(2026, 2, 5, 10, 0, 0) + n * 60_000).toISOString();
  return { id: `00000000-0000-4000-8000-${String(n).padStart(12, "0")}`, userId: owner, text: `Entry ${n}.`, createdAt: at, durationSeconds: n + 0.5 };
}

async function seed(count: number): Promise<QuickDictation[]> {
  const entries = Array.from({ length: count }, (_, i) => entry(i + 1));
  for (const e of entries) await saveQuickDictation(e, history);
  return entries;
}

const upserts = () => backend.requests({ method: "POST", path: TABLE_PATH }).map((r) => ({ rows: JSON.parse(r.bodyText ?? "[]") as { id: string }[], query: r.query }));
const deletes = () => backend.requests({ method: "DELETE", path: TABLE_PATH }).map((r) => r.query);
const cloudIds = () => backend.rows("quick_dictations").filter((r) => r.user_id === userId).map((r) => r.id as string).sort();
const queue = () => JSON.parse(localStorage.getItem(`${CLOUD_DELETES_KEY_PREFIX}${userId}`) ?? "[]") as string[];
const states = () => statuses.map((s) => s.state);

beforeEach(async () => {
  localStorage.clear();
  backend.clearFaults();
  backend.store.requests.length = 0;
  backend.store.table("quick_dictations").length = 0;
  client = createBackendClient({ backendUrl: backend.url, anonKey: backend.anonKey, speechUrl: "" }, { storage: localStorage });
  const factory = new IDBFactory();
  target = new EventTarget();
  storage = refusableStorage();
  history = { store: createLocalObjectStore(HISTORY_STORE_CONFIG, () => factory), storage: () => storage, target };
  statuses = [];
  target.addEventListener(QUICK_SYNC_STATUS, (event) => statuses.push((event as CustomEvent<HistorySyncStatus>).detail));
  clock.timers.clear();
  setHistorySyncEnvironment({
    client: () => client,
    storage: () => storage,
    target,
    listEntries: (user) => listQuickDictations(user, history),
    setTimeout: (handler, ms) => clock.set(handler, ms),
    clearTimeout: (handle) => clock.clear(handle),
  });
  userId = await signIn();
});

describe("the sync switch", () => {
  it("is on only for a stored \"true\", announces a change, and a refused write pauses sync with its text", () => {
    const changed: unknown[] = [];
    target.addEventListener(QUICK_SYNC_CHANGED, (event) => changed.push((event as CustomEvent).detail));
    expect(isHistorySyncOn(userId)).toBe(false);
    localStorage.setItem(`${SYNC_SWITCH_KEY_PREFIX}${userId}`, "yes");
    expect(isHistorySyncOn(userId)).toBe(false);
    setHistorySyncOn(userId, true);
    expect([isHistorySyncOn(userId), localStorage.getItem(`${SYNC_SWITCH_KEY_PREFIX}${userId}`), changed]).toEqual([true, "true", [{ userId }]]);

    (storage as Storage & { refuse: boolean }).refuse = true;
    expect(() => setHistorySyncOn(userId, false)).toThrow(en.errors.syncPauseFailed);
    // still "true" in storage, but off for this run
    expect([isHistorySyncOn(userId), localStorage.getItem(`${SYNC_SWITCH_KEY_PREFIX}${userId}`)]).toEqual([false, "true"]);
    expect(() => setHistorySyncOn(userId, true)).toThrow(en.errors.syncConsentFailed);
    expect(isHistorySyncOn(userId)).toBe(false);
    expect(changed).toHaveLength(1);
    (storage as Storage & { refuse: boolean }).refuse = false;
    setHistorySyncOn(userId, true);
    expect(isHistorySyncOn(userId)).toBe(true);
  });
});

describe("a sync run", () => {
  it("while off: history changes, coming online and the watcher's start make no call and no status", async () => {
    await seed(3);
    const stop = watchHistorySync(userId);
    target.dispatchEvent(new CustomEvent(PAGE_EVENTS.quickDictationsChanged, { detail: { userId } }));
    target.dispatchEvent(new Event("online"));
    clock.advance(1_000);
    expect(await syncHistoryNow(userId)).toBeUndefined();
    stop();
    expect([upserts(), deletes(), statuses, getHistorySyncStatus(userId)]).toEqual([[], [], [], undefined]);
  });

  it("uploads 25 entries in upserts of 10, 10 and 5 keyed by user and id, and ends done with 25", async () => {
    const entries = await seed(25);
    setHistorySyncOn(userId, true);
    expect(await syncHistoryNow(userId)).toBe(25);
    expect(upserts().map((u) => u.rows.length)).toEqual([10, 10, 5]);
    expect(upserts().every((u) => u.query.on_conflict === "user_id,id")).toBe(true);
    // newest first, with the five columns
    expect(upserts()[0]!.rows[0]).toEqual({ user_id: userId, id: entries[24]!.id, created_at: entries[24]!.createdAt, duration_seconds: 25.5, text: "Entry 25." });
    expect(cloudIds()).toEqual(entries.map((e) => e.id).sort());
    expect(states()).toEqual(["syncing", "done"]);
    expect(getHistorySyncStatus(userId)).toEqual({ userId, state: "done", count: 25 });
  });

  it("an entry deleted during a run is not uploaded later and is deleted in the cloud; a queued id still stored is left alone", async () => {
    const entries = await seed(15);
    const kept = entries[14]!; // newest: in the first batch
    const removed = entries[2]!; // in the second batch
    backend.seedRows("quick_dictations", [{ user_id: userId, id: removed.id, created_at: removed.createdAt, duration_seconds: 1, text: "old" }]);
    localStorage.setItem(`${CLOUD_DELETES_KEY_PREFIX}${userId}`, JSON.stringify([kept.id]));
    setHistorySyncOn(userId, true);
    backend.addFault({ method: "POST", path: TABLE_PATH, hold: "first-batch" });
    const run = syncHistoryNow(userId);
    await expect.poll(() => backend.requests({ method: "POST", path: TABLE_PATH }).length, UNTIL).toBe(1);
    await deleteQuickDictation(removed.id, history);
    backend.release("first-batch");
    expect(await run).toBe(13);
    const uploaded = upserts().flatMap((u) => u.rows.map((r) => r.id));
    expect(uploaded).not.toContain(removed.id);
    expect(uploaded).not.toContain(kept.id);
    expect(deletes()).toHaveLength(1);
    expect(deletes()[0]!.id).toBe(`in.(${removed.id})`);
    expect(cloudIds()).not.toContain(removed.id);
    expect(queue()).toEqual([kept.id]);
  });

  it("another user signed in during a run fails it with the same-account text", async () => {
    await seed(12);
    setHistorySyncOn(userId, true);
    backend.addFault({ method: "POST", path: TABLE_PATH, hold: "switch" });
    const run = syncHistoryNow(userId);
    await expect.poll(() => backend.requests({ method: "POST", path: TABLE_PATH }).length, UNTIL).toBe(1);
    const first = userId;
    await signIn();
    backend.release("switch");
    await expect(run).rejects.toThrow("Sign in to the same account to sync quick dictations.");
    expect(getHistorySyncStatus(first)).toEqual({ userId: first, state: "error", error: en.errors.quickSyncSignIn });
    expect(upserts()).toHaveLength(1);
  });

  it("turning sync off during a run stops it at the next batch without a status of its own", async () => {
    await seed(25);
    setHistorySyncOn(userId, true);
    backend.addFault({ method: "POST", path: TABLE_PATH, hold: "off" });
    const run = syncHistoryNow(userId);
    await expect.poll(() => backend.requests({ method: "POST", path: TABLE_PATH }).length, UNTIL).toBe(1);
    setHistorySyncOn(userId, false);
    backend.release("off");
    expect(await run).toBeUndefined();
    expect([upserts().length, states()]).toEqual([1, ["syncing"]]);
  });

  it.each([
    { name: "an upsert refused", fault: { method: "POST", path: TABLE_PATH, status: 500 }, error: en.errors.quickSyncFailed, queued: false },
    { name: "a deletion refused", fault: { method: "DELETE", path: TABLE_PATH, status: 500 }, error: en.errors.quickSyncDeletePending, queued: true },
  ])("$name fails the run with its text and keeps the queue", async ({ fault, error, queued }) => {
    await seed(3);
    if (queued) localStorage.setItem(`${CLOUD_DELETES_KEY_PREFIX}${userId}`, JSON.stringify(["gone-id"]));
    setHistorySyncOn(userId, true);
    backend.addFault(fault);
    await expect(syncHistoryNow(userId)).rejects.toThrow(error);
    expect(getHistorySyncStatus(userId)).toEqual({ userId, state: "error", error });
    if (queued) expect(queue()).toEqual(["gone-id"]);
  });

  it("a corrected text replaces the cloud text on the next run", async () => {
    const [first] = await seed(1);
    setHistorySyncOn(userId, true);
    await syncHistoryNow(userId);
    await editQuickDictation(first!.id, "Corrected text.", new Date(), history);
    await syncHistoryNow(userId);
    const rows = backend.rows("quick_dictations").filter((r) => r.user_id === userId);
    expect(rows.map((r) => [r.id, r.text])).toEqual([[first!.id, "Corrected text."]]);
    expect(upserts()[1]!.rows[0]).not.toHaveProperty("editedAt");
  });

  it("runs of one user wait for each other, and a failed run does not stop the next", async () => {
    await seed(2);
    setHistorySyncOn(userId, true);
    backend.addFault({ method: "POST", path: TABLE_PATH, status: 500 });
    const order: string[] = [];
    const first = syncHistoryNow(userId).then(() => order.push("first"), () => order.push("first failed"));
    const second = syncHistoryNow(userId).then((count) => order.push(`second ${count}`));
    await Promise.all([first, second]);
    expect(order).toEqual(["first failed", "second 2"]);
  });
});

describe("removing the cloud copies", () => {
  it("turns sync off and deletes every cloud row of the user, keeping the deletion queue", async () => {
    await seed(3);
    setHistorySyncOn(userId, true);
    await syncHistoryNow(userId);
    localStorage.setItem(`${CLOUD_DELETES_KEY_PREFIX}${userId}`, JSON.stringify(["queued-id"]));
    await removeCloudHistory(userId);
    expect([isHistorySyncOn(userId), cloudIds(), queue()]).toEqual([false, [], ["queued-id"]]);
    expect(getHistorySyncStatus(userId)).toEqual({ userId, state: "done", count: 0 });
  });

  it("with storage refusing the switch: paused, the rows still removed, then the paused-session text", async () => {
    await seed(3);
    setHistorySyncOn(userId, true);
    await syncHistoryNow(userId);
    (storage as Storage & { refuse: boolean }).refuse = true;
    await expect(removeCloudHistory(userId)).rejects.toThrow(en.errors.syncPauseFailed);
    expect([isHistorySyncOn(userId), cloudIds()]).toEqual([false, []]);
    expect(getHistorySyncStatus(userId)?.state).toBe("done");
  });

  it("a refused deletion fails with the remove text", async () => {
    backend.addFault({ method: "DELETE", path: TABLE_PATH, status: 500 });
    await expect(removeCloudHistory(userId)).rejects.toThrow(en.errors.quickSyncRemoveFailed);
    expect(isHistorySyncOn(userId)).toBe(false);
  });
});

describe("the watcher", () => {
  it("syncs 350 ms after the last of its triggers, ignoring other users' events, until removed", async () => {
    await seed(1);
    setHistorySyncOn(userId, true);
    const stop = watchHistorySync(userId);
    const runs = () => statuses.filter((s) => s.state === "syncing").length;
    const settle = async () => {
      await expect.poll(() => statuses.at(-1)?.state, UNTIL).toBe("done");
    };
    clock.advance(349);
    expect(runs()).toBe(0);
    clock.advance(1);
    await settle();
    expect(runs()).toBe(1);

    target.dispatchEvent(new CustomEvent(PAGE_EVENTS.quickDictationsChanged, { detail: { userId } }));
    clock.advance(200);
    target.dispatchEvent(new Event("online"));
    clock.advance(200);
    target.dispatchEvent(new CustomEvent(QUICK_SYNC_CHANGED, { detail: { userId } }));
    clock.advance(349);
    expect(runs()).toBe(1);
    clock.advance(1);
    await settle();
    expect(runs()).toBe(2);

    target.dispatchEvent(new CustomEvent(PAGE_EVENTS.quickDictationsChanged, { detail: { userId: "someone-else" } }));
    target.dispatchEvent(new CustomEvent(QUICK_SYNC_CHANGED, { detail: { userId: "someone-else" } }));
    clock.advance(1_000);
    expect(clock.timers.size).toBe(0);
    target.dispatchEvent(new Event("online"));
    stop();
    clock.advance(1_000);
    expect(runs()).toBe(2);
  });
});
