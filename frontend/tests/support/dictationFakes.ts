// Scripted stand-ins for a dictation's microphone and speech stream: the recorder hands out slices
// on demand and opens when told; the stream connects, answers and ends when told.
import type { SessionRecorder, SessionStream } from "../../src/dictation/session";
import type { RecorderHandlers } from "../../src/dictation/recorder";
import type { SpeechResult, SpeechStreamOptions, StreamState } from "../../src/dictation/speechStream";
import { deferred } from "./deferred";

export class FakeRecorder implements SessionRecorder {
  handlers: RecorderHandlers | undefined;
  readonly opened = deferred<void>();
  stopped = 0;
  sizeAtStop = 1000;
  capturedSilence = false;
  attemptCount = 1;
  workingSampleRate = undefined;
  start(handlers: RecorderHandlers) {
    this.handlers = handlers;
    return this.opened.promise;
  }
  released = 0;
  /** A stop that never ends on its own: it fails as the recorder's time-out does. */
  stopFailure: Error | undefined;
  prepareToStop() {
    this.stopped++;
    return this.stopFailure ? Promise.reject(this.stopFailure) : Promise.resolve();
  }
  stop() {
    return this.prepareToStop();
  }
  /** The recording is whole once this settles (the file's end comes after the stop). */
  fileEnd: Promise<void> = Promise.resolve();
  whenFinished() {
    return this.fileEnd;
  }
  /** Times the session let the recorder end its file itself (freeing the microphone does too). */
  fileEndings = 0;
  finishFile() {
    this.fileEndings++;
  }
  releaseMicrophone() {
    this.released++;
    this.fileEndings++;
  }
  getAudioBlob() {
    return new Blob([new Uint8Array(this.sizeAtStop)], { type: "audio/webm;codecs=opus" });
  }
  getMimeType() {
    return "audio/webm";
  }
  diagnostics() {
    return { recorderMime: "audio/webm;codecs=opus", chunks: 3 };
  }
  slice(n: number) {
    void this.handlers!.onData(new Uint8Array([n]).buffer);
  }
}

export class FakeStream implements SessionStream {
  state: StreamState = "idle";
  readonly sent: number[] = [];
  readonly connected = deferred<void>();
  finishing: ReturnType<typeof deferred<void>> | undefined;
  finishCalls = 0;
  closed = 0;
  private handlers: Record<string, ((value?: unknown) => void)[]> = {};
  constructor(readonly options: SpeechStreamOptions) {}
  on(event: string, handler: (value: never) => void) {
    (this.handlers[event] ??= []).push(handler as (value?: unknown) => void);
  }
  /** As the page's stream: an error also fails a finish that waits. */
  emit(event: string, value?: unknown) {
    for (const h of this.handlers[event] ?? []) h(value);
    if (event === "error") {
      this.state = "error";
      this.finishing?.reject(value);
    }
  }
  connect() {
    this.state = "connecting";
    return this.connected.promise.then(() => {
      this.state = "connected";
    });
  }
  sendAudio(bytes: ArrayBuffer) {
    if (this.state !== "connected") throw new Error(`Cannot send audio: session is in "${this.state}" state`);
    this.sent.push(new Uint8Array(bytes)[0]!);
  }
  finish() {
    this.finishCalls++;
    this.state = "finishing";
    this.finishing = deferred<void>();
    return this.finishing.promise;
  }
  close() {
    this.closed++;
    if (["finished", "error", "closed", "canceled"].includes(this.state)) return;
    this.state = "canceled";
    this.finishing?.reject(new Error("Session canceled"));
  }
  result(words: string[], processedMs = 1000, language = "en") {
    const r: SpeechResult = {
      tokens: words.map((text) => ({ text, is_final: true, confidence: 1, language })),
      final_audio_proc_ms: processedMs,
      total_audio_proc_ms: processedMs,
      finished: false,
    };
    this.emit("result", r);
  }
  end() {
    this.state = "finished";
    this.emit("finished");
    this.finishing?.resolve();
  }
}
