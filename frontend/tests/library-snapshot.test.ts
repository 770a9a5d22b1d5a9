// The snapshot the main window holds and the open transcript's re-fetch, with loaders the test
// settles by hand: answers of older loads or of another user change nothing, a failure keeps the
// old snapshot, the first-page refresh runs only while a row works and the page is visible.
import { describe, expect, it, vi } from "vitest";
import { LibrarySnapshotKeeper, watchWorkingRows, type RefreshEnvironment } from "../src/library/data/snapshot";
import { keepUnchanged, mergeRefetchedTranscript, refetchWhileWorking, REFETCH_INTERVAL_MS } from "../src/library/data/refetch";
import type { LibrarySnapshot, TranscriptRow } from "../src/library/data/rows";
import type { FirstPage } from "../src/library/data/queries";
import { deferred, type Deferred } from "./support/deferred";

const row = (id: string, fields: Partial<TranscriptRow> = {}) =>
  ({ id, title: id, status: "completed", ai_insights_status: "completed", created_at: "2026-03-04T09:00:00Z", ...fields }) as TranscriptRow;
const snap = (...ids: string[]): LibrarySnapshot => ({ library: ids.map((id) => row(id)), libraryTotal: ids.length, recoveredDictations: [] });

function keeperWithHandLoaders() {
  const loads: { user: string; answer: Deferred<LibrarySnapshot> }[] = [];
  const pages: { user: string; answer: Deferred<FirstPage> }[] = [];
  const keeper = new LibrarySnapshotKeeper({
    loadSnapshot: (user) => {
      const answer = deferred<LibrarySnapshot>();
      loads.push({ user, answer });
      return answer.promise;
    },
    refreshFirstPage: (user) => {
      const answer = deferred<FirstPage>();
      pages.push({ user, answer });
      return answer.promise;
    },
  });
  return { keeper, loads, pages };
}

describe("snapshot keeper", () => {
  it("signed out, nothing is asked", async () => {
    const { keeper, loads } = keeperWithHandLoaders();
    await keeper.reload();
    expect(loads).toEqual([]);
    expect(keeper.current).toEqual({ snapshot: null, loading: false, error: "" });
  });

  it("the newest load wins whatever order the answers come in", async () => {
    const { keeper, loads } = keeperWithHandLoaders();
    keeper.setUser("ana");
    const first = keeper.reload();
    const second = keeper.reload();
    loads[1].answer.resolve(snap("new"));
    await second;
    loads[0].answer.resolve(snap("old"));
    await first;
    expect(keeper.current.snapshot?.library.map((r) => r.id)).toEqual(["new"]);
    expect(keeper.current.loading).toBe(false);
  });

  it("a load of a previous user changes nothing and the user change drops the snapshot", async () => {
    const { keeper, loads } = keeperWithHandLoaders();
    keeper.setUser("ana");
    const ana = keeper.reload();
    loads[0].answer.resolve(snap("ana-1"));
    await ana;
    const anaAgain = keeper.reload();
    keeper.setUser("ben");
    expect(keeper.current).toEqual({ snapshot: null, loading: false, error: "" });
    const ben = keeper.reload();
    expect(loads.map((l) => l.user)).toEqual(["ana", "ana", "ben"]);
    loads[2].answer.resolve(snap("ben-1"));
    await ben;
    loads[1].answer.resolve(snap("ana-2"));
    await anaAgain;
    expect(keeper.current.snapshot?.library.map((r) => r.id)).toEqual(["ben-1"]);

    const signedOut = keeper.reload();
    keeper.setUser(null);
    loads[3].answer.reject(new Error("Sign in to load your Parlune account."));
    await signedOut;
    expect(keeper.current).toEqual({ snapshot: null, loading: false, error: "" });
  });

  it("a failure keeps the previous snapshot and shows its text until the next load", async () => {
    const { keeper, loads } = keeperWithHandLoaders();
    keeper.setUser("ana");
    const ok = keeper.reload();
    loads[0].answer.resolve(snap("a"));
    await ok;
    const failing = keeper.reload();
    expect(keeper.current.loading).toBe(true);
    loads[1].answer.reject(new Error("offline"));
    await failing;
    expect(keeper.current).toMatchObject({ loading: false, error: "offline" });
    expect(keeper.current.snapshot?.library.map((r) => r.id)).toEqual(["a"]);
    void keeper.reload();
    expect(keeper.current.error).toBe("");
  });

  it("a first-page refresh replaces the page and count, unless a newer load or another user came first", async () => {
    const { keeper, loads, pages } = keeperWithHandLoaders();
    keeper.setUser("ana");
    const ok = keeper.reload();
    loads[0].answer.resolve({ ...snap("a"), recoveredDictations: [{ id: "r", created_at: "x", duration_seconds: 1, transcript: "t" }] });
    await ok;

    const refresh = keeper.refreshFirstPage();
    pages[0].answer.resolve({ library: [row("b"), row("a")], libraryTotal: 7 });
    await refresh;
    expect(keeper.current.snapshot).toMatchObject({ libraryTotal: 7, recoveredDictations: [{ id: "r" }] });
    expect(keeper.current.snapshot?.library.map((r) => r.id)).toEqual(["b", "a"]);

    const overtaken = keeper.refreshFirstPage();
    const reload = keeper.reload();
    loads[1].answer.resolve(snap("c"));
    await reload;
    pages[1].answer.resolve({ library: [row("stale")], libraryTotal: 1 });
    await overtaken;
    expect(keeper.current.snapshot?.library.map((r) => r.id)).toEqual(["c"]);

    const beforeSignOut = keeper.refreshFirstPage();
    keeper.setUser("ben");
    pages[2].answer.reject(new Error("late failure"));
    await beforeSignOut;
    expect(keeper.current).toEqual({ snapshot: null, loading: false, error: "" });
  });

  it("a successful first-page refresh clears the error of an earlier failed one", async () => {
    const { keeper, loads, pages } = keeperWithHandLoaders();
    keeper.setUser("ana");
    const ok = keeper.reload();
    loads[0].answer.resolve(snap("a"));
    await ok;
    const failing = keeper.refreshFirstPage();
    pages[0].answer.reject(new Error("The connection dropped."));
    await failing;
    expect(keeper.current.error).toBe("The connection dropped.");
    const next = keeper.refreshFirstPage();
    pages[1].answer.resolve({ library: [row("b"), row("a")], libraryTotal: 2 });
    await next;
    expect(keeper.current).toMatchObject({ error: "", loading: false, snapshot: { libraryTotal: 2 } });
  });
});

describe("first-page refresh while a row works", () => {
  function env(visibility: DocumentVisibilityState = "visible") {
    const doc = new EventTarget() as EventTarget & { visibilityState: DocumentVisibilityState };
    doc.visibilityState = visibility;
    const timers = new Map<number, () => void>();
    let next = 0;
    const environment: RefreshEnvironment = {
      document: doc as never,
      setInterval: (handler, ms) => {
        expect(ms).toBe(30_000);
        timers.set(++next, handler);
        return next;
      },
      clearInterval: (handle) => timers.delete(handle as number),
    };
    return { doc, timers, environment, tick: () => [...timers.values()].forEach((f) => f()) };
  }

  async function keeperHolding(library: TranscriptRow[]) {
    const refreshFirstPage = vi.fn(async () => ({ library, libraryTotal: library.length }));
    const keeper = new LibrarySnapshotKeeper({ loadSnapshot: async () => ({ library, libraryTotal: library.length, recoveredDictations: [] }), refreshFirstPage });
    keeper.setUser("ana");
    await keeper.reload();
    return { keeper, refreshFirstPage };
  }

  it("no working row: no timer", async () => {
    const { keeper } = await keeperHolding([row("a"), row("b", { status: "failed" })]);
    const e = env();
    watchWorkingRows(keeper, e.environment);
    expect(e.timers.size).toBe(0);
  });

  it("a working row: each tick while visible, none while hidden, one on becoming visible; the stop removes both", async () => {
    const { keeper, refreshFirstPage } = await keeperHolding([row("a"), row("b", { ai_insights_status: "generating" })]);
    const e = env("hidden");
    const stop = watchWorkingRows(keeper, e.environment);
    e.tick();
    expect(refreshFirstPage).not.toHaveBeenCalled();
    e.doc.visibilityState = "visible";
    e.doc.dispatchEvent(new Event("visibilitychange"));
    expect(refreshFirstPage).toHaveBeenCalledTimes(1);
    e.tick();
    expect(refreshFirstPage).toHaveBeenCalledTimes(2);
    stop();
    e.doc.dispatchEvent(new Event("visibilitychange"));
    expect(e.timers.size).toBe(0);
    expect(refreshFirstPage).toHaveBeenCalledTimes(2);
  });
});

describe("open transcript re-fetch", () => {
  const saved = { transcript: "my words", speaker_segments: null, transcript_edited_at: "2026-03-04T10:00:00Z" };
  const open = row("t", { status: "processing", ...saved });
  const fetched = row("t", { status: "completed", transcript: "server words", speaker_segments: [], transcript_edited_at: null, title: "New title" });

  it.each([
    ["same transcript, fetched after the last save: the fetched row", fetched, 200, 100, fetched],
    ["never saved here: the fetched row", fetched, 200, undefined, fetched],
    ["fetched before the last save: the saved text stays", fetched, 50, 100, { ...fetched, ...saved }],
    ["another transcript: the open row stays", row("other"), 200, undefined, open],
  ])("%s", (_name, answer, startedAt, lastSave, expected) => {
    expect(mergeRefetchedTranscript(open, answer, startedAt, lastSave)).toEqual(expected);
  });

  const words = [{ text: "Hi", startMs: 0, endMs: 300, speaker: 0 }, { text: " there", startMs: 300, endMs: 600, speaker: 0 }];
  const turns = [{ speaker: 0, startMs: 0, endMs: 600, text: "Hi there" }];
  const working = row("w", { status: "processing", transcript: "Hi there", speaker_segments: turns, word_timestamps: words, speaker_labels: { "0": "Ann" } });
  // the same content as a new answer brings it: equal values, none of them the same objects
  const copy = (r: TranscriptRow, fields: Partial<TranscriptRow> = {}) => ({ ...(JSON.parse(JSON.stringify(r)) as TranscriptRow), ...fields });

  it.each([
    ["the same content: the shown row itself", copy(working), (kept: TranscriptRow) => expect(kept).toBe(working)],
    [
      "a new title: a new row that keeps the shown segments, words and labels",
      copy(working, { title: "Weekly" }),
      (kept: TranscriptRow) => {
        expect(kept).not.toBe(working);
        expect(kept.title).toBe("Weekly");
        expect([kept.speaker_segments, kept.word_timestamps, kept.speaker_labels]).toEqual([working.speaker_segments, working.word_timestamps, working.speaker_labels]);
        expect(kept.speaker_segments).toBe(working.speaker_segments);
        expect(kept.word_timestamps).toBe(working.word_timestamps);
        expect(kept.speaker_labels).toBe(working.speaker_labels);
      },
    ],
    [
      "new word times: the new words, the shown segments",
      copy(working, { word_timestamps: [{ text: "Hi", startMs: 0, endMs: 250, speaker: 0 }] }),
      (kept: TranscriptRow) => {
        expect(kept.word_timestamps).toEqual([{ text: "Hi", startMs: 0, endMs: 250, speaker: 0 }]);
        expect(kept.speaker_segments).toBe(working.speaker_segments);
      },
    ],
    ["a field gone from the answer: the answer", (({ speaker_labels: _gone, ...rest }) => rest as TranscriptRow)(copy(working)), (kept: TranscriptRow) => expect("speaker_labels" in kept).toBe(false)],
    ["another transcript: the answer as it is", copy(working, { id: "x" }), (kept: TranscriptRow) => expect(kept.id).toBe("x")],
  ])("a re-fetched row compared by content: %s", (_name, answer, check) => {
    check(keepUnchanged(working, answer));
  });

  it("a re-fetch that brings nothing new does not show a new row", async () => {
    const shows: TranscriptRow[] = [];
    const timers: (() => void)[] = [];
    const fetches: Deferred<TranscriptRow>[] = [];
    const stop = refetchWhileWorking(
      "w",
      { open: () => working, lastLocalSave: () => undefined, show: (r) => shows.push(r) },
      {
        load: () => {
          const d = deferred<TranscriptRow>();
          fetches.push(d);
          return d.promise;
        },
        now: () => 0,
        setTimeout: (handler) => timers.push(handler),
        clearTimeout: () => {},
      },
    );
    timers[0]();
    fetches[0].resolve(copy(working));
    await new Promise((r) => setTimeout(r, 0));
    expect(shows).toEqual([]);
    expect(timers).toHaveLength(2);
    stop();
  });

  it("every 3 s after the previous fetch ended, until done; an answer for a transcript closed meanwhile is dropped", async () => {
    let shown: TranscriptRow | null = open;
    const fetches: Deferred<TranscriptRow>[] = [];
    const timers: (() => void)[] = [];
    const stop = refetchWhileWorking(
      "t",
      { open: () => shown, lastLocalSave: () => undefined, show: (r) => (shown = r) },
      {
        load: () => {
          const d = deferred<TranscriptRow>();
          fetches.push(d);
          return d.promise;
        },
        now: () => 0,
        setTimeout: (handler, ms) => {
          expect(ms).toBe(REFETCH_INTERVAL_MS);
          timers.push(handler);
          return timers.length;
        },
        clearTimeout: () => {},
      },
    );
    const settle = () => new Promise((r) => setTimeout(r, 0));
    expect(timers).toHaveLength(1);
    timers[0]();
    expect(fetches).toHaveLength(1);
    fetches[0].reject(new Error("offline"));
    await settle();
    expect(timers).toHaveLength(2);
    timers[1]();
    fetches[1].resolve(row("t", { status: "processing", title: "still working" }));
    await settle();
    expect(shown?.title).toBe("still working");
    timers[2]();
    shown = row("other", { status: "processing" });
    fetches[2].resolve(fetched);
    await settle();
    expect(shown.id).toBe("other");
    expect(timers).toHaveLength(3);
    stop();
  });
});
