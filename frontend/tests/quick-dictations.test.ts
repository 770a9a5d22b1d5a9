// The local dictation history on an in-memory IndexedDB: per-user lists, corrections, deletions
// with the cloud deletion queue, the change event, the reconnect after a version change, and the
// ceiling of a write the database never answers.
import { beforeEach, describe, expect, it, vi } from "vitest";
import { IDBFactory } from "fake-indexeddb";
import { createLocalObjectStore, WRITE_CEILING_MS } from "../src/history/localObjectStore";
import {
  CLOUD_DELETES_KEY_PREFIX,
  DELETE_QUEUE_UNREADABLE,
  deleteQuickDictation,
  editQuickDictation,
  ENTRY_GONE,
  HISTORY_STORE_CONFIG,
  listQuickDictations,
  saveQuickDictation,
  type HistoryEnvironment,
  type QuickDictation,
} from "../src/history/quickDictations";
import { en } from "../src/i18n/tables/en";
import { PAGE_EVENTS } from "../src/shared/events";

let factory: IDBFactory;
let env: HistoryEnvironment;
let changes: string[];

function entry(id: string, userId: string, createdAt: string, text = `text ${id}`): QuickDictation {
  return { id, userId, createdAt, durationSeconds: 1.5, text };
}

beforeEach(() => {
  factory = new IDBFactory();
  localStorage.clear();
  const target = new EventTarget();
  changes = [];
  target.addEventListener(PAGE_EVENTS.quickDictationsChanged, (event) => changes.push((event as CustomEvent<{ userId: string }>).detail.userId));
  env = { store: createLocalObjectStore(HISTORY_STORE_CONFIG, () => factory), storage: () => localStorage, target };
});

describe("local dictation history", () => {
  it("lists only the caller's entries, newest first, and announces each save", async () => {
    await saveQuickDictation(entry("a", "u1", "2026-12-15T10:00:00.000Z"), env);
    await saveQuickDictation(entry("b", "u2", "2026-12-15T11:00:00.000Z"), env);
    await saveQuickDictation(entry("c", "u1", "2026-12-15T12:00:00.000Z"), env);
    expect((await listQuickDictations("u1", env)).map((e) => e.id)).toEqual(["c", "a"]);
    expect((await listQuickDictations("u2", env)).map((e) => e.id)).toEqual(["b"]);
    expect(changes).toEqual(["u1", "u2", "u1"]);
  });

  it("a correction keeps id, time and duration, trims the text and adds editedAt", async () => {
    await saveQuickDictation(entry("a", "u1", "2026-12-15T10:00:00.000Z"), env);
    const edited = await editQuickDictation("a", "  Fixed text. ", new Date("2026-12-16T08:00:00Z"), env);
    expect(edited).toEqual({ ...entry("a", "u1", "2026-12-15T10:00:00.000Z"), text: "Fixed text.", editedAt: "2026-12-16T08:00:00.000Z" });
    expect(await listQuickDictations("u1", env)).toEqual([edited]);
  });

  it.each([
    { name: "a text of only spaces", id: "a", text: "   ", error: en.errors.transcriptRequired },
    { name: "an entry deleted meanwhile", id: "gone", text: "New.", error: ENTRY_GONE },
  ])("refuses to correct $name and leaves the stored text", async ({ id, text, error }) => {
    await saveQuickDictation(entry("a", "u1", "2026-12-15T10:00:00.000Z"), env);
    await expect(editQuickDictation(id, text, new Date(), env)).rejects.toThrow(error);
    expect((await listQuickDictations("u1", env))[0].text).toBe("text a");
  });

  it("a deletion queues the id for the cloud once, and an unknown id changes nothing", async () => {
    await saveQuickDictation(entry("a", "u1", "2026-12-15T10:00:00.000Z"), env);
    localStorage.setItem(`${CLOUD_DELETES_KEY_PREFIX}u1`, JSON.stringify(["a", "older"]));
    changes = [];
    await deleteQuickDictation("a", env);
    await deleteQuickDictation("missing", env);
    expect(await listQuickDictations("u1", env)).toEqual([]);
    expect(JSON.parse(localStorage.getItem(`${CLOUD_DELETES_KEY_PREFIX}u1`)!)).toEqual(["a", "older"]);
    expect(changes).toEqual(["u1"]);
    await saveQuickDictation(entry("b", "u1", "2026-12-15T10:00:00.000Z"), env);
    await deleteQuickDictation("b", env);
    expect(JSON.parse(localStorage.getItem(`${CLOUD_DELETES_KEY_PREFIX}u1`)!)).toEqual(["a", "older", "b"]);
  });

  it.each(['{"a":1}', "[1,2]", "not json"])("a queue value of %s stops the deletion and keeps the entry", async (value) => {
    await saveQuickDictation(entry("a", "u1", "2026-12-15T10:00:00.000Z"), env);
    localStorage.setItem(`${CLOUD_DELETES_KEY_PREFIX}u1`, value);
    await expect(deleteQuickDictation("a", env)).rejects.toThrow(DELETE_QUEUE_UNREADABLE);
    expect((await listQuickDictations("u1", env)).map((e) => e.id)).toEqual(["a"]);
  });

  it("gives way when another page deletes the database, and the next call opens a fresh one", async () => {
    await saveQuickDictation(entry("a", "u1", "2026-12-15T10:00:00.000Z"), env);
    // a connection that stayed open would block the deletion for ever
    await new Promise<void>((resolve, reject) => {
      const request = factory.deleteDatabase(HISTORY_STORE_CONFIG.databaseName);
      request.onsuccess = () => resolve();
      request.onerror = () => reject(request.error);
    });
    expect(await listQuickDictations("u1", env)).toEqual([]);
    await saveQuickDictation(entry("b", "u1", "2026-12-15T11:00:00.000Z"), env);
    expect((await listQuickDictations("u1", env)).map((e) => e.id)).toEqual(["b"]);
  });

  it("a write the database never answers fails with the history's request text once its ceiling has passed", async () => {
    vi.useFakeTimers();
    try {
      // an open request that never succeeds nor fails (a database held by a page that never lets go)
      const stalled = createLocalObjectStore(HISTORY_STORE_CONFIG, () => ({ open: () => ({}) }) as unknown as IDBFactory);
      let outcome = "pending";
      void saveQuickDictation(entry("a", "u1", "2026-12-15T10:00:00.000Z"), { ...env, store: stalled }).catch((error: Error) => (outcome = error.message));
      await vi.advanceTimersByTimeAsync(WRITE_CEILING_MS - 1);
      expect(outcome).toBe("pending");
      await vi.advanceTimersByTimeAsync(1);
      expect(outcome).toBe(HISTORY_STORE_CONFIG.requestError);
      expect(changes).toEqual([]);
    } finally {
      vi.useRealTimers();
    }
  });
});
