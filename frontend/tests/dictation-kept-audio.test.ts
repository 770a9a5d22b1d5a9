// A signed-in user's successful dictation keeps its recording on this computer through the page's
// own session dependencies (no backup store among them), in the real object database, as the
// retention switch allows; the player then finds it by the history entry's id.
import "fake-indexeddb/auto";
import { afterEach, beforeEach, describe, expect, it, vi } from "vitest";
import { createDictationSession } from "../src/dictation/services";
import { dictationPlaybackSource, KEEP_LOCAL_AUDIO_KEY, resetLocalAudioForTests } from "../src/localAudio/retention";
import { FakeRecorder, FakeStream } from "./support/dictationFakes";

const USER = "5b0e7c4a-1f2d-4e3b-9a8c-7d6e5f4a3b2c";

beforeEach(async () => {
  localStorage.clear();
  resetLocalAudioForTests();
  await new Promise<void>((resolve) => {
    const request = indexedDB.deleteDatabase("parlune-desktop-audio");
    request.onsuccess = request.onerror = request.onblocked = () => resolve();
  });
  vi.spyOn(URL, "createObjectURL").mockImplementation(() => "blob:kept");
});
afterEach(() => vi.restoreAllMocks());

/** One dictation that recognises "Kept words." through the page's dependencies. */
async function dictate(userId: string | undefined) {
  const recorder = new FakeRecorder();
  const streams: FakeStream[] = [];
  const session = createDictationSession(
    { userId },
    {
      createRecorder: () => recorder,
      requestSession: async () => ({ apiKey: "key", sessionId: "session-1" }),
      completeSession: async () => ({}),
      createStream: (options) => {
        const stream = new FakeStream(options);
        streams.push(stream);
        return stream;
      },
      queueUsage: () => {},
      noteWarmupUsed: () => {},
      trackEvent: () => {},
      log: () => {},
    },
  );
  await session.start();
  recorder.opened.resolve();
  await vi.waitFor(() => expect(streams).toHaveLength(1));
  streams[0]!.connected.resolve();
  await vi.waitFor(() => expect(streams[0]!.state).toBe("connected"));
  const outcome = session.stop();
  await vi.waitFor(() => expect(streams[0]!.finishCalls).toBe(1));
  streams[0]!.result(["Kept", " words."]);
  streams[0]!.end();
  expect(await outcome).toBe("Kept words.");
  return session;
}

describe("kept dictation audio", () => {
  it.each([
    { switch: null, entry: true, kept: true, why: "kept by default" },
    { switch: "FALSE", entry: true, kept: true, why: "only exactly false switches it off" },
    { switch: "false", entry: true, kept: false, why: "the user turned keeping off" },
    { switch: null, entry: false, kept: false, why: "the text never reached the history" },
  ])("switch $switch, history entry $entry: $why", async (row) => {
    if (row.switch !== null) localStorage.setItem(KEEP_LOCAL_AUDIO_KEY, row.switch);
    const session = await dictate(USER);
    await session.confirmSuccessfulCompletion(row.entry ? { id: "entry-1", userId: USER } : undefined);
    const source = await dictationPlaybackSource("entry-1", USER);
    expect(source?.key.startsWith("dictation:entry-1:") ?? false).toBe(row.kept);
  });

  it("a dictation without a signed-in user keeps nothing", async () => {
    const session = await dictate(undefined);
    await session.confirmSuccessfulCompletion({ id: "entry-1", userId: USER });
    expect(await dictationPlaybackSource("entry-1")).toBeUndefined();
  });

  it("a second confirmation keeps nothing twice and a failure to store does not fail it", async () => {
    const session = await dictate(USER);
    const failing = vi.spyOn(indexedDB, "open").mockImplementation(() => {
      throw new Error("quota");
    });
    await expect(session.confirmSuccessfulCompletion({ id: "entry-1", userId: USER })).resolves.toBeUndefined();
    failing.mockRestore();
    resetLocalAudioForTests();
    await session.confirmSuccessfulCompletion({ id: "entry-1", userId: USER });
    expect(await dictationPlaybackSource("entry-1", USER)).toBeUndefined();
  });
});
