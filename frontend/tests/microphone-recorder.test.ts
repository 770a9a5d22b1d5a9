// The microphone recorder over a scripted media stream and media recorder: slices in order, the
// silent microphone against the one that was not ready, the stop that waits for the last slice,
// runs once and gives up after 8 s with the microphone released.
import { afterEach, beforeEach, describe, expect, it, vi } from "vitest";
import { en } from "../src/i18n/tables/en";
import { deferred } from "./support/deferred";
import { MicrophoneRecorder, RELEASE_BACKSTOP_MS, pickMediaRecorder, type MediaCapture, type MediaRecorderLike } from "../src/dictation/recorder";

class FakeTrack {
  readyState: "live" | "ended" = "live";
  muted = false;
  enabled = true;
  label = "Bluetooth Headset (HFP)";
  stops = 0;
  stop() {
    this.stops++;
    this.readyState = "ended";
  }
  getSettings() {
    return { sampleRate: 48000 };
  }
}

function fakeStream(track = new FakeTrack()) {
  return { track, getAudioTracks: () => [track], getTracks: () => [track] } as unknown as MediaStream & { track: FakeTrack };
}

let recorders: FakeMediaRecorder[] = [];

class FakeMediaRecorder extends EventTarget implements MediaRecorderLike {
  static supported = true;
  /** When set, each new recorder says it runs once this settles, as a recorder that builds a
   *  pipeline does. */
  static running: Promise<void> | undefined;
  static isTypeSupported(type: string) {
    return FakeMediaRecorder.supported && type === "audio/webm;codecs=opus";
  }
  state: "inactive" | "recording" | "paused" = "inactive";
  timeslice: number | undefined;
  firesStop = true;
  constructor(
    readonly stream: MediaStream,
    readonly options: MediaRecorderOptions = {},
  ) {
    super();
    recorders.push(this);
    const running = FakeMediaRecorder.running;
    if (running) Object.assign(this, { whenRecording: () => running });
  }
  get mimeType() {
    return this.options.mimeType ?? "";
  }
  start(timeslice?: number) {
    this.state = "recording";
    this.timeslice = timeslice;
  }
  stop() {
    this.state = "inactive";
    this.data(new Uint8Array([99]));
    if (this.firesStop) setTimeout(() => this.dispatchEvent(new Event("stop")), 0);
  }
  data(bytes: Uint8Array) {
    this.dispatchEvent(Object.assign(new Event("dataavailable"), { data: new Blob([bytes as BlobPart]) }));
  }
}

function capture(getUserMedia: MediaCapture["getUserMedia"] = async () => fakeStream()): MediaCapture {
  return {
    getUserMedia,
    MediaRecorder: FakeMediaRecorder,
    now: () => Date.now(),
    setTimeout: (h, ms) => setTimeout(h, ms),
    clearTimeout: (t) => clearTimeout(t as never),
  };
}

function handlers() {
  const got: number[][] = [];
  const errors: unknown[] = [];
  return {
    got,
    errors,
    handlers: {
      onData: (bytes: ArrayBuffer) => void got.push([...new Uint8Array(bytes)]),
      onError: (error: unknown) => void errors.push(error),
    },
  };
}

beforeEach(() => {
  recorders = [];
  FakeMediaRecorder.supported = true;
  FakeMediaRecorder.running = undefined;
  vi.useFakeTimers();
});
afterEach(() => vi.useRealTimers());

describe("MicrophoneRecorder", () => {
  it("asks for the constraints, records WebM/Opus in the given slices and hands every slice on in order", async () => {
    const asked: MediaStreamConstraints[] = [];
    const rec = new MicrophoneRecorder({
      constraints: { channelCount: 1, deviceId: { exact: "mic-2" } },
      recorderOptions: { audioBitsPerSecond: 64000 },
      timesliceMs: 60,
      capture: capture(async (c) => (asked.push(c), fakeStream())),
    });
    const h = handlers();
    await rec.start(h.handlers);
    const [recorder] = recorders;
    expect(asked).toEqual([{ audio: { channelCount: 1, deviceId: { exact: "mic-2" } } }]);
    expect(recorder!.options).toEqual({ audioBitsPerSecond: 64000, mimeType: "audio/webm;codecs=opus" });
    expect(recorder!.timeslice).toBe(60);
    recorder!.data(new Uint8Array([1, 2]));
    recorder!.data(new Uint8Array([]));
    recorder!.data(new Uint8Array([3]));
    const stopping = rec.prepareToStop();
    await vi.advanceTimersByTimeAsync(0);
    await stopping;
    expect(h.got).toEqual([[1, 2], [3], [99]]);
    expect(rec.getMimeType()).toBe("audio/webm");
    expect(rec.getAudioBlob().size).toBe(4);
    expect(rec.capturedSilence).toBe(false);
    // the stop leaves the microphone open for the caller to free once the text is on its way
    const stream = recorder!.stream as MediaStream & { track: FakeTrack };
    expect(stream.track.stops).toBe(0);
    rec.releaseMicrophone();
    rec.releaseMicrophone();
    expect(stream.track.stops).toBe(1);
    expect(rec.diagnostics()).toMatchObject({ recorderMime: "audio/webm;codecs=opus", recorderState: "inactive", chunks: 3, bytes: 4, emptyChunks: 1, trackState: "ended", sampleRate: 48000, attempts: 1, bluetoothLike: true, warm: false, requestedRates: [] });
  });

  it.each([
    ["stop() frees the microphone at once", 0],
    ["without a call the backstop frees it", RELEASE_BACKSTOP_MS],
  ])("after a stop, %s", async (label, wait) => {
    const stream = fakeStream();
    const rec = new MicrophoneRecorder({ capture: capture(async () => stream) });
    await rec.start(handlers().handlers);
    const stopping = label.startsWith("stop()") ? rec.stop() : rec.prepareToStop();
    await vi.advanceTimersByTimeAsync(0);
    await stopping;
    if (wait > 0) {
      await vi.advanceTimersByTimeAsync(wait - 1);
      expect(stream.track.stops).toBe(0);
      await vi.advanceTimersByTimeAsync(1);
    }
    expect(stream.track.stops).toBe(1);
  });

  it("a stop requested before the microphone opened creates no recorder and releases the stream", async () => {
    let resolveOpening!: (stream: MediaStream) => void;
    const opening = new Promise<MediaStream>((resolve) => (resolveOpening = resolve));
    const rec = new MicrophoneRecorder({ capture: capture(() => opening) });
    const start = rec.start(handlers().handlers);
    const stop = rec.prepareToStop();
    const stream = fakeStream();
    resolveOpening(stream);
    await start;
    await stop;
    expect(recorders).toEqual([]);
    expect(rec.getAudioBlob().size).toBe(0);
    expect(rec.capturedSilence).toBe(false);
    expect((stream as unknown as { track: FakeTrack }).track.stops).toBe(1);
  });

  it.each([
    ["only empty slices while the track stays live", "live", true],
    ["a track that ended by the stop", "ended", false],
  ] as const)("%s: captured silence %s", async (_label, state, silent) => {
    const stream = fakeStream();
    const rec = new MicrophoneRecorder({ capture: capture(async () => stream) });
    await rec.start(handlers().handlers);
    const recorder = recorders[0]!;
    recorder.data(new Uint8Array([]));
    recorder.data(new Uint8Array([]));
    (stream as unknown as { track: FakeTrack }).track.readyState = state;
    recorder.stop = () => {
      recorder.state = "inactive";
      setTimeout(() => recorder.dispatchEvent(new Event("stop")), 0);
    };
    const stop = rec.prepareToStop();
    await vi.advanceTimersByTimeAsync(0);
    await stop;
    expect(rec.capturedSilence).toBe(silent);
    expect(rec.getAudioBlob().size).toBe(0);
  });

  it("stops once: prepareToStop twice is one promise, and stop() after it does not stop again", async () => {
    const rec = new MicrophoneRecorder({ capture: capture() });
    await rec.start(handlers().handlers);
    const stopSpy = vi.spyOn(recorders[0]!, "stop");
    const first = rec.prepareToStop();
    expect(rec.prepareToStop()).toBe(first);
    await vi.advanceTimersByTimeAsync(0);
    await rec.stop();
    expect(stopSpy).toHaveBeenCalledTimes(1);
  });

  it("a recorder that never stops makes the stop fail after 8 s, with the microphone released", async () => {
    const stream = fakeStream();
    const rec = new MicrophoneRecorder({ capture: capture(async () => stream) });
    const h = handlers();
    await rec.start(h.handlers);
    recorders[0]!.firesStop = false;
    const stop = rec.prepareToStop();
    stop.catch(() => {});
    await vi.advanceTimersByTimeAsync(7_999);
    expect((stream as unknown as { track: FakeTrack }).track.stops).toBe(0);
    await vi.advanceTimersByTimeAsync(1);
    await expect(stop).rejects.toThrow(en.errors.windowsMicTimeout);
    expect((stream as unknown as { track: FakeTrack }).track.stops).toBe(1);
    await rec.stop();
    expect(h.errors.map((e) => (e as Error).message)).toEqual([en.errors.windowsMicTimeout]);
  });

  it.each([
    ["getUserMedia never settles", "never"],
    ["getUserMedia settles after the bound", "late"],
    ["the recorder never says it runs", "stalled"],
  ] as const)("a microphone not open 8 s after the start (%s) fails the start with the time-out text and is left closed", async (_label, how) => {
    const opening = deferred<MediaStream>();
    const stream = fakeStream();
    if (how === "stalled") FakeMediaRecorder.running = new Promise(() => {});
    const rec = new MicrophoneRecorder({ capture: capture(() => (how === "stalled" ? Promise.resolve(stream) : opening.promise)) });
    const h = handlers();
    let outcome: unknown = "pending";
    void rec.start(h.handlers).then(
      () => (outcome = "resolved"),
      (error: Error) => (outcome = error.message),
    );
    await vi.advanceTimersByTimeAsync(7_999);
    expect(outcome).toBe("pending");
    await vi.advanceTimersByTimeAsync(1);
    expect(outcome).toBe(en.errors.windowsMicTimeout);
    if (how === "late") opening.resolve(stream);
    // the stop that follows has nothing left to wait for
    let stopped = false;
    void rec.prepareToStop().then(() => (stopped = true));
    await vi.advanceTimersByTimeAsync(0);
    expect(stopped).toBe(true);
    expect(stream.track.stops).toBe(how === "never" ? 0 : 1);
    expect(recorders.map((r) => r.state)).toEqual(how === "stalled" ? ["inactive"] : []);
    expect(h.errors).toEqual([]);
  });

  it("a stop asked for while the microphone opens ends with the start's time-out, 8 s after the start", async () => {
    const rec = new MicrophoneRecorder({ capture: capture(() => new Promise(() => {})) });
    let failure = "";
    void rec.start(handlers().handlers).catch((error: Error) => (failure = error.message));
    await vi.advanceTimersByTimeAsync(3_000);
    let stopped = false;
    void rec.prepareToStop().then(() => (stopped = true));
    await vi.advanceTimersByTimeAsync(4_999);
    expect(stopped).toBe(false);
    await vi.advanceTimersByTimeAsync(1);
    expect([failure, stopped]).toEqual([en.errors.windowsMicTimeout, true]);
    expect(rec.getAudioBlob().size).toBe(0);
    expect(rec.capturedSilence).toBe(false);
  });

  it("a recorder that says when its audio went out: the stop resolves then, the file's end is kept but not handed on, and whenFinished waits for it", async () => {
    /** Gives each slice's bytes beside a blob that cannot be read back, and ends its file later. */
    class FileEndingRecorder extends FakeMediaRecorder {
      readonly sent = deferred<void>();
      readonly ended = deferred<void>();
      whenAudioSent() {
        return this.sent.promise;
      }
      override stop() {
        this.state = "inactive";
        void this.ended.promise.then(() => {
          this.data(new Uint8Array([7, 7]));
          this.dispatchEvent(new Event("stop"));
        });
      }
      override data(bytes: Uint8Array) {
        const data = new Blob([bytes as BlobPart]);
        data.arrayBuffer = () => Promise.reject(new Error("read back"));
        this.dispatchEvent(Object.assign(new Event("dataavailable"), { data, bytes }));
      }
    }
    const rec = new MicrophoneRecorder({ capture: { ...capture(), MediaRecorder: FileEndingRecorder } });
    const h = handlers();
    await rec.start(h.handlers);
    const recorder = recorders[0] as FileEndingRecorder;
    recorder.data(new Uint8Array([1, 2]));
    let stopped = false;
    void rec.prepareToStop().then(() => (stopped = true));
    await vi.advanceTimersByTimeAsync(0);
    recorder.data(new Uint8Array([3]));
    expect(stopped).toBe(false);
    recorder.sent.resolve();
    await vi.advanceTimersByTimeAsync(0);
    expect(stopped).toBe(true);
    expect(h.got).toEqual([[1, 2], [3]]);
    let finished = false;
    void rec.whenFinished().then(() => (finished = true));
    await vi.advanceTimersByTimeAsync(0);
    expect(finished).toBe(false);
    recorder.ended.resolve();
    await vi.advanceTimersByTimeAsync(0);
    expect(finished).toBe(true);
    expect(h.got).toEqual([[1, 2], [3]]);
    expect(h.errors).toEqual([]);
    expect([...new Uint8Array(await rec.getAudioBlob().arrayBuffer())]).toEqual([1, 2, 3, 7, 7]);
  });

  it.each([
    ["the caller frees the microphone", async (rec: MicrophoneRecorder) => rec.releaseMicrophone()],
    ["the caller lets the file end", async (rec: MicrophoneRecorder) => rec.finishFile()],
    ["nobody does, until the backstop frees the microphone", async () => void (await vi.advanceTimersByTimeAsync(RELEASE_BACKSTOP_MS))],
  ])("a recorder that holds its file's end after the audio went out ends it once %s", async (_label, letGo) => {
    /** Sends its audio at the stop and ends its file (last slice, "stop") only when let go. */
    class HoldingRecorder extends FakeMediaRecorder {
      endings = 0;
      whenAudioSent() {
        return Promise.resolve();
      }
      finishFile() {
        if (this.endings++ > 0) return;
        this.data(new Uint8Array([8]));
        this.dispatchEvent(new Event("stop"));
      }
      override stop() {
        this.state = "inactive";
      }
    }
    const rec = new MicrophoneRecorder({ capture: { ...capture(), MediaRecorder: HoldingRecorder } });
    const h = handlers();
    await rec.start(h.handlers);
    const recorder = recorders[0] as HoldingRecorder;
    recorder.data(new Uint8Array([1]));
    const stop = rec.prepareToStop();
    await vi.advanceTimersByTimeAsync(0);
    await stop;
    let finished = false;
    void rec.whenFinished().then(() => (finished = true));
    await vi.advanceTimersByTimeAsync(RELEASE_BACKSTOP_MS - 1);
    expect([finished, recorder.endings]).toEqual([false, 0]);
    await letGo(rec);
    await vi.advanceTimersByTimeAsync(0);
    expect(finished).toBe(true);
    expect(h.got).toEqual([[1]]);
    expect([...new Uint8Array(await rec.getAudioBlob().arrayBuffer())]).toEqual([1, 8]);
    rec.releaseMicrophone();
    expect(recorder.endings).toBeGreaterThanOrEqual(1);
    expect(rec.getAudioBlob().size).toBe(2);
  });

  it("whenFinished gives up after the stop time-out with what the recording holds, and never rejects", async () => {
    class NeverEnding extends FakeMediaRecorder {
      whenAudioSent() {
        return Promise.resolve();
      }
      override stop() {
        this.state = "inactive";
      }
    }
    const rec = new MicrophoneRecorder({ capture: { ...capture(), MediaRecorder: NeverEnding } });
    const h = handlers();
    await rec.start(h.handlers);
    recorders[0]!.data(new Uint8Array([4]));
    const stop = rec.prepareToStop();
    await vi.advanceTimersByTimeAsync(0);
    await stop;
    let finished = false;
    void rec.whenFinished().then(() => (finished = true));
    await vi.advanceTimersByTimeAsync(7_999);
    expect(finished).toBe(false);
    await vi.advanceTimersByTimeAsync(1);
    expect(finished).toBe(true);
    expect(rec.getAudioBlob().size).toBe(1);
  });

  it("a slice that cannot be handed on is reported and the later ones still flow", async () => {
    const rec = new MicrophoneRecorder({ capture: capture() });
    const got: number[] = [];
    const errors: string[] = [];
    await rec.start({
      onData: (bytes) => {
        const first = new Uint8Array(bytes)[0]!;
        if (first === 2) throw new Error("handler broke");
        got.push(first);
      },
      onError: (e) => void errors.push((e as Error).message),
    });
    for (const n of [1, 2, 3]) recorders[0]!.data(new Uint8Array([n]));
    const stop = rec.prepareToStop();
    await vi.advanceTimersByTimeAsync(0);
    await stop;
    expect(got).toEqual([1, 3, 99]);
    expect(errors).toEqual(["handler broke"]);
  });

  it("reports the recorder's error, or its own text when the event carries none", async () => {
    const rec = new MicrophoneRecorder({ capture: capture() });
    const h = handlers();
    await rec.start(h.handlers);
    recorders[0]!.dispatchEvent(new Event("error"));
    recorders[0]!.dispatchEvent(Object.assign(new Event("error"), { error: new Error("encoder died") }));
    expect(h.errors.map((e) => (e as Error).message)).toEqual(["The audio recorder failed.", "encoder died"]);
  });

  it.each([
    ["without getUserMedia", { getUserMedia: undefined }],
    ["without a media recorder", { MediaRecorder: undefined }],
  ])("fails %s with the capture-unavailable text", async (_label, missing) => {
    const rec = new MicrophoneRecorder({ capture: { ...capture(), ...missing } });
    await expect(rec.start(handlers().handlers)).rejects.toThrow(en.errors.windowsMicUnavailable);
  });

  it("passes a refused microphone on as the platform's error and releases nothing it did not get", async () => {
    const refusal = Object.assign(new Error("Permission denied"), { name: "NotAllowedError" });
    const rec = new MicrophoneRecorder({ capture: capture(async () => Promise.reject(refusal)) });
    await expect(rec.start(handlers().handlers)).rejects.toBe(refusal);
    await rec.prepareToStop();
  });
});

describe("choosing the media recorder", () => {
  it("takes the engine's own when it records WebM/Opus, else falls back to what the engine has", () => {
    expect(pickMediaRecorder({ MediaRecorder: FakeMediaRecorder })).toBe(FakeMediaRecorder);
    FakeMediaRecorder.supported = false;
    // this test engine has no WebCodecs, so our own recorder is not offered either
    expect(pickMediaRecorder({ MediaRecorder: FakeMediaRecorder })).toBe(FakeMediaRecorder);
    expect(pickMediaRecorder({})).toBeUndefined();
  });
});
