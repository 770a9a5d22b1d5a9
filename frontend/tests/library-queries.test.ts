// The library's reads against the fake backend through the real backend client: what each
// operation asks for on servers with and without the newer columns, errors passed on, paging
// without skipping or repeating rows, search filters as the server receives them, and the
// recovered-dictations cache.
import { afterAll, beforeAll, beforeEach, describe, expect, it } from "vitest";
import { createFakeBackend, type FakeBackend } from "../../tools/fake-backend/server";
import { createBackendClient, setBackendClient, type BackendClient } from "../src/backend/client";
import {
  invalidateRecoveredDictations,
  loadLibraryFirstPage,
  loadLibraryPage,
  loadLibrarySnapshot,
  loadRecoveredDictations,
  loadTranscript,
  refreshLibraryFirstPage,
  mergeTranscriptRows,
} from "../src/library/data";
import { en } from "../src/i18n/tables/en";

let backend: FakeBackend;
let client: BackendClient;
let userId: string;

beforeAll(async () => {
  backend = await createFakeBackend({});
  client = createBackendClient({ backendUrl: backend.url, anonKey: backend.anonKey, speechUrl: "" }, { storage: localStorage });
  setBackendClient(client);
});
afterAll(async () => {
  setBackendClient(undefined);
  await backend.close();
});

async function signIn(): Promise<string> {
  const { user, session } = backend.createUser({});
  await client.auth.setSession({ access_token: session.access_token, refresh_token: session.refresh_token });
  return user.id as string;
}

const MISSING = ["recording_started_at", "recording_ended_at", "recording_time_source", "source_activity", "word_timestamps", "transcript_edited_at"];

beforeEach(async () => {
  localStorage.clear();
  backend.clearFaults();
  for (const column of MISSING) backend.setColumnMissing("transcriptions", column, false);
  backend.store.table("transcriptions").length = 0;
  invalidateRecoveredDictations();
  userId = await signIn();
  backend.store.requests.length = 0;
});

const iso = (minute: number) => new Date(Date.UTC(2026, 2, 4, 9, 0) + minute * 60_000).toISOString();

function seed(count: number, fields: (i: number) => Record<string, unknown> = () => ({})): void {
  backend.seedRows(
    "transcriptions",
    Array.from({ length: count }, (_, i) => ({
      id: `row-${String(i).padStart(4, "0")}`,
      user_id: userId,
      title: `Meeting ${i}`,
      transcript: `text ${i}`,
      language: "en",
      duration_seconds: 60,
      source: "recording",
      status: "completed",
      created_at: iso(i),
      recording_started_at: iso(i),
      transcript_edited_at: null,
      source_activity: { bins: [] },
      word_timestamps: [],
      ...fields(i),
    })),
  );
}

const tableReads = () => backend.requests({ method: "GET", path: "/rest/v1/transcriptions" });
const rpcCalls = () => backend.requests({ method: "POST", path: "/rest/v1/rpc/get_desktop_recovery_transcriptions" });

describe("servers with and without the newer columns", () => {
  it.each([
    { mode: "every column", missing: [], listReads: 1, fullReads: 1, fullHas: ["recording_started_at", "source_activity", "word_timestamps", "transcript_edited_at"], fullLacks: [] },
    { mode: "no recording columns", missing: ["recording_started_at", "recording_ended_at", "recording_time_source"], listReads: 2, fullReads: 2, fullHas: ["transcript"], fullLacks: ["recording_started_at", "source_activity", "transcript_edited_at"] },
    { mode: "no transcript_edited_at and no source_activity", missing: ["transcript_edited_at", "source_activity"], listReads: 1, fullReads: 2, fullHas: ["recording_started_at"], fullLacks: ["source_activity", "word_timestamps", "transcript_edited_at"] },
    { mode: "no transcript_edited_at", missing: ["transcript_edited_at"], listReads: 1, fullReads: 2, fullHas: ["source_activity", "word_timestamps"], fullLacks: ["transcript_edited_at"] },
  ])("$mode", async ({ missing, listReads, fullReads, fullHas, fullLacks }) => {
    seed(3);
    for (const column of missing) backend.setColumnMissing("transcriptions", column);

    const snapshot = await loadLibrarySnapshot();
    expect(snapshot.library.map((r) => r.id)).toEqual(["row-0002", "row-0001", "row-0000"]);
    expect(snapshot.libraryTotal).toBe(3);
    expect(snapshot.library[0]).not.toHaveProperty("transcript");
    expect(tableReads()).toHaveLength(listReads);
    expect(rpcCalls()).toHaveLength(1);

    backend.store.requests.length = 0;
    const page = await loadLibraryPage({ before: snapshot.library[0] });
    expect(page.items.map((r) => r.id)).toEqual(["row-0001", "row-0000"]);
    expect(tableReads()).toHaveLength(listReads);

    backend.store.requests.length = 0;
    const full = await loadTranscript("row-0001");
    expect(full.transcript).toBe("text 1");
    for (const column of fullHas) expect(full).toHaveProperty(column);
    for (const column of fullLacks) expect(full).not.toHaveProperty(column);
    expect(tableReads()).toHaveLength(fullReads);
  });

  it("an error naming another column, or of another kind, is passed on after one request", async () => {
    seed(1);
    const unrelated = { code: "42703", message: "column transcriptions.speaker_colour does not exist", details: null, hint: null };
    backend.addFault({ method: "GET", path: "/rest/v1/transcriptions", status: 400, body: unrelated, times: 0 });
    await expect(loadTranscript("row-0000")).rejects.toMatchObject({ code: "42703", message: unrelated.message });
    await expect(loadLibraryFirstPage(userId)).rejects.toMatchObject({ code: "42703", message: unrelated.message });
    expect(tableReads()).toHaveLength(2);

    backend.clearFaults();
    await expect(loadTranscript("no-such-row")).rejects.toMatchObject({ code: "PGRST116" });
  });

  it("a failing half fails the snapshot", async () => {
    seed(1);
    backend.addFault({ method: "POST", path: "/rest/v1/rpc/get_desktop_recovery_transcriptions", status: 500, body: { code: "XX000", message: "boom", details: null, hint: null } });
    await expect(loadLibrarySnapshot()).rejects.toMatchObject({ message: "boom" });
  });

  it("signed out, each operation fails with its sentence and asks nothing", async () => {
    await client.auth.signOut();
    backend.store.requests.length = 0;
    await expect(loadLibrarySnapshot()).rejects.toThrow(en.errors.signInAccount);
    await expect(refreshLibraryFirstPage()).rejects.toThrow(en.errors.signInLibrary);
    await expect(loadLibraryPage()).rejects.toThrow(en.errors.signInLibrary);
    await expect(loadTranscript("row-0000")).rejects.toThrow(en.errors.signInTranscript);
    expect(backend.requests({ path: "/rest/v1/*" })).toEqual([]);
  });

  it("a load for a user who is no longer the session's fails instead of loading the other one's rows", async () => {
    await expect(loadLibrarySnapshot({ userId: "someone-else" })).rejects.toThrow(en.errors.signInAccount);
  });
});

describe("pages", () => {
  it.each([
    [100, false],
    [101, true],
  ])("%d rows: the count and whether a further page exists", async (rows, more) => {
    seed(rows);
    const first = await loadLibraryFirstPage(userId);
    expect(first.library).toHaveLength(100);
    expect(first.libraryTotal).toBe(rows);
    const page = await loadLibraryPage();
    expect(page.items).toHaveLength(100);
    expect(page.hasMore).toBe(more);
  });

  it("rows of one creation time across a page boundary are each listed exactly once", async () => {
    // 98 rows of their own times, then five written in one transaction, older than all of them
    seed(98, (i) => ({ created_at: iso(100 + i) }));
    seed(5, (i) => ({ id: `same-${i}`, created_at: iso(0) }));
    seed(2, (i) => ({ id: `old-${i}`, created_at: iso(-10 - i) }));
    const first = await loadLibraryPage();
    expect(first.hasMore).toBe(true);
    expect(first.items.slice(98).map((r) => r.id)).toEqual(["same-4", "same-3"]);
    const second = await loadLibraryPage({ before: first.items[first.items.length - 1] });
    expect(second.items.map((r) => r.id)).toEqual(["same-2", "same-1", "same-0", "old-0", "old-1"]);
    expect(second.hasMore).toBe(false);
    const merged = mergeTranscriptRows(first.items, second.items);
    expect(merged).toHaveLength(105);
    expect(new Set(merged.map((r) => r.id)).size).toBe(105);
  });

  it("only the user's own listed rows: other users' and desktop-only rows stay out", async () => {
    seed(2);
    seed(1, () => ({ id: "recovered", desktop_only: true }));
    seed(1, () => ({ id: "foreign", user_id: "another-user" }));
    const first = await loadLibraryFirstPage(userId);
    expect(first.library.map((r) => r.id)).toEqual(["row-0001", "row-0000"]);
    expect(first.libraryTotal).toBe(2);
  });
});

describe("search", () => {
  it.each([
    ["50%", ['title.ilike."%50%"', 'transcript.ilike."%50%"'], ["rate"]],
    ['"Budget"', ['title.ilike."%Budget%"', 'transcript.ilike."%Budget%"'], ["budget-title", "budget-text"]],
    ['%"\\*', null, ["rate", "budget-title", "budget-text", "other"]],
  ])("%j", async (search, filter, ids) => {
    backend.seedRows("transcriptions", [
      { id: "rate", user_id: userId, title: "Rates", transcript: "up 50 percent", created_at: iso(4), status: "completed" },
      { id: "budget-title", user_id: userId, title: "The BUDGET", transcript: "", created_at: iso(3), status: "completed" },
      { id: "budget-text", user_id: userId, title: null, transcript: "about the budget", created_at: iso(2), status: "completed" },
      { id: "other", user_id: userId, title: "Other", transcript: "nothing", created_at: iso(1), status: "completed" },
    ]);
    const page = await loadLibraryPage({ search });
    expect(page.items.map((r) => r.id)).toEqual(ids);
    const [read] = tableReads();
    expect(read.query.or).toBe(filter === null ? undefined : `(${filter.join(",")})`);
  });

  it("a further page of a search keeps the search", async () => {
    seed(103, (i) => ({ title: i % 2 === 0 ? `Plan ${i}` : `Other ${i}` }));
    const first = await loadLibraryPage({ search: "plan" });
    expect(first.items.every((r) => r.title?.startsWith("Plan"))).toBe(true);
    expect(first.hasMore).toBe(false);
    expect(first.items).toHaveLength(52);
  });
});

describe("recovered dictations", () => {
  const recovered = (i: number) => ({ id: `rec-${i}`, user_id: userId, desktop_only: true, transcript: `kept ${i}`, created_at: iso(i), duration_seconds: 3 });

  it("are asked once per user and again after an invalidation", async () => {
    backend.seedRows("transcriptions", [recovered(1)]);
    expect((await loadRecoveredDictations(userId)).map((r) => r.transcript)).toEqual(["kept 1"]);
    backend.seedRows("transcriptions", [recovered(2)]);
    expect(await loadRecoveredDictations(userId)).toHaveLength(1);
    expect(rpcCalls()).toHaveLength(1);
    expect(JSON.parse(rpcCalls()[0].bodyText ?? "{}")).toEqual({ p_limit: 100 });
    invalidateRecoveredDictations();
    expect((await loadRecoveredDictations(userId)).map((r) => r.id)).toEqual(["rec-2", "rec-1"]);
    expect(rpcCalls()).toHaveLength(2);
  });

  it("an answer of a load that an invalidation overtook is returned but not kept", async () => {
    backend.seedRows("transcriptions", [recovered(1)]);
    backend.addFault({ method: "POST", path: "/rest/v1/rpc/get_desktop_recovery_transcriptions", hold: "recovered-1" });
    const load = loadRecoveredDictations(userId);
    while (rpcCalls().length === 0) await new Promise((r) => setTimeout(r, 5));
    invalidateRecoveredDictations();
    backend.seedRows("transcriptions", [recovered(2)]);
    backend.release("recovered-1");
    expect(await load).toHaveLength(2);
    backend.seedRows("transcriptions", [recovered(3)]);
    expect(await loadRecoveredDictations(userId)).toHaveLength(3);
    expect(await loadRecoveredDictations(userId)).toHaveLength(3);
    expect(rpcCalls()).toHaveLength(2);
  });

  it("a failure is passed on and nothing is kept", async () => {
    backend.addFault({ method: "POST", path: "/rest/v1/rpc/get_desktop_recovery_transcriptions", status: 500, body: { code: "XX000", message: "down", details: null, hint: null } });
    await expect(loadRecoveredDictations(userId)).rejects.toMatchObject({ message: "down" });
    expect(await loadRecoveredDictations(userId)).toEqual([]);
    expect(rpcCalls()).toHaveLength(2);
  });
});
