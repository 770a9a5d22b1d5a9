// One dictation with the microphone, the backend and the speech stream replaced by scripted parts
// and the clock by fake timers: the parallel start, the queue flushed in order, the capture limit,
// every row of the failure table, cancel and abandon, the usage report, and the rules that keep
// the finish's own texts and the temporary key where they belong.
import { afterEach, beforeEach, describe, expect, it, vi } from "vitest";
import { en } from "../src/i18n/tables/en";
import { dictationErrorFor } from "../src/dictation/errors";
import {
  BACKUP_SUFFIX,
  DictationSession,
  withBackupSuffix,
  type DictationBackup,
  type DictationDependencies,
  type DictationSessionOptions,
} from "../src/dictation/session";
import { deferred } from "./support/deferred";
import { SUPPORTED_LANGUAGES, loadAllTextTables, type UiTextTable } from "../src/i18n/tables";
import { formatText } from "../src/i18n/locale";
import { translateErrorMessage } from "../src/errors/translate";
import { FakeRecorder, FakeStream } from "./support/dictationFakes";
import { MicrophoneRecorder, type MediaCapture } from "../src/dictation/recorder";

const API_KEY = "stt-temporary-key-7f3a9c";
const SESSION_ID = "3d6f0c1e-6a8b-4f5e-9c2d-1a7b8e9f0a12";

interface Rig {
  session: DictationSession;
  recorder: FakeRecorder;
  backend: ReturnType<typeof deferred<unknown>>;
  streams: FakeStream[];
  completions: unknown[];
  completionAnswer: () => Promise<unknown>;
  usage: unknown[];
  backups: Map<string, DictationBackup>;
  events: { name: string; props: Record<string, unknown> }[];
  logs: unknown[];
  phases: string[];
  ended: string[];
  deps: DictationDependencies;
}

function rig(options: DictationSessionOptions = {}, overrides: Partial<DictationDependencies> = {}): Rig {
  const r = {
    recorder: new FakeRecorder(),
    backend: deferred<unknown>(),
    streams: [] as FakeStream[],
    completions: [] as unknown[],
    completionAnswer: () => Promise.resolve({ ok: true }),
    usage: [] as unknown[],
    backups: new Map<string, DictationBackup>(),
    events: [] as { name: string; props: Record<string, unknown> }[],
    logs: [] as unknown[],
    phases: [] as string[],
    ended: [] as string[],
  } as Rig;
  let ids = 0;
  r.deps = {
    createRecorder: () => r.recorder,
    requestSession: () => r.backend.promise as never,
    completeSession: (body) => {
      r.completions.push(body);
      return r.completionAnswer();
    },
    createStream: (o) => {
      const s = new FakeStream(o);
      r.streams.push(s);
      return s;
    },
    speechEndpoint: () => "wss://stt.test/transcribe-websocket",
    languageTags: () => ["en-US", "nb-NO"],
    backups: {
      save: async (b) => void r.backups.set(b.id, { ...b }),
      markFailed: async (id, message) => {
        const b = r.backups.get(id);
        if (b) Object.assign(b, { status: "failed", error: message });
      },
      remove: async (id) => void r.backups.delete(id),
    },
    queueUsage: (record) => void r.usage.push(record),
    noteWarmupUsed: () => {},
    trackEvent: (name, props) => void r.events.push({ name, props }),
    log: (text, detail) => void r.logs.push([text, detail]),
    now: () => Date.now(),
    monotonic: () => Date.now(),
    newId: () => `backup-${++ids}`,
    timers: { setTimeout: (h, ms) => setTimeout(h, ms), clearTimeout: (t) => clearTimeout(t as never) },
    ...overrides,
  };
  r.session = new DictationSession(
    { userId: "user-1", onPhaseChange: (p) => r.phases.push(p), onCaptureEnded: (e) => r.ended.push(e), ...options },
    r.deps,
  );
  return r;
}

/** Starts, opens the microphone and the backend, and connects the stream. */
/** Starts with the microphone open and the backend answered: the stream is asked for, not open. */
async function connecting(r: Rig, answer: unknown = { apiKey: API_KEY, sessionId: SESSION_ID, maxDurationSeconds: 1800 }) {
  await r.session.start();
  r.recorder.opened.resolve();
  r.backend.resolve(answer);
  await vi.advanceTimersByTimeAsync(0);
}

async function streaming(r: Rig, answer?: unknown) {
  await connecting(r, answer);
  r.streams[0]!.connected.resolve();
  await vi.advanceTimersByTimeAsync(0);
  return r.streams[0]!;
}

/** Stops, lets the stream finish with the given words, and gives the outcome. */
async function finishWith(r: Rig, stream: FakeStream, words: string[] = []) {
  const outcome = r.session.stop();
  await vi.advanceTimersByTimeAsync(0);
  if (words.length) stream.result(words);
  stream.end();
  return outcome;
}

const abandons = (r: Rig) => r.completions.filter((c) => (c as { failed?: boolean }).failed === true);

beforeEach(() => {
  vi.useFakeTimers({ now: Date.parse("2026-12-15T12:00:00Z") });
});
afterEach(() => vi.useRealTimers());

describe("a dictation that works", () => {
  it("opens microphone and backend at once, queues early audio and sends it first, in order", async () => {
    const r = rig();
    await r.session.start();
    expect(r.phases).toEqual(["opening"]);
    r.recorder.opened.resolve();
    await vi.advanceTimersByTimeAsync(0);
    expect(r.phases).toEqual(["opening", "capturing"]);
    r.recorder.slice(1);
    r.recorder.slice(2);
    await vi.advanceTimersByTimeAsync(2_000);
    r.backend.resolve({ apiKey: API_KEY, sessionId: SESSION_ID });
    await vi.advanceTimersByTimeAsync(0);
    const stream = r.streams[0]!;
    expect(stream.options.apiKey).toBe(API_KEY);
    expect(stream.options.start).toEqual({
      model: "stt-rt-v6",
      audio_format: "auto",
      enable_language_identification: true,
      language_hints: ["en", "no"],
      enable_endpoint_detection: false,
    });
    expect(stream.options.connectTimeoutMs).toBe(20_000);
    r.recorder.slice(3);
    stream.connected.resolve();
    await vi.advanceTimersByTimeAsync(0);
    r.recorder.slice(4);
    expect(stream.sent).toEqual([1, 2, 3, 4]);
    expect(r.phases).toEqual(["opening", "capturing", "connecting", "streaming"]);
    stream.result(["Hello", " world", "."]);
    const text = await finishWith(r, stream, [" Um,", " done", " ."]);
    expect(text).toBe("Hello world. Um, done.");
    expect(r.phases.at(-1)).toBe("finalizing");
    expect(r.usage).toEqual([{ userId: "user-1", sessionId: SESSION_ID, durationSeconds: 2 }]);
    expect(r.completions).toEqual([]);
    await vi.advanceTimersByTimeAsync(0);
    expect([...r.backups.values()].map((b) => [b.status, b.mimeType, b.durationSeconds])).toEqual([["pending", "audio/webm", 2]]);
    expect(Object.keys(r.session.timings).sort()).toEqual(["backupSaved", "finalTranscript", "finishSent", "recorderStopped", "release"]);
  });

  it("answers the text with the microphone still open; frees it and ends the recorder's file in the next task, after the caller's next steps", async () => {
    const r = rig();
    const stream = await streaming(r);
    const seen: string[] = [];
    const state = () => `released ${r.recorder.released}, file ended ${r.recorder.fileEndings}, backups ${r.backups.size}`;
    const done = finishWith(r, stream, ["Sent", " first"]).then((text) => {
      seen.push(`${text}: ${state()}`);
      return Promise.resolve().then(() => seen.push(`insertion call: ${state()}`));
    });
    await done;
    // the recording is in its store before the text: it was written at the stop
    expect(seen).toEqual(["Sent first: released 0, file ended 0, backups 1", "insertion call: released 0, file ended 0, backups 1"]);
    await vi.runOnlyPendingTimersAsync();
    expect(state()).toBe("released 1, file ended 1, backups 1");
    expect([...r.backups.values()].map((b) => [b.status, b.audio.size])).toEqual([["pending", 1000]]);
  });

  it("frees the microphone after a failed stop too", async () => {
    const r = rig({ finishTimeoutMs: 5_000 });
    await r.session.start();
    r.recorder.opened.resolve();
    const outcome = r.session.stop();
    outcome.catch(() => {});
    await vi.advanceTimersByTimeAsync(5_000);
    await expect(outcome).rejects.toThrow(en.errors.connectionSlow);
    await vi.runOnlyPendingTimersAsync();
    expect(r.recorder.released).toBe(1);
  });

  it("removes filler words when asked, with the detected languages", async () => {
    const r = rig({ removeFillerWords: true });
    const stream = await streaming(r);
    expect(await finishWith(r, stream, ["Um,", " we", " go", "."])).toBe("We go.");
  });

  it("delivers the text when the service ended the stream on its own, dropping later slices", async () => {
    const r = rig();
    const stream = await streaming(r);
    stream.result(["All", " said"]);
    stream.end();
    expect(r.ended).toEqual(["finished"]);
    r.recorder.slice(9);
    const text = await r.session.stop();
    expect(text).toBe("All said");
    expect(stream.finishCalls).toBe(0);
    expect(stream.sent).toEqual([]);
  });

  it.each([
    ["no limit in the answer", {}, 300_000],
    ["zero", { maxDurationSeconds: 0 }, 300_000],
    ["5000", { maxDurationSeconds: 5000 }, 1_800_000],
    ["0.2", { maxDurationSeconds: 0.2 }, 1_000],
  ])("capture limit with %s counts from the start", async (_label, extra, limitMs) => {
    const r = rig();
    await r.session.start();
    r.recorder.opened.resolve();
    await vi.advanceTimersByTimeAsync(500);
    r.backend.resolve({ apiKey: API_KEY, sessionId: SESSION_ID, ...extra });
    await vi.advanceTimersByTimeAsync(limitMs - 501);
    expect(r.ended).toEqual([]);
    await vi.advanceTimersByTimeAsync(1);
    expect(r.ended).toEqual(["limit"]);
    expect(r.session.didReachCaptureLimit()).toBe(true);
  });
});

describe("the failure table", () => {
  it("no recorder: the microphone did not start, nothing else happens", async () => {
    const r = rig({}, { createRecorder: () => { throw new Error("constructor failed"); } });
    await r.session.start();
    await expect(r.session.stop()).rejects.toThrow(en.errors.micDidNotStart);
    expect(r.completions).toEqual([]);
    expect(r.backups.size).toBe(0);
  });

  it.each([
    ["not ready", false, en.errors.micNotReady],
    ["silent", true, en.errors.micSilent],
  ])("empty recording, microphone %s", async (_label, silence, message) => {
    const r = rig();
    await streaming(r);
    r.recorder.sizeAtStop = 0;
    r.recorder.capturedSilence = silence;
    await vi.advanceTimersByTimeAsync(700);
    await expect(r.session.stop()).rejects.toThrow(new RegExp(`^${message.replace(/[.?()]/g, "\\$&")}$`));
    expect(r.backups.size).toBe(0);
    expect(abandons(r)).toEqual([{ sessionId: SESSION_ID, failed: true }]);
    expect(r.events).toEqual([{ name: "dictation_capture_empty", props: { recorderMime: "audio/webm;codecs=opus", chunks: 3, heldMs: 700 } }]);
  });

  it("the stream not open 45 s after stop: the slow-connection text, unmapped, with the suffix", async () => {
    const r = rig();
    await connecting(r);
    const outcome = r.session.stop();
    outcome.catch(() => {});
    await vi.advanceTimersByTimeAsync(44_999);
    let settled = false;
    void outcome.then(() => (settled = true), () => (settled = true));
    await vi.advanceTimersByTimeAsync(0);
    expect(settled).toBe(false);
    await vi.advanceTimersByTimeAsync(1);
    const message = `${en.errors.connectionSlow} ${BACKUP_SUFFIX}`;
    await expect(outcome).rejects.toThrow(message);
    expect([...r.backups.values()].map((b) => [b.status, b.error])).toEqual([["failed", message]]);
    expect(abandons(r)).toHaveLength(1);
    expect(r.streams[0]!.closed).toBeGreaterThan(0);
  });

  it("a given finish time-out also bounds the wait for the stream to open", async () => {
    const r = rig({ finishTimeoutMs: 5_000 });
    await r.session.start();
    r.recorder.opened.resolve();
    const outcome = r.session.stop();
    outcome.catch(() => {});
    await vi.advanceTimersByTimeAsync(5_000);
    await expect(outcome).rejects.toThrow(en.errors.connectionSlow);
  });

  it("a service error while the user speaks keeps recording: the whole recording is kept and the stop fails with the mapped text and the suffix", async () => {
    const lost: string[] = [];
    const r = rig({ onConnectionLost: () => lost.push("lost") });
    const stream = await streaming(r);
    r.recorder.slice(1);
    stream.emit("error", new Error("WebSocket closed unexpectedly"));
    stream.emit("error", new Error("Request timeout"));
    expect([lost, r.ended, r.recorder.stopped]).toEqual([["lost"], [], 0]);
    expect(stream.closed).toBeGreaterThan(0);
    // the user goes on speaking for three seconds: nothing more is sent, all of it is recorded
    r.recorder.slice(2);
    await vi.advanceTimersByTimeAsync(3_000);
    r.recorder.sizeAtStop = 4_000;
    const message = `${en.errors.connectionLost} ${BACKUP_SUFFIX}`;
    await expect(r.session.stop()).rejects.toThrow(message);
    expect(stream.sent).toEqual([1]);
    expect([...r.backups.values()].map((b) => [b.status, b.error, b.audio.size, b.durationSeconds])).toEqual([["failed", message, 4_000, 3]]);
    expect(abandons(r)).toHaveLength(1);
  });

  it("a failed backend keeps the recording going too, and the capture limit still ends it", async () => {
    const lost: string[] = [];
    const r = rig({ onConnectionLost: () => lost.push("lost") });
    await r.session.start();
    r.backend.reject(new Error("Edge Function returned a non-2xx status code"));
    await vi.advanceTimersByTimeAsync(0);
    r.recorder.opened.resolve();
    await vi.advanceTimersByTimeAsync(0);
    // the microphone listens after the failure: the capture goes on
    expect([lost, r.phases, r.ended, r.recorder.stopped]).toEqual([["lost"], ["opening", "capturing"], [], 0]);
    await vi.advanceTimersByTimeAsync(1_800_000);
    expect(r.ended).toEqual(["limit"]);
    await expect(r.session.stop()).rejects.toThrow(`Edge Function returned a non-2xx status code. ${BACKUP_SUFFIX}`);
  });

  it("a failed microphone ends the capture at once", async () => {
    const r = rig({ onConnectionLost: () => r.ended.push("lost") });
    const stream = await streaming(r);
    r.recorder.handlers!.onError(new Error("The audio recorder failed."));
    expect([r.ended, r.recorder.stopped, stream.closed]).toEqual([["error"], 1, 0]);
  });

  it.each([
    ["Internal server error", "Internal server error."],
    ["quota exceeded: 3 of 3 sessions", "quota exceeded: 3 of 3 sessions."],
    ["The service is busy. Try later.", "The service is busy. Try later."],
    ["Zu viele Anfragen!", "Zu viele Anfragen!"],
    ["Rate limited (try again soon)", "Rate limited (try again soon)."],
    ["Der Dienst antwortet nicht…", "Der Dienst antwortet nicht…"],
    ["Unbekannter Fehler „E42“.", "Unbekannter Fehler „E42“."],
  ])("a stream error passed through as %j ends a sentence before the suffix", async (received, sentence) => {
    const r = rig();
    const stream = await streaming(r);
    stream.emit("error", new Error(received));
    const message = `${sentence} ${BACKUP_SUFFIX}`;
    await expect(r.session.stop()).rejects.toThrow(message);
    expect([...r.backups.values()][0]).toMatchObject({ status: "failed", error: message });
  });

  it("a microphone refused before the backend answered: the blocked text, and the late session is abandoned", async () => {
    const r = rig();
    await r.session.start();
    r.recorder.opened.reject(Object.assign(new Error("Permission denied"), { name: "NotAllowedError" }));
    await vi.advanceTimersByTimeAsync(0);
    expect(r.ended).toEqual(["error"]);
    r.backend.resolve({ apiKey: API_KEY, sessionId: SESSION_ID });
    await vi.advanceTimersByTimeAsync(0);
    expect(abandons(r)).toEqual([{ sessionId: SESSION_ID, failed: true }]);
    expect(r.streams).toEqual([]);
    r.recorder.sizeAtStop = 0;
    await expect(r.session.stop()).rejects.toThrow(en.errors.micBlockedWindows);
    expect(abandons(r)).toHaveLength(1);
  });

  it.each([
    ["while the user still holds (or in hands-free)", null],
    ["released 2 s after the start", 2_000],
  ])("a microphone that never opens, %s: 8 s after the start the dictation fails with the time-out text", async (_label, releaseAt) => {
    const capture: MediaCapture = {
      getUserMedia: () => new Promise(() => {}),
      MediaRecorder: class {} as never,
      now: () => Date.now(),
      setTimeout: (handler, ms) => setTimeout(handler, ms),
      clearTimeout: (timer) => clearTimeout(timer as never),
    };
    const r = rig({}, { createRecorder: (o) => new MicrophoneRecorder({ ...o, capture }) });
    await r.session.start();
    r.backend.resolve({ apiKey: API_KEY, sessionId: SESSION_ID });
    let outcome = "pending";
    const stop = () => void r.session.stop().then(() => (outcome = "text"), (error: Error) => (outcome = error.message));
    if (releaseAt !== null) {
      await vi.advanceTimersByTimeAsync(releaseAt);
      stop();
    }
    await vi.advanceTimersByTimeAsync(7_999 - (releaseAt ?? 0));
    expect([outcome, r.ended]).toEqual(["pending", []]);
    await vi.advanceTimersByTimeAsync(1);
    // the capture ends by itself when nobody stopped it; the controller stops the session then
    expect(r.ended).toEqual(releaseAt === null ? ["error"] : []);
    if (releaseAt === null) stop();
    await vi.advanceTimersByTimeAsync(0);
    expect(outcome).toBe(en.errors.windowsMicTimeout);
    expect(r.phases).toEqual(["opening", "finalizing"]);
    expect([r.streams, r.backups.size, abandons(r)]).toEqual([[], 0, [{ sessionId: SESSION_ID, failed: true }]]);
  });

  it.each([
    ["no key", { sessionId: SESSION_ID }, en.errors.dictationSessionFailed],
    ["no session id", { apiKey: API_KEY }, en.errors.dictationSessionFailed],
  ])("a backend answer with %s fails the connect", async (_label, answer, message) => {
    const r = rig();
    await r.session.start();
    r.recorder.opened.resolve();
    r.backend.resolve(answer);
    await vi.advanceTimersByTimeAsync(0);
    await expect(r.session.stop()).rejects.toThrow(`${message} ${BACKUP_SUFFIX}`);
  });

  it("no finished answer within 20 s: the finalization time-out with the suffix, the stream closed", async () => {
    const r = rig();
    const stream = await streaming(r);
    const outcome = r.session.stop();
    outcome.catch(() => {});
    await vi.advanceTimersByTimeAsync(19_999);
    expect(stream.closed).toBe(0);
    await vi.advanceTimersByTimeAsync(1);
    await expect(outcome).rejects.toThrow(`${en.errors.finalizeTimeout} ${BACKUP_SUFFIX}`);
    expect(stream.closed).toBeGreaterThan(0);
    expect(abandons(r)).toHaveLength(1);
  });

  it.each([
    [1_600, "fails with the no-audio text", en.errors.noAudioReached],
    [1_500, "is not checked", null],
  ])("%i ms without processed audio %s", async (heldMs, _label, message) => {
    const r = rig();
    const stream = await streaming(r);
    await vi.advanceTimersByTimeAsync(heldMs);
    const outcome = r.session.stop();
    outcome.catch(() => {});
    await vi.advanceTimersByTimeAsync(0);
    stream.emit("result", { tokens: [{ text: "Hi", is_final: true, confidence: 1 }], final_audio_proc_ms: 0, total_audio_proc_ms: 0, finished: false });
    stream.end();
    if (message) {
      await expect(outcome).rejects.toThrow(new RegExp(`^${message.replace(/[.?()]/g, "\\$&")}$`));
      await vi.advanceTimersByTimeAsync(0);
      expect([...r.backups.values()][0]).toMatchObject({ status: "failed", error: message });
      expect(abandons(r)).toHaveLength(1);
      expect(r.usage).toEqual([]);
    } else {
      await expect(outcome).resolves.toBe("Hi");
      expect(r.usage).toHaveLength(1);
    }
  });

  it.each([
    ["without a user", {}, () => {}, "Edge Function returned a non-2xx status code"],
    ["when queueing throws", { userId: "user-1" }, () => { throw new Error("QuotaExceededError"); }, "Edge Function returned a non-2xx status code"],
    ["with a failure that has no message", {}, () => {}, "Usage could not be finalized safely."],
  ])("a failed direct usage report %s rejects and leaves the server session open", async (_label, options, queue, message) => {
    const r = rig({ userId: undefined, ...options }, { queueUsage: queue as never });
    r.completionAnswer = () => Promise.reject(new Error(message === "Usage could not be finalized safely." ? "" : message));
    const stream = await streaming(r);
    await expect(finishWith(r, stream, ["text"])).rejects.toThrow(message);
    expect(r.completions).toEqual([{ sessionId: SESSION_ID, durationSeconds: 0.1 }]);
    expect(abandons(r)).toEqual([]);
    await vi.advanceTimersByTimeAsync(0);
    if ("userId" in options) expect([...r.backups.values()][0]).toMatchObject({ status: "failed", error: message });
  });

  it("a direct usage report without a user closes the session with its duration", async () => {
    const r = rig({ userId: undefined });
    const stream = await streaming(r);
    await vi.advanceTimersByTimeAsync(1_234);
    await expect(finishWith(r, stream, ["ok"])).resolves.toBe("ok");
    expect(r.completions).toEqual([{ sessionId: SESSION_ID, durationSeconds: 1.234 }]);
    expect(r.backups.size).toBe(0);
  });

  it("empty text resolves with the empty string and marks the backup", async () => {
    const r = rig();
    const stream = await streaming(r);
    await expect(finishWith(r, stream, ["  ", " "])).resolves.toBe("");
    await vi.advanceTimersByTimeAsync(0);
    expect([...r.backups.values()][0]).toMatchObject({ status: "failed", error: en.errors.noSpeechRecognized });
    expect(r.usage).toHaveLength(1);
  });
});

describe("stop, cancel and abandon", () => {
  it("stop() twice returns the same promise and stops the recorder once", async () => {
    const r = rig();
    const stream = await streaming(r);
    const first = r.session.stop();
    expect(r.session.stop()).toBe(first);
    stream.end();
    await first;
    expect(r.recorder.stopped).toBe(1);
  });

  it("cancel() after the backend answered sends exactly one abandon, and the stop says canceled", async () => {
    const r = rig();
    const stream = await streaming(r);
    r.session.cancel();
    r.session.cancel();
    await vi.advanceTimersByTimeAsync(0);
    expect(abandons(r)).toEqual([{ sessionId: SESSION_ID, failed: true }]);
    expect(stream.closed).toBeGreaterThan(0);
    await expect(r.session.stop()).rejects.toThrow("Dictation was canceled.");
    expect(abandons(r)).toHaveLength(1);
    expect(r.usage).toEqual([]);
  });

  it("cancel() before the backend answered abandons the session when the answer comes", async () => {
    const r = rig();
    await r.session.start();
    r.recorder.opened.resolve();
    r.session.cancel();
    r.backend.resolve({ apiKey: API_KEY, sessionId: SESSION_ID });
    await vi.advanceTimersByTimeAsync(0);
    expect(abandons(r)).toHaveLength(1);
    expect(r.streams).toEqual([]);
  });

  it("the temporary key reaches no log, error text or analytics", async () => {
    const r = rig();
    const stream = await streaming(r);
    stream.emit("error", new Error("Invalid API key"));
    const outcome = await r.session.stop().catch((error: Error) => error.message);
    const everything = JSON.stringify([outcome, r.logs, r.events, r.completions, [...r.backups.values()].map((b) => b.error)]);
    expect(everything).not.toContain(API_KEY);
    expect(r.logs).toEqual([["[Parlune] microphone ready", { ms: 0, warm: false, rate: undefined }]]);
  });

  it("answers the text while the backup is still being written; marking and confirming wait for the write", async () => {
    const written = deferred<void>();
    const saving: DictationBackup[] = [];
    const r = rig();
    r.deps.backups = {
      ...r.deps.backups!,
      save: async (b) => {
        saving.push({ ...b });
        await written.promise;
        r.backups.set(b.id, { ...b });
      },
    };
    const stream = await streaming(r);
    r.recorder.slice(5);
    const text = await finishWith(r, stream, ["Sent", " first."]);
    expect(text).toBe("Sent first.");
    // begun at the stop, not waited for
    expect(saving).toHaveLength(1);
    await vi.advanceTimersByTimeAsync(0);
    expect(r.backups.size).toBe(0);
    r.session.recordInsertionFailure(new Error("Release the shortcut keys, then try again."));
    let settled = false;
    void r.session.whenBackupWritten().then(() => (settled = true));
    await vi.advanceTimersByTimeAsync(0);
    expect(settled).toBe(false);
    written.resolve();
    await vi.advanceTimersByTimeAsync(0);
    expect(settled).toBe(true);
    expect([...r.backups.values()].map((b) => [b.status, b.error])).toEqual([
      ["failed", "Text was transcribed and saved, but insertion failed: Release the shortcut keys, then try again."],
    ]);
  });

  it("the backup is written at the stop, before the end of audio, and again from the whole file once the recorder ended it", async () => {
    const fileEnd = deferred<void>();
    const saved: { atFinishCalls: number; bytes: number }[] = [];
    const r = rig();
    r.recorder.fileEnd = fileEnd.promise;
    const stream = await streaming(r);
    r.deps.backups = { ...r.deps.backups!, save: async (b) => void saved.push({ atFinishCalls: stream.finishCalls, bytes: b.audio.size }) };
    r.recorder.slice(1);
    r.recorder.slice(2);
    const outcome = r.session.stop();
    let secured = false;
    void r.session.whenAudioSecured().then(() => (secured = true));
    await vi.advanceTimersByTimeAsync(0);
    expect([stream.finishCalls, saved, secured]).toEqual([1, [{ atFinishCalls: 0, bytes: 1000 }], true]);
    // the file's end (the codec's drain, the cues) arrives after the audio
    r.recorder.sizeAtStop = 1200;
    stream.result(["Sent", " first."]);
    stream.end();
    expect(await outcome).toBe("Sent first.");
    expect(stream.sent).toEqual([1, 2]);
    let written = false;
    void r.session.whenBackupWritten().then(() => (written = true));
    await vi.advanceTimersByTimeAsync(0);
    expect(written).toBe(false);
    fileEnd.resolve();
    await vi.advanceTimersByTimeAsync(0);
    expect(written).toBe(true);
    expect(saved).toEqual([
      { atFinishCalls: 0, bytes: 1000 },
      { atFinishCalls: 1, bytes: 1200 },
    ]);
  });

  it.each([
    ["the service answers", (_r: Rig, s: FakeStream) => (s.result(["Kept."]), s.end()), "pending"],
    ["the service refuses", (_r: Rig, s: FakeStream) => s.emit("error", new Error("Internal server error")), "failed"],
    ["the socket closes", (_r: Rig, s: FakeStream) => s.emit("error", new Error("WebSocket closed unexpectedly")), "failed"],
    ["no finished answer comes", async () => void (await vi.advanceTimersByTimeAsync(20_000)), "failed"],
    ["the dictation is cancelled", (r: Rig) => r.session.cancel(), "failed"],
  ])("when %s after the stop, the recording is in its store before anything waits on the service", async (_label, then, status) => {
    const r = rig();
    const stream = await streaming(r);
    const outcome = r.session.stop().catch(() => "failed");
    await vi.advanceTimersByTimeAsync(0);
    expect([...r.backups.values()].map((b) => [b.status, b.audio.size])).toEqual([["pending", 1000]]);
    await then(r, stream);
    await outcome;
    await vi.advanceTimersByTimeAsync(0);
    expect([...r.backups.values()].map((b) => b.status)).toEqual([status]);
  });

  it("when the stream was not open at the stop, the recording is in its store while the stop waits for it", async () => {
    const r = rig();
    await connecting(r);
    const outcome = r.session.stop();
    await vi.advanceTimersByTimeAsync(0);
    expect([...r.backups.values()].map((b) => b.status)).toEqual(["pending"]);
    r.streams[0]!.connected.resolve();
    await vi.advanceTimersByTimeAsync(0);
    r.streams[0]!.end();
    await outcome;
  });

  it("a stop that timed out still keeps the slices it holds, with the time-out's text", async () => {
    const r = rig();
    await streaming(r);
    r.recorder.stopFailure = new Error(en.errors.windowsMicTimeout);
    const message = await r.session.stop().catch((error: Error) => error.message);
    expect(message).toBe(withBackupSuffix(en.errors.windowsMicTimeout));
    expect([...r.backups.values()].map((b) => [b.status, b.error, b.audio.size])).toEqual([["failed", message, 1000]]);
  });

  it.each([
    ["with its recording in the store", {}, () => {}],
    ["without a user, as nothing is written", { userId: undefined }, () => {}],
    ["when cancelled before the stop", {}, (r: Rig) => r.session.cancel()],
  ])("tells when a quit no longer loses the dictation: %s", async (_label, options, before) => {
    const r = rig(options);
    await streaming(r);
    let secured = false;
    void r.session.whenAudioSecured().then(() => (secured = true));
    await vi.advanceTimersByTimeAsync(0);
    expect(secured).toBe(false);
    before(r);
    void r.session.stop().catch(() => {});
    await vi.advanceTimersByTimeAsync(0);
    expect(secured).toBe(true);
  });

  it("a failure's text waits for the recorder's file and the backup's write, since it says whether the audio is kept", async () => {
    const fileEnd = deferred<void>();
    const r = rig();
    r.recorder.fileEnd = fileEnd.promise;
    const stream = await streaming(r);
    stream.emit("error", new Error("socket closed"));
    const outcome = r.session.stop().catch((error: Error) => error.message);
    let answered = false;
    void outcome.then(() => (answered = true));
    await vi.advanceTimersByTimeAsync(0);
    expect(answered).toBe(false);
    fileEnd.resolve();
    const message = await outcome;
    expect(message).toBe(withBackupSuffix(en.errors.connectionLost));
    expect([...r.backups.values()].map((b) => [b.status, b.error, b.audio.size])).toEqual([["failed", message, 1000]]);
  });

  it("records an insertion failure on the backup, and a confirmed completion keeps the audio and removes it", async () => {
    const kept: unknown[] = [];
    const r = rig({}, { keepAudio: async (entry) => void kept.push(entry) });
    const stream = await streaming(r);
    await finishWith(r, stream, ["ok"]);
    r.session.recordInsertionFailure(new Error("Release the shortcut keys, then try again."));
    await vi.advanceTimersByTimeAsync(0);
    expect([...r.backups.values()][0]!.error).toBe("Text was transcribed and saved, but insertion failed: Release the shortcut keys, then try again.");
    await r.session.confirmSuccessfulCompletion({ id: "entry-1", userId: "user-1" });
    expect(kept).toEqual([{ id: "entry-1", userId: "user-1", audio: expect.any(Blob), mimeType: "audio/webm" }]);
    expect(r.backups.size).toBe(0);
  });
});

describe("dictationErrorFor", () => {
  it.each([
    [Object.assign(new Error(""), { name: "NotAllowedError" }), en.errors.micBlockedWindows],
    [new Error("Permission was not granted"), en.errors.micBlockedWindows],
    [Object.assign(new Error(""), { name: "OverconstrainedError" }), en.errors.micUnavailable],
    [new Error("Requested device not found"), en.errors.micUnavailable],
    [new Error("The audio device is unavailable"), en.errors.micUnavailable],
    [new Error("Request timeout"), en.errors.noAudioReached],
    [new Error("WebSocket connection failed"), en.errors.connectionLost],
    [new Error("Failed to send a request: network down"), en.errors.connectionLost],
    ["disconnected", en.errors.connectionLost],
    [new Error("Invalid API key"), "Invalid API key"],
    [42, "42"],
  ])("%s", (input, sentence) => {
    expect(dictationErrorFor(input).message).toBe(sentence);
  });

  it.each([en.errors.micBlockedWindows, en.errors.micUnavailable, en.errors.noAudioReached, en.errors.connectionLost])("maps %j to itself", (text) => {
    expect(dictationErrorFor(new Error(text)).message).toBe(text);
  });
});

describe("a failure kept with its audio, shown in each UI language", () => {
  it.each([
    ["a table text", en.errors.connectionSlow, (table: UiTextTable) => table.errors.connectionSlow],
    ["a passed-through text", "Internal server error", () => "Internal server error."],
    ["a passed-through sentence", "Quota reached for today!", () => "Quota reached for today!"],
  ])("%s: the failure and the note that the audio is kept, both in the language", async (_label, failure, shown) => {
    const tables = await loadAllTextTables();
    const message = withBackupSuffix(failure);
    for (const code of SUPPORTED_LANGUAGES) {
      const table = tables[code];
      expect(translateErrorMessage(message, table), code).toBe(formatText(table.errors.savedForRecovery, { message: shown(table) }));
    }
  });
});
