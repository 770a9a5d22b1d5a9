// Updates: version comparison and the release-notes rule, the download's bar and texts, the check's
// error texts, the install's refusals, failure and restart, and the automatic check's timer.
import { afterEach, beforeEach, describe, expect, it, vi } from "vitest";
import { en } from "../src/i18n/tables/en";
import type { UiTextTable } from "../src/i18n/tables";
import { resolveUiMessage } from "../src/errors/translate";
import type { DownloadEvent } from "../src/bridge/framework";
import { isVersionAtLeast } from "../src/updates/versions";
import { markReleaseNotesSeen, RELEASE_NOTES_SEEN_KEY, shouldShowReleaseNotes } from "../src/updates/releaseNotes";
import { applyDownloadEvent, NO_PROGRESS, progressBar } from "../src/updates/progress";
import { UpdateState, type UpdateDeps, type UpdateHandle } from "../src/updates/updateState";
import { armAutomaticCheck, UPDATE_CHECK_DELAY_MS, useAutomaticCheck, type AutomaticCheckInput } from "../src/updates/automaticCheck";
import { h, render } from "preact";
import { act } from "preact/test-utils";
import { deferred } from "./support/deferred";

const texts = en as unknown as UiTextTable;

function memoryStorage(entries: Record<string, string> = {}, faults: { read?: boolean; write?: boolean } = {}): Storage {
  const map = new Map(Object.entries(entries));
  return {
    get length() {
      return map.size;
    },
    key: (index: number) => [...map.keys()][index] ?? null,
    getItem(key: string) {
      if (faults.read) throw new DOMException("denied", "SecurityError");
      return map.get(key) ?? null;
    },
    setItem(key: string, value: string) {
      if (faults.write) throw new DOMException("full", "QuotaExceededError");
      map.set(key, value);
    },
    removeItem: (key: string) => void map.delete(key),
    clear: () => map.clear(),
  };
}

describe("isVersionAtLeast", () => {
  it.each([
    ["0.4.25", "0.4.25", true],
    ["0.4.26", "0.4.25", true],
    ["0.4.24", "0.4.25", false],
    ["0.5.0", "0.4.25", true],
    ["0.10.0", "0.9.9", true],
    ["1", "0.4.25", true],
    ["0.4", "0.4.0", true],
    ["0.4", "0.4.1", false],
    ["0.4.25.9", "0.4.26", false],
    ["0.4.x", "0.4.1", false],
    // unstripped suffix: the third part is not a number
    ["0.4.25-beta+7", "0.4.25", false],
    ["", "0.0.0", true],
  ])("%s ≥ %s is %s", (a, b, expected) => {
    expect(isVersionAtLeast(a, b)).toBe(expected);
  });
});

describe("shouldShowReleaseNotes", () => {
  it.each([
    { version: "0.4.25", done: true, stored: undefined, expected: true },
    { version: "0.4.25-beta+7", done: true, stored: undefined, expected: true },
    { version: "0.4.33+build.2", done: true, stored: undefined, expected: true },
    { version: "0.4.24", done: true, stored: undefined, expected: false },
    { version: "0.4.24-rc.1", done: true, stored: undefined, expected: false },
    { version: "0.4.33", done: false, stored: undefined, expected: false },
    { version: "0.4.33", done: true, stored: "0.4.25", expected: false },
    { version: "0.4.33", done: true, stored: "0.4.24", expected: true },
    { version: "0.4.33", done: true, stored: "unreadable", expected: false },
  ])("$version, onboarding done $done, stored $stored: $expected", ({ version, done, stored, expected }) => {
    const storage =
      stored === "unreadable" ? memoryStorage({}, { read: true }) : memoryStorage(stored === undefined ? {} : { [RELEASE_NOTES_SEEN_KEY]: stored });
    expect(shouldShowReleaseNotes(version, done, storage)).toBe(expected);
  });

  it("shows once: marking them seen ends it, and a refused write is ignored", () => {
    const storage = memoryStorage();
    expect(shouldShowReleaseNotes("0.4.33", true, storage)).toBe(true);
    markReleaseNotesSeen(storage);
    expect(storage.getItem(RELEASE_NOTES_SEEN_KEY)).toBe("0.4.25");
    expect(shouldShowReleaseNotes("0.4.33", true, storage)).toBe(false);
    expect(() => markReleaseNotesSeen(memoryStorage({}, { write: true }))).not.toThrow();
  });
});

describe("download progress", () => {
  const started = (contentLength: number | null | undefined): DownloadEvent => ({ event: "Started", data: { contentLength } });
  const chunk = (chunkLength: number): DownloadEvent => ({ event: "Progress", data: { chunkLength } });
  const finished: DownloadEvent = { event: "Finished" };

  it.each([
    { name: "nothing yet", events: [], width: 35, text: "Downloading update…" },
    { name: "no content length", events: [started(null), chunk(500), chunk(500)], width: 35, text: "Downloading update…" },
    { name: "content length absent, finished", events: [started(undefined), chunk(10), finished], width: 35, text: "Downloading update…" },
    { name: "content length 0", events: [started(0), chunk(10)], width: 35, text: "Downloading update…" },
    { name: "a quarter", events: [started(1000), chunk(100), chunk(150)], width: 25, text: "25% downloaded" },
    { name: "rounded down", events: [started(3), chunk(1)], width: 100 / 3, text: "33% downloaded" },
    { name: "rounded up", events: [started(3), chunk(2)], width: 200 / 3, text: "67% downloaded" },
    { name: "all bytes", events: [started(1000), chunk(1000)], width: 100, text: "Installing quietly… Parlune will reopen." },
    { name: "more than announced", events: [started(1000), chunk(800), chunk(800)], width: 100, text: "Installing quietly… Parlune will reopen." },
    { name: "finished early", events: [started(1000), chunk(10), finished], width: 100, text: "Installing quietly… Parlune will reopen." },
  ])("$name", ({ events, width, text }) => {
    const progress = events.reduce(applyDownloadEvent, NO_PROGRESS);
    const bar = progressBar(progress);
    expect(bar.width).toBeCloseTo(width, 6);
    expect(bar.text(texts)).toBe(text);
  });
});

const HANDLE: UpdateHandle = {
  rid: 7,
  available: true,
  currentVersion: "0.4.33",
  version: "0.4.34",
  date: "2026-12-16T10:00:00Z",
  body: "Faster start.",
  rawJson: { version: "0.4.34" },
};

function fakeDeps(overrides: Partial<UpdateDeps> = {}) {
  const calls: string[] = [];
  const deps: UpdateDeps = {
    inside: () => true,
    check: vi.fn(async () => HANDLE),
    downloadAndInstall: vi.fn(async () => {
      calls.push("download");
    }),
    restart: vi.fn(async () => {
      calls.push("restart");
    }),
  };
  for (const [name, fn] of Object.entries(overrides)) (deps as unknown as Record<string, unknown>)[name] = name === "inside" ? fn : vi.fn(fn as () => unknown);
  return { deps, calls };
}

const shownError = (state: UpdateState) => resolveUiMessage(state.snapshot.checkError, texts);

describe("checkForUpdate", () => {
  it.each([
    ["The update manifest request failed: 404 Not Found", en.dictation.noUpdateChannel],
    ["HTTP 404", en.dictation.noUpdateChannel],
    ["manifest not found", en.dictation.noUpdateChannel],
    [new Error("Not Found"), en.dictation.noUpdateChannel],
    ["Could not reach the update server.", "Could not reach the update server."],
    [new Error("The update server's certificate was not accepted."), "The update server's certificate was not accepted."],
    [42, "42"],
    ["", en.runtimeErrors.unexpected],
  ])("a check failing with %j shows %j", async (failure, expected) => {
    const { deps } = fakeDeps({ check: async () => Promise.reject(failure) });
    const state = new UpdateState(deps);
    expect(await state.checkForUpdate()).toBeNull();
    expect(shownError(state)).toBe(expected);
  });

  it("keeps the offered update through a failed check, clears the error on the next, and a null answer removes it", async () => {
    let answer: () => Promise<UpdateHandle | null> = async () => HANDLE;
    const state = new UpdateState(fakeDeps({ check: () => answer() }).deps);
    expect(await state.checkForUpdate()).toEqual(HANDLE);
    answer = () => Promise.reject("The update check did not answer in time.");
    await state.checkForUpdate();
    expect(state.snapshot.handle).toEqual(HANDLE);
    expect(shownError(state)).toBe("The update check did not answer in time.");

    const pending = deferred<UpdateHandle | null>();
    answer = () => pending.promise;
    const running = state.checkForUpdate();
    expect(state.snapshot.checkError).toBe("");
    pending.resolve(null);
    expect(await running).toBeNull();
    expect(state.snapshot.handle).toBeNull();
  });

  it("answers nothing outside the program without asking", async () => {
    const { deps } = fakeDeps({ inside: () => false });
    const state = new UpdateState(deps);
    expect(await state.checkForUpdate()).toBeNull();
    expect(deps.check).not.toHaveBeenCalled();
  });
});

describe("installUpdate", () => {
  async function offered(overrides: Partial<UpdateDeps> = {}) {
    const fake = fakeDeps(overrides);
    const state = new UpdateState(fake.deps);
    await state.checkForUpdate();
    return { ...fake, state };
  }

  it("refuses without an update and while a recording is busy", async () => {
    const none = new UpdateState(fakeDeps({ check: async () => null }).deps);
    await none.checkForUpdate();
    const busy = await offered();
    for (const [state, recordingBusy] of [[none, false], [busy.state, true]] as const) {
      await state.installUpdate(recordingBusy);
      expect(state.snapshot.installing).toBe(false);
    }
    expect(busy.deps.downloadAndInstall).not.toHaveBeenCalled();
  });

  it("runs once at a time, reports progress, then restarts", async () => {
    const download = deferred<void>();
    let onEvent: (event: DownloadEvent) => void = () => {};
    const { state, deps, calls } = await offered({
      downloadAndInstall: vi.fn((_rid: number, handler: (event: DownloadEvent) => void) => {
        onEvent = handler;
        return download.promise;
      }),
    });
    const shellFlags: boolean[] = [];
    state.subscribe((snapshot) => shellFlags.push(snapshot.installing));
    const first = state.installUpdate(false);
    expect(state.installing).toBe(true);
    await state.installUpdate(false);
    expect(deps.downloadAndInstall).toHaveBeenCalledTimes(1);
    expect(deps.downloadAndInstall).toHaveBeenCalledWith(7, expect.any(Function));

    onEvent({ event: "Started", data: { contentLength: 200 } });
    onEvent({ event: "Progress", data: { chunkLength: 50 } });
    expect(state.snapshot.progress).toEqual({ downloaded: 50, total: 200 });
    expect(deps.restart).not.toHaveBeenCalled();
    onEvent({ event: "Finished" });
    download.resolve();
    await first;
    expect(calls).toEqual(["restart"]);
    expect(state.installing).toBe(true);
    expect(shellFlags.every(Boolean)).toBe(true);
  });

  it.each([
    ["the download", { downloadAndInstall: async () => Promise.reject("The update's signature does not match.") }, "The update's signature does not match."],
    ["the restart", { restart: async () => Promise.reject(new Error("The program could not restart.")) }, "The program could not restart."],
    ["without words", { downloadAndInstall: async () => Promise.reject(undefined) }, en.runtimeErrors.unexpected],
  ])("a failure of %s shows its error, ends installing and may be tried again", async (_name, overrides, expected) => {
    const { state, deps } = await offered(overrides as Partial<UpdateDeps>);
    await state.installUpdate(false);
    expect(state.snapshot.installing).toBe(false);
    expect(resolveUiMessage(state.snapshot.installError, texts)).toBe(expected);
    expect(state.snapshot.handle).toEqual(HANDLE);
    await state.installUpdate(false);
    expect(deps.downloadAndInstall).toHaveBeenCalledTimes(2);
  });

  it("starts a new try from zero with the old error cleared", async () => {
    let fail = true;
    let onEvent: (event: DownloadEvent) => void = () => {};
    const download = deferred<void>();
    const { state } = await offered({
      downloadAndInstall: async (_rid, handler) => {
        onEvent = handler;
        handler({ event: "Started", data: { contentLength: 10 } });
        handler({ event: "Progress", data: { chunkLength: 4 } });
        if (fail) throw "The download broke off.";
        return download.promise;
      },
    });
    await state.installUpdate(false);
    fail = false;
    const second = state.installUpdate(false);
    expect(state.snapshot.installError).toBe("");
    expect(state.snapshot.progress).toEqual({ downloaded: 4, total: 10 });
    onEvent({ event: "Progress", data: { chunkLength: 6 } });
    expect(state.snapshot.progress).toEqual({ downloaded: 10, total: 10 });
    download.resolve();
    await second;
  });
});

function Checker(props: AutomaticCheckInput) {
  useAutomaticCheck(props);
  return null;
}

describe("automatic check", () => {
  beforeEach(() => vi.useFakeTimers());
  afterEach(() => vi.useRealTimers());

  it("checks 12 s after it is armed, and not when a condition is missing", () => {
    const check = vi.fn();
    const session = { access_token: "a" };
    const cancels = [
      armAutomaticCheck({ inside: true, session, onboardingFinished: true, check }),
      armAutomaticCheck({ inside: false, session, onboardingFinished: true, check }),
      armAutomaticCheck({ inside: true, session: null, onboardingFinished: true, check }),
      armAutomaticCheck({ inside: true, session, onboardingFinished: false, check }),
    ];
    expect(cancels.map((cancel) => typeof cancel)).toEqual(["function", "undefined", "undefined", "undefined"]);
    vi.advanceTimersByTime(UPDATE_CHECK_DELAY_MS - 1);
    expect(check).not.toHaveBeenCalled();
    vi.advanceTimersByTime(1);
    expect(check).toHaveBeenCalledTimes(1);
    vi.advanceTimersByTime(10 * UPDATE_CHECK_DELAY_MS);
    expect(check).toHaveBeenCalledTimes(1);
  });

  it("re-arms on each new session object: a token refresh 5 s in moves the check to 12 s after it; signing out cancels it", () => {
    const check = vi.fn();
    const host = document.createElement("div");
    const show = (session: unknown, onboardingFinished = true) => act(() => render(h(Checker, { inside: true, session, onboardingFinished, check }), host));
    show({ access_token: "a" });
    vi.advanceTimersByTime(5_000);
    show({ access_token: "b" });
    vi.advanceTimersByTime(UPDATE_CHECK_DELAY_MS - 1);
    expect(check).not.toHaveBeenCalled();
    vi.advanceTimersByTime(1);
    expect(check).toHaveBeenCalledTimes(1);

    show({ access_token: "c" });
    vi.advanceTimersByTime(5_000);
    show(null);
    vi.advanceTimersByTime(UPDATE_CHECK_DELAY_MS);
    expect(check).toHaveBeenCalledTimes(1);
    render(null, host);
  });
});
