// The dictation backups store on an in-memory IndexedDB, the session's writes through it, the
// records that cannot be used beside those that can, and the main window's list of the signed-in
// user's records.
import { afterEach, beforeEach, describe, expect, it } from "vitest";
import { act, cleanup, render } from "@testing-library/preact";
import { IDBFactory } from "fake-indexeddb";
import { createLocalObjectStore, type LocalObjectStore } from "../src/history/localObjectStore";
import {
  BACKUP_STORE_CONFIG,
  deleteBackup,
  listBackups,
  listStoredBackups,
  readBackup,
  saveBackup,
  sessionBackupStore,
  updateBackup,
  type BackupListing,
  type DictationBackup,
} from "../src/backups/store";
import { useBackups, type BackupList } from "../src/backups/useBackups";
import { deferred } from "./support/deferred";
import { storableBlob } from "./support/storableBlob";

let factory: IDBFactory;
let store: LocalObjectStore;

function backup(id: string, userId: string, createdAt: string, extra: Partial<DictationBackup> = {}): DictationBackup {
  return {
    id,
    userId,
    createdAt,
    durationSeconds: 2.5,
    mimeType: "audio/webm",
    audio: storableBlob([new Uint8Array([26, 69, 223, 163, 1, 2, 3])], "audio/webm"),
    status: "pending",
    ...extra,
  };
}

beforeEach(() => {
  factory = new IDBFactory();
  store = createLocalObjectStore(BACKUP_STORE_CONFIG, () => factory);
});

describe("dictation backups store", () => {
  it("keeps records in the named database and store, lists one user's newest first", async () => {
    await saveBackup(backup("a", "u1", "2026-03-05T10:07:09.123Z"), store);
    await saveBackup(backup("b", "u2", "2026-03-05T11:00:00.000Z"), store);
    await saveBackup(backup("c", "u1", "2026-03-05T12:00:00.000Z"), store);
    const listed = await listBackups("u1", store);
    expect(listed.map((r) => r.id)).toEqual(["c", "a"]);
    expect(await listBackups("nobody", store)).toEqual([]);
    // another page opening the same names sees the same records
    const again = createLocalObjectStore({ ...BACKUP_STORE_CONFIG }, () => factory);
    expect((await listBackups("u2", again)).map((r) => r.id)).toEqual(["b"]);
  });

  it("an update replaces the given fields, removes those given as absent and leaves a missing record missing", async () => {
    await saveBackup(backup("a", "u1", "2026-03-05T10:00:00.000Z", { status: "failed", error: "Broke.", attempt: 1 }), store);
    await updateBackup("a", { status: "queued", jobId: "job-1", error: undefined }, store);
    const updated = await readBackup("a", store);
    expect(updated).toMatchObject({ id: "a", userId: "u1", status: "queued", jobId: "job-1", attempt: 1 });
    expect(updated && "error" in updated).toBe(false);
    expect(updated?.audio).toBeDefined();

    await updateBackup("gone", { status: "failed", error: "x" }, store);
    expect(await readBackup("gone", store)).toBeUndefined();
    await deleteBackup("a", store);
    expect(await listBackups("u1", store)).toEqual([]);
  });

  it("two updates started together both land", async () => {
    await saveBackup(backup("a", "u1", "2026-03-05T10:00:00.000Z"), store);
    await Promise.all([updateBackup("a", { status: "failed" }, store), updateBackup("a", { error: "Why." }, store)]);
    expect(await readBackup("a", store)).toMatchObject({ status: "failed", error: "Why." });
  });

  it("the session's store writes, marks failed and removes", async () => {
    const session = sessionBackupStore(() => store);
    await session.save(backup("a", "u1", "2026-03-05T10:00:00.000Z"));
    await session.markFailed("a", "No speech was recognized. You can retry the local audio.");
    expect(await readBackup("a", store)).toMatchObject({ status: "failed", error: "No speech was recognized. You can retry the local audio." });
    await session.remove("a");
    expect(await readBackup("a", store)).toBeUndefined();
  });

  it("lists a damaged record beside the good ones: what it holds where its recording is whole, else as unreadable", async () => {
    const put = (value: unknown) => store.runRequest("readwrite", (s) => s.put(value));
    await saveBackup(backup("good", "u1", "2026-03-05T10:00:00.000Z", { status: "failed", error: "Broke." }), store);
    // numbers where texts belong, an array as the error, no blob: nothing of it can be sent again
    await put({ id: "broken", userId: "u1", createdAt: 17, durationSeconds: "long", mimeType: 3, audio: "not audio", status: 5, error: ["x"] });
    await put({ id: 42, userId: "u1", createdAt: "2026-03-05T12:00:00.000Z", audio: storableBlob([new Uint8Array(3)], "audio/webm") });
    // the recording is whole, the rest of the wrong kinds: read with defaults, offered again
    await put({ id: "odd", userId: "u1", createdAt: "2026-03-05T11:00:00.000Z", durationSeconds: null, mimeType: "", audio: storableBlob([new Uint8Array(5)], "audio/webm"), status: "queued", error: { why: 1 }, attempt: "2" });
    await put({ id: "other", userId: "u2", audio: 1 });
    await put({ id: "nobody's", audio: 1 });
    const { records, unreadable } = await listStoredBackups("u1", store);
    expect(records.map(({ audio, ...rest }) => [rest, audio.size])).toEqual([
      [{ id: "odd", userId: "u1", createdAt: "2026-03-05T11:00:00.000Z", durationSeconds: 0.1, mimeType: "audio/webm", status: "failed" }, 5],
      [{ id: "good", userId: "u1", createdAt: "2026-03-05T10:00:00.000Z", durationSeconds: 2.5, mimeType: "audio/webm", status: "failed", error: "Broke." }, 7],
    ]);
    expect(unreadable).toEqual([
      { key: 42, createdAt: "2026-03-05T12:00:00.000Z" },
      { key: "broken", createdAt: "" },
    ]);
    expect((await listBackups("u1", store)).map((r) => r.id)).toEqual(["odd", "good"]);
    expect(await readBackup("broken", store)).toBeUndefined();
    // an unreadable record goes by its key, whatever kind it is
    await deleteBackup(42, store);
    await deleteBackup("broken", store);
    expect((await listStoredBackups("u1", store)).unreadable).toEqual([]);
  });

  it("a store that cannot open fails with the recovery storage text", async () => {
    const broken = createLocalObjectStore(BACKUP_STORE_CONFIG, () => {
      throw new Error(BACKUP_STORE_CONFIG.openError);
    });
    await expect(listBackups("u1", broken)).rejects.toThrow("Could not open local recovery storage.");
  });
});

describe("the main window's backup list", () => {
  let handle: BackupList;
  function Probe(props: { userId: string | null; list: (userId: string) => Promise<BackupListing> }) {
    handle = useBackups(props.userId, props.list);
    return null;
  }
  afterEach(cleanup);

  it("shows the user's records, keeps them when a read fails, and empties without a user", async () => {
    let fail = false;
    const list = async (userId: string) => {
      if (fail) throw new Error("Local recovery storage failed.");
      return { records: [backup("a", userId, "2026-03-05T10:00:00.000Z")], unreadable: [{ key: 7, createdAt: "" }] };
    };
    const view = render(<Probe userId="u1" list={list} />);
    await act(() => handle.reload());
    expect([handle.userId, handle.list.map((r) => r.userId), handle.unreadable]).toEqual(["u1", ["u1"], [{ key: 7, createdAt: "" }]]);
    fail = true;
    await act(() => handle.reload());
    expect(handle.list.map((r) => r.id)).toEqual(["a"]);
    view.rerender(<Probe userId={null} list={list} />);
    await act(() => handle.reload());
    expect([handle.userId, handle.list, handle.unreadable]).toEqual([null, [], []]);
  });

  it("an answer read for a user who was replaced meanwhile is dropped, and the new user starts empty", async () => {
    const first = deferred<BackupListing>();
    const list = (userId: string) =>
      userId === "u1" ? first.promise : Promise.resolve({ records: [backup("b", "u2", "2026-03-05T10:00:00.000Z")], unreadable: [] });
    const view = render(<Probe userId="u1" list={list} />);
    let pending!: Promise<void>;
    act(() => {
      pending = handle.reload();
    });
    view.rerender(<Probe userId="u2" list={list} />);
    expect(handle.list).toEqual([]);
    await act(async () => {
      first.resolve({ records: [backup("a", "u1", "2026-03-05T10:00:00.000Z")], unreadable: [] });
      await pending;
    });
    expect(handle.list).toEqual([]);
    await act(() => handle.reload());
    expect(handle.list.map((r) => r.id)).toEqual(["b"]);
  });
});
