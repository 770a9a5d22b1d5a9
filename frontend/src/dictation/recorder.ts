// One dictation's microphone: opened with getUserMedia, encoded as WebM with Opus by a media
// recorder in short slices, each slice handed on in capture order and kept for the whole recording.
import { en } from "../i18n/tables/en";
import { WebmOpusRecorder } from "./webmOpusRecorder";

export const WEBM_OPUS = "audio/webm;codecs=opus";

export interface RecorderHandlers {
  onData(bytes: ArrayBuffer): void | Promise<void>;
  onError(error: unknown): void;
}

/** The part of a media recorder this module uses (the engine's own, or ours). */
export interface MediaRecorderLike extends EventTarget {
  readonly state: "inactive" | "recording" | "paused";
  readonly mimeType: string;
  start(timeslice?: number): void;
  stop(): void;
}

export interface MediaRecorderFactory {
  new (stream: MediaStream, options?: MediaRecorderOptions): MediaRecorderLike;
  isTypeSupported?(type: string): boolean;
}

export interface MediaCapture {
  getUserMedia?: (constraints: MediaStreamConstraints) => Promise<MediaStream>;
  MediaRecorder?: MediaRecorderFactory;
  now(): number;
  setTimeout(handler: () => void, ms: number): unknown;
  clearTimeout(handle: unknown): void;
}

export interface MicrophoneRecorderOptions {
  constraints?: MediaTrackConstraints;
  recorderOptions?: MediaRecorderOptions;
  timesliceMs?: number;
  stopTimeoutMs?: number;
  capture?: MediaCapture;
}

export const DEFAULT_CONSTRAINTS: MediaTrackConstraints = {
  channelCount: 1,
  echoCancellation: true,
  noiseSuppression: true,
  autoGainControl: true,
};

/** After a stop, the microphone is freed this long later when the caller has not freed it. */
export const RELEASE_BACKSTOP_MS = 1_000;

const BLUETOOTH_LIKE = /airpods|bluetooth|headset|hands-?free|buds|beats/i;

/** The engine's recorder where it can record WebM/Opus, else ours where the engine has the parts
 *  for it, else whatever the engine offers. */
export function pickMediaRecorder(scope: { MediaRecorder?: MediaRecorderFactory } = globalThis as never): MediaRecorderFactory | undefined {
  const native = scope.MediaRecorder;
  try {
    if (native && native.isTypeSupported?.(WEBM_OPUS)) return native;
  } catch {
    // an engine that throws here cannot record WebM
  }
  if (WebmOpusRecorder.isTypeSupported(WEBM_OPUS)) return WebmOpusRecorder as unknown as MediaRecorderFactory;
  return native;
}

export function pageCapture(): MediaCapture {
  const devices = typeof navigator !== "undefined" ? navigator.mediaDevices : undefined;
  return {
    getUserMedia: devices?.getUserMedia ? (constraints) => devices.getUserMedia(constraints) : undefined,
    MediaRecorder: pickMediaRecorder(),
    now: () => (typeof performance !== "undefined" ? performance.now() : Date.now()),
    setTimeout: (handler, ms) => setTimeout(handler, ms),
    clearTimeout: (handle) => clearTimeout(handle as ReturnType<typeof setTimeout>),
  };
}

export class MicrophoneRecorder {
  private readonly constraints: MediaTrackConstraints;
  private readonly recorderOptions: MediaRecorderOptions;
  private readonly timesliceMs: number;
  private readonly stopTimeoutMs: number;
  private readonly capture: MediaCapture;

  private handlers: RecorderHandlers | undefined;
  private stream: MediaStream | undefined;
  private lastTrack: MediaStreamTrack | undefined;
  private recorder: MediaRecorderLike | undefined;
  private mimeType = "audio/webm";
  private readonly chunks: Blob[] = [];
  private dataQueue: Promise<void> = Promise.resolve();
  private chunkCount = 0;
  private byteCount = 0;
  private emptyChunkCount = 0;
  private firstChunkMs: number | null = null;
  private attempts = 0;
  private createdAt = 0;
  private liveChunkSeen = false;
  private startInvoked = false;
  private stopRequested = false;
  /** The microphone did not open within the stop time-out: the start failed, and whatever opens
   *  later is let go. */
  private openTimedOut = false;
  private startSettled: Promise<void>;
  private settleStart!: () => void;
  private stopTask: Promise<void> | undefined;
  /** Set once every slice with audio captured before the stop has reached `onData`: later slices
   *  (the end of the file) are kept, not handed on. */
  private audioHandedOn = false;
  private fileFinished: Promise<void> = Promise.resolve();
  private releaseTimer: unknown;
  private silentWhileLive = false;
  readonly reusedWarmStream = false;
  readonly workingSampleRate: number | undefined = undefined;

  constructor(options: MicrophoneRecorderOptions = {}) {
    this.constraints = { ...(options.constraints ?? DEFAULT_CONSTRAINTS) };
    this.recorderOptions = { ...(options.recorderOptions ?? { audioBitsPerSecond: 64_000 }) };
    this.timesliceMs = options.timesliceMs ?? 80;
    this.stopTimeoutMs = options.stopTimeoutMs ?? 8_000;
    this.capture = options.capture ?? pageCapture();
    this.startSettled = new Promise((resolve) => (this.settleStart = resolve));
  }

  get attemptCount(): number {
    return this.attempts;
  }

  /** Opens the microphone and starts the recorder. A microphone that has not opened (getUserMedia
   *  still pending, or the recorder not yet running) within the stop time-out fails the start with
   *  the time-out text, and a stream that arrives after that is released at once. */
  async start(handlers: RecorderHandlers): Promise<void> {
    this.startInvoked = true;
    this.handlers = handlers;
    let timer: unknown;
    try {
      const { getUserMedia, MediaRecorder: Recorder } = this.capture;
      if (!getUserMedia || !Recorder) throw new Error(en.errors.windowsMicUnavailable);
      this.attempts += 1;
      // a recorder with a pipeline to build starts building it while the microphone opens
      prepareRecorder(Recorder);
      const opening = this.open(getUserMedia, Recorder);
      await new Promise<void>((resolve, reject) => {
        timer = this.capture.setTimeout(() => {
          this.openTimedOut = true;
          reject(new Error(en.errors.windowsMicTimeout));
        }, this.stopTimeoutMs);
        opening.then(resolve, reject);
      });
    } catch (error) {
      this.endRecorder();
      this.release();
      throw error;
    } finally {
      if (timer !== undefined) this.capture.clearTimeout(timer);
      this.settleStart();
    }
  }

  private async open(getUserMedia: NonNullable<MediaCapture["getUserMedia"]>, Recorder: MediaRecorderFactory): Promise<void> {
    const stream = await getUserMedia({ audio: this.constraints });
    if (this.stopRequested || this.openTimedOut) {
      stopTracks(stream);
      return;
    }
    this.stream = stream;
    this.lastTrack = stream.getAudioTracks()[0];
    const options: MediaRecorderOptions = { ...this.recorderOptions };
    if (Recorder.isTypeSupported?.(WEBM_OPUS)) options.mimeType = WEBM_OPUS;
    const recorder = new Recorder(stream, options);
    this.recorder = recorder;
    this.createdAt = this.capture.now();
    this.mimeType = recorder.mimeType || options.mimeType || "audio/webm";
    recorder.addEventListener("dataavailable", (event) => {
      const slice = event as Event & { data?: Blob; bytes?: Uint8Array<ArrayBuffer> };
      this.slice(recorder, slice.data, slice.bytes);
    });
    recorder.addEventListener("error", (event) => {
      if (this.recorder !== recorder) return;
      const record = event as Event & { error?: unknown; message?: unknown };
      const error =
        record.error ?? (typeof record.message === "string" && record.message !== "" ? new Error(record.message) : new Error("The audio recorder failed."));
      this.handlers?.onError(error);
    });
    recorder.start(this.timesliceMs);
    // a recorder that needs time to build its pipeline says when audio really flows
    const running = (recorder as { whenRecording?: () => Promise<void> }).whenRecording;
    if (typeof running === "function") await running.call(recorder);
  }

  /** A recorder whose start failed is stopped at once, so that it lets go of what it built. */
  private endRecorder(): void {
    const recorder = this.recorder;
    if (!recorder || recorder.state === "inactive") return;
    try {
      recorder.stop();
    } catch {
      // it was not running
    }
  }

  /** `bytes` are the slice's bytes where the recorder gives them beside the blob (ours does), which
   *  spares reading the blob back. */
  private slice(recorder: MediaRecorderLike, data: Blob | undefined, bytes?: Uint8Array<ArrayBuffer>): void {
    if (this.recorder !== recorder || !data) return;
    if (data.size === 0) {
      this.emptyChunkCount += 1;
      return;
    }
    this.chunkCount += 1;
    this.byteCount += data.size;
    if (this.firstChunkMs === null) this.firstChunkMs = Math.round(this.capture.now() - this.createdAt);
    if (this.lastTrack?.readyState === "live") this.liveChunkSeen = true;
    this.chunks.push(data);
    if (this.audioHandedOn) return;
    this.dataQueue = this.dataQueue.then(async () => {
      // the end of a file that was still being written when the audio had gone out
      if (this.audioHandedOn) return;
      try {
        const buffer = bytes ? bytes.buffer.slice(bytes.byteOffset, bytes.byteOffset + bytes.byteLength) : await data.arrayBuffer();
        await this.handlers?.onData(buffer);
      } catch (error) {
        this.handlers?.onError(error);
      }
    });
  }

  /** Stops once; every call returns the same promise. Resolves when every slice with audio captured
   *  before the stop has been handed on, with the microphone still open: stopping its tracks holds
   *  the page for a moment, so the caller frees it (`releaseMicrophone`) once the dictated text is on
   *  its way, and a backstop frees it shortly after in any case. A recorder that says when its last
   *  audio went out (`whenAudioSent`) may still be finishing its file then, or holding its file's end
   *  until it is let go (`finishFile`, which freeing the microphone does too): `whenFinished` tells
   *  when the recording is whole. Rejects after the stop time-out with the microphone released. */
  prepareToStop(): Promise<void> {
    if (this.stopTask) return this.stopTask;
    this.stopRequested = true;
    const work = (async () => {
      if (!this.startInvoked) await Promise.resolve();
      if (this.startInvoked) await this.startSettled;
      const recorder = this.recorder;
      if (recorder && recorder.state !== "inactive") {
        const stopped = new Promise<void>((resolve) => {
          recorder.addEventListener("stop", () => resolve(), { once: true });
          try {
            recorder.stop();
          } catch {
            resolve();
          }
        });
        const audioSent = (recorder as { whenAudioSent?: () => Promise<void> }).whenAudioSent;
        this.fileFinished = this.boundedByStopTime(stopped);
        await (typeof audioSent === "function" ? Promise.race([audioSent.call(recorder), stopped]) : stopped);
      }
      await this.dataQueue;
      this.audioHandedOn = true;
      this.silentWhileLive = this.lastTrack?.readyState === "live" && !this.liveChunkSeen;
      if (this.stream) this.releaseTimer = this.capture.setTimeout(() => this.releaseMicrophone(), RELEASE_BACKSTOP_MS);
    })();
    this.stopTask = new Promise<void>((resolve, reject) => {
      const timer = this.capture.setTimeout(() => {
        this.release();
        reject(new Error(en.errors.windowsMicTimeout));
      }, this.stopTimeoutMs);
      work.then(
        () => {
          this.capture.clearTimeout(timer);
          resolve();
        },
        (error) => {
          this.capture.clearTimeout(timer);
          reject(error);
        },
      );
    });
    return this.stopTask;
  }

  /** Resolves once the recorder has ended its file after a stop (every slice is then in
   *  `getAudioBlob()`), or after the stop time-out with what it has by then; never rejects. */
  whenFinished(): Promise<void> {
    return this.fileFinished;
  }

  private boundedByStopTime(done: Promise<void>): Promise<void> {
    return new Promise<void>((resolve) => {
      const timer = this.capture.setTimeout(resolve, this.stopTimeoutMs);
      done.then(() => {
        this.capture.clearTimeout(timer);
        resolve();
      });
    });
  }

  /** Lets a recorder that holds its file's end after a stop end it now. */
  finishFile(): void {
    const finish = (this.recorder as { finishFile?: () => void } | undefined)?.finishFile;
    if (typeof finish !== "function") return;
    try {
      finish.call(this.recorder);
    } catch {
      // the recorder ends its file on its own
    }
  }

  /** Stops and frees the microphone at once. */
  stop(): Promise<void> {
    return this.prepareToStop().then(
      () => this.releaseMicrophone(),
      (error) => this.handlers?.onError(error),
    );
  }

  /** Frees the microphone (stops the stream's tracks) and lets a stopped recorder end its file;
   *  nothing more when the microphone is free already. A recorder
   *  that builds a pipeline for each recording then prepares the one for the next. */
  releaseMicrophone(): void {
    if (this.releaseTimer !== undefined) this.capture.clearTimeout(this.releaseTimer);
    this.releaseTimer = undefined;
    const held = this.stream !== undefined;
    this.release();
    if (held) prepareRecorder(this.capture.MediaRecorder);
  }

  getAudioBlob(): Blob {
    return new Blob(this.chunks, { type: this.mimeType });
  }

  getMimeType(): string {
    const base = this.mimeType.split(";")[0]!.trim();
    return base === "" ? "audio/webm" : base;
  }

  get capturedSilence(): boolean {
    return this.emptyChunkCount > 0 && this.silentWhileLive;
  }

  diagnostics(): Record<string, unknown> {
    const track = this.lastTrack;
    const rate = track?.getSettings?.().sampleRate;
    return {
      recorderMime: this.mimeType.slice(0, 40),
      recorderState: this.recorder?.state ?? "none",
      chunks: this.chunkCount,
      bytes: this.byteCount,
      emptyChunks: this.emptyChunkCount,
      firstChunkMs: this.firstChunkMs,
      trackState: track?.readyState ?? "none",
      trackMuted: track ? track.muted : null,
      trackEnabled: track ? track.enabled : null,
      sampleRate: typeof rate === "number" ? rate : null,
      requestedRates: [],
      attempts: this.attempts,
      bluetoothLike: BLUETOOTH_LIKE.test(track?.label ?? ""),
      warm: this.reusedWarmStream,
    };
  }

  private release(): void {
    this.finishFile();
    const stream = this.stream;
    this.stream = undefined;
    if (stream) stopTracks(stream);
  }
}

function prepareRecorder(Recorder: MediaRecorderFactory | undefined): void {
  const prepare = (Recorder as { prepare?: () => Promise<unknown> } | undefined)?.prepare;
  if (typeof prepare !== "function") return;
  try {
    prepare.call(Recorder).catch(() => {});
  } catch {
    // the next start builds it
  }
}

function stopTracks(stream: MediaStream): void {
  for (const track of stream.getTracks()) {
    try {
      track.stop();
    } catch {
      // already stopped
    }
  }
}
