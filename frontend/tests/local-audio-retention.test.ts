// Kept recordings: the switch and its start date, the 30-day rule on meeting files and dictation
// blobs, pruning that keeps what could not be deleted, delete-all (also by turning the switch off),
// and the playback sources the player receives. The program's playback folder is a map here.
import "fake-indexeddb/auto";
import { afterEach, beforeEach, describe, expect, it, vi } from "vitest";
import {
  changeKeepingLocalAudio,
  dictationPlaybackSource,
  isKeepingLocalAudio,
  keepDictationAudio,
  KEEP_LOCAL_AUDIO_KEY,
  KEPT_MEETING_AUDIO_KEY,
  LOCAL_AUDIO_SINCE_KEY,
  localAudioSince,
  meetingPlaybackSource,
  pruneLocalAudio,
  readKeptMeetingAudio,
  registerImportPlayback,
  resetLocalAudioForTests,
  retainMeetingForPlayback,
  RETENTION_MS,
  startLocalAudioPruning,
} from "../src/localAudio/retention";
import { installNative, type NativeStub } from "./support/native";
import { PAGE_EVENTS } from "../src/shared/events";

const NOW = Date.UTC(2026, 11, 10, 12);
const DAY = 86_400_000;
let native: NativeStub;
let folder: Map<string, string>;
let refusing: Set<string>;
let changes: number;
let urls = 0;
const onChange = () => changes++;

beforeEach(async () => {
  localStorage.clear();
  resetLocalAudioForTests();
  await new Promise<void>((resolve) => {
    const request = indexedDB.deleteDatabase("parlune-desktop-audio");
    request.onsuccess = request.onerror = request.onblocked = () => resolve();
  });
  folder = new Map();
  refusing = new Set();
  changes = 0;
  // records come back from the object database as structured clones, which this test engine cannot make Blobs of
  vi.spyOn(URL, "createObjectURL").mockImplementation(() => `blob:test-${++urls}`);
  vi.spyOn(URL, "revokeObjectURL").mockImplementation(() => {});
  vi.spyOn(globalThis, "fetch").mockImplementation(async () => new Response(new Blob(["mp4 bytes"], { type: "audio/mp4" })));
  window.addEventListener(PAGE_EVENTS.localAudioChanged, onChange);
  native = installNative((call) => {
    const path = String(call.args.path ?? "");
    switch (call.cmd) {
      case "retain_meeting_audio": {
        const kept = `/data/playback/${call.args.transcriptionId}.mp4`;
        folder.set(kept, "mp4");
        return { value: kept };
      }
      case "delete_playback_audio":
        if (refusing.has(path)) return { error: "Permission denied" };
        folder.delete(path);
        return { value: null };
      case "prune_playback_audio": {
        const keep = new Set(call.args.keep as string[]);
        let removed = 0;
        for (const file of [...folder.keys()]) if (!keep.has(file)) folder.delete(file), removed++;
        return { value: removed };
      }
      case "playback_audio_exists":
        return { value: folder.has(path) };
      default:
        return { value: null };
    }
  });
});

afterEach(() => {
  native.uninstall();
  window.removeEventListener(PAGE_EVENTS.localAudioChanged, onChange);
  vi.useRealTimers();
  vi.restoreAllMocks();
});

const blob = (text = "opus") => new Blob([text], { type: "audio/webm" });

describe("the switch", () => {
  it.each([
    [null, true],
    ["true", true],
    ["FALSE", true],
    ["False", true],
    ["false", false],
  ])("stored %s reads as %s", (stored, on) => {
    if (stored !== null) localStorage.setItem(KEEP_LOCAL_AUDIO_KEY, stored);
    expect(isKeepingLocalAudio()).toBe(on);
  });

  it("fixes its start date at the first ask, never before the first version that kept audio", () => {
    expect(localAudioSince(Date.UTC(2026, 0, 1))).toBe(Date.UTC(2026, 10, 19));
    expect(localAudioSince(NOW)).toBe(Date.UTC(2026, 10, 19));
    localStorage.setItem(LOCAL_AUDIO_SINCE_KEY, "-5");
    expect(localAudioSince(NOW)).toBe(NOW);
    expect(localStorage.getItem(LOCAL_AUDIO_SINCE_KEY)).toBe(String(NOW));
  });

  it("keeps nothing new while off", async () => {
    localStorage.setItem(KEEP_LOCAL_AUDIO_KEY, "false");
    expect(await retainMeetingForPlayback({ path: "/rec/m.wav", transcriptionId: "t1", userId: "u1" })).toBe(false);
    expect(await keepDictationAudio({ id: "d1", userId: "u1", audio: blob(), mimeType: "audio/webm" })).toBe(false);
    registerImportPlayback("t2", blob(), 0);
    expect(native.calls.filter((c) => c.cmd === "retain_meeting_audio")).toHaveLength(0);
    expect(await meetingPlaybackSource("t2")).toBeUndefined();
  });
});

describe("meeting files", () => {
  it("indexes a kept file newest first and replaces one of the same transcript", async () => {
    await retainMeetingForPlayback({ path: "/rec/a.wav", transcriptionId: "t1", userId: "u1", now: NOW - 2 * DAY });
    await retainMeetingForPlayback({ path: "/rec/b.wav", transcriptionId: "t2", userId: "u1", now: NOW - DAY });
    await retainMeetingForPlayback({ path: "/rec/a.wav", transcriptionId: "t1", userId: "u1", now: NOW });
    expect(readKeptMeetingAudio().map((k) => [k.transcriptionId, k.retainedAt])).toEqual([
      ["t1", new Date(NOW).toISOString()],
      ["t2", new Date(NOW - DAY).toISOString()],
    ]);
    expect(changes).toBe(3);
  });

  it("answers false and changes nothing when the program cannot keep the file", async () => {
    native.respond = () => ({ error: "No recording small enough to keep for playback." });
    expect(await retainMeetingForPlayback({ path: "/rec/a.wav", transcriptionId: "t1", userId: "u1" })).toBe(false);
    expect(localStorage.getItem(KEPT_MEETING_AUDIO_KEY)).toBeNull();
  });

  it.each([
    ["fresh", NOW - 29 * DAY, true],
    ["exactly 30 days", NOW - RETENTION_MS, false],
    ["older", NOW - 31 * DAY, false],
  ])("plays a %s file only within 30 days", async (_name, retained, plays) => {
    await retainMeetingForPlayback({ path: "/rec/a.wav", transcriptionId: "t1", userId: "u1", now: retained });
    const source = await meetingPlaybackSource("t1", undefined, NOW);
    expect(source !== undefined).toBe(plays);
  });

  it("offers no source for an unparsable date, another user, or a file the folder lost", async () => {
    localStorage.setItem(KEPT_MEETING_AUDIO_KEY, JSON.stringify([{ transcriptionId: "t1", userId: "u1", path: "/data/playback/t1.mp4", retainedAt: "soon" }]));
    folder.set("/data/playback/t1.mp4", "mp4");
    expect(await meetingPlaybackSource("t1", undefined, NOW)).toBeUndefined();
    await retainMeetingForPlayback({ path: "/rec/a.wav", transcriptionId: "t2", userId: "u1", now: NOW });
    expect(await meetingPlaybackSource("t2", "u2", NOW)).toBeUndefined();
    folder.clear();
    expect(await meetingPlaybackSource("t2", "u1", NOW)).toBeUndefined();
  });
});

describe("pruning", () => {
  it("deletes expired files, keeps an entry whose file could not go, and tells the folder what stays", async () => {
    await retainMeetingForPlayback({ path: "/r/1.wav", transcriptionId: "old", userId: "u1", now: NOW - 40 * DAY });
    await retainMeetingForPlayback({ path: "/r/2.wav", transcriptionId: "stuck", userId: "u2", now: NOW - 40 * DAY });
    await retainMeetingForPlayback({ path: "/r/3.wav", transcriptionId: "new", userId: "u1", now: NOW - DAY });
    folder.set("/data/playback/stray.mp4", "mp4");
    refusing.add("/data/playback/stuck.mp4");
    await keepDictationAudio({ id: "d-old", userId: "u1", audio: blob(), mimeType: "audio/webm", retainedAt: new Date(NOW - 31 * DAY).toISOString() });
    await keepDictationAudio({ id: "d-new", userId: "u1", audio: blob(), mimeType: "audio/webm", retainedAt: new Date(NOW).toISOString() });

    expect(await pruneLocalAudio({ now: NOW })).toBe(2);
    expect(readKeptMeetingAudio().map((k) => k.transcriptionId).sort()).toEqual(["new", "stuck"]);
    expect(native.calls.filter((c) => c.cmd === "prune_playback_audio").at(-1)?.args.keep)
      .toEqual(expect.arrayContaining(["/data/playback/new.mp4", "/data/playback/stuck.mp4"]));
    expect(folder.has("/data/playback/stray.mp4")).toBe(false);
    expect(await dictationPlaybackSource("d-old", undefined, NOW)).toBeUndefined();
    expect(await dictationPlaybackSource("d-new", "u1", NOW)).toMatchObject({ key: `dictation:d-new:${new Date(NOW).toISOString()}`, offsetSeconds: 0 });
  });

  it("turning the switch off deletes every kept item of every user and forgets imports", async () => {
    await retainMeetingForPlayback({ path: "/r/1.wav", transcriptionId: "a", userId: "u1", now: NOW });
    await retainMeetingForPlayback({ path: "/r/2.wav", transcriptionId: "b", userId: "u2", now: NOW });
    await keepDictationAudio({ id: "d1", userId: "u2", audio: blob(), mimeType: "audio/webm" });
    registerImportPlayback("imp", blob("file"), 12);
    changes = 0;
    expect(await changeKeepingLocalAudio(false)).toBe(3);
    expect(folder.size).toBe(0);
    expect(localStorage.getItem(KEPT_MEETING_AUDIO_KEY)).toBeNull();
    expect(localStorage.getItem(KEEP_LOCAL_AUDIO_KEY)).toBe("false");
    expect(await dictationPlaybackSource("d1")).toBeUndefined();
    localStorage.setItem(KEEP_LOCAL_AUDIO_KEY, "true");
    expect(await meetingPlaybackSource("imp")).toBeUndefined();
    expect(changes).toBeGreaterThanOrEqual(2);
  });

  it("prunes at start and every 6 hours", async () => {
    vi.useFakeTimers({ toFake: ["setInterval", "clearInterval"] });
    const stop = startLocalAudioPruning();
    await vi.waitFor(() => expect(native.calls.filter((c) => c.cmd === "prune_playback_audio")).toHaveLength(1));
    vi.advanceTimersByTime(21_600_000);
    await vi.waitFor(() => expect(native.calls.filter((c) => c.cmd === "prune_playback_audio")).toHaveLength(2));
    stop();
    vi.advanceTimersByTime(21_600_000);
    expect(native.calls.filter((c) => c.cmd === "prune_playback_audio")).toHaveLength(2);
  });
});

describe("playback sources", () => {
  it("plays both parts of one imported file from the same file at their offsets", async () => {
    const file = blob("whole file");
    registerImportPlayback("part1", file, 0, 1800);
    registerImportPlayback("part2", file, 1800, 600);
    registerImportPlayback("neg", file, -4);
    registerImportPlayback("bad-part", file, 0, Number.NaN);
    const one = await meetingPlaybackSource("part1");
    const two = await meetingPlaybackSource("part2");
    expect([one?.key, two?.key, (await meetingPlaybackSource("neg"))?.offsetSeconds]).toEqual(["import:part1:0", "import:part2:1800", 0]);
    // a part knows its own length; a file sent whole (or a length that is no number) has none
    expect([one?.partSeconds, two?.partSeconds, (await meetingPlaybackSource("neg"))?.partSeconds, (await meetingPlaybackSource("bad-part"))?.partSeconds]).toEqual([1800, 600, undefined, undefined]);
    expect(URL.createObjectURL).toHaveBeenCalledWith(file);
    two!.release();
    expect(URL.revokeObjectURL).toHaveBeenCalledWith(two!.src);
  });

  it("fetches a kept file of the program's own scheme into a blob, since media players load only http, https and blob", async () => {
    const fetchSpy = vi.mocked(fetch);
    await retainMeetingForPlayback({ path: "/rec/a.wav", transcriptionId: "t1", userId: "u1", now: NOW });
    const source = await meetingPlaybackSource("t1", undefined, NOW);
    expect(fetchSpy).toHaveBeenCalledWith(`asset://localhost/${encodeURIComponent("/data/playback/t1.mp4")}`);
    expect(source).toMatchObject({ key: "file:/data/playback/t1.mp4", offsetSeconds: 0 });
    expect(source!.src.startsWith("blob:")).toBe(true);
  });
});
