// One dictation, from the first word to the final text: the microphone and the backend's session
// key at the same time, then the speech-to-text socket, with the audio captured meanwhile queued
// and sent first, in order; on stop the end of audio, the final tokens and the cleaned text.
import { en } from "../i18n/tables/en";
import { formatText } from "../i18n/locale";
import { dictationErrorFor } from "./errors";
import { browserLanguageTags, speechLanguageHints, SpeechStream, type SpeechResult, type SpeechStreamOptions, type StreamState } from "./speechStream";
import { stripFillerWords, tidyTranscriptText } from "./transcript";
import type { RecorderHandlers } from "./recorder";
import { errorText } from "../errors/errorText";
import type { DictationBackup, SessionBackupStore } from "../backups/store";

export const MAX_DURATION_SECONDS = 1800;
export const DEFAULT_CAPTURE_LIMIT_SECONDS = 300;
export const SESSION_REQUEST_TIMEOUT_MS = 30_000;
export const STT_CONNECT_TIMEOUT_MS = 20_000;
export const FINISH_TIMEOUT_MS = 20_000;
export const COLD_START_FINISH_TIMEOUT_MS = 45_000;
export const USAGE_REPORT_TIMEOUT_MS = 25_000;
export const ABANDON_TIMEOUT_MS = 8_000;
export const MIN_DURATION_SECONDS = 0.1;
export const CONFIRMED_AUDIO_AFTER_SECONDS = 1.5;
export const MICROPHONE_BITS_PER_SECOND = 64_000;
export const SLICE_MS = 60;

export const DICTATION_CANCELED = "Dictation was canceled.";
export const NO_AUDIO_CONFIRMED = "No audio was confirmed by the transcription service.";
export const USAGE_NOT_FINALIZED = "Usage could not be finalized safely.";
export const BACKUP_SUFFIX = formatText(en.errors.savedForRecovery, { message: "" }).trim();

/** Ends a text that does not end a sentence (a server's "Internal server error") with a full stop. */
export function asSentence(text: string): string {
  const trimmed = text.trim();
  return trimmed === "" || /[.!?…。]["'”’»)\]]*$/.test(trimmed) ? trimmed : `${trimmed}.`;
}

/** The failure's text with the note that its audio is kept, as the recovery panel shows it. */
export function withBackupSuffix(message: string): string {
  return formatText(en.errors.savedForRecovery, { message: asSentence(message) });
}

export type DictationPhase = "opening" | "capturing" | "connecting" | "streaming" | "finalizing";
export type CaptureEndReason = "finished" | "error" | "limit";

export interface DictationSessionOptions {
  userId?: string;
  microphoneDeviceId?: string;
  removeFillerWords?: boolean;
  onPhaseChange?: (phase: DictationPhase) => void;
  onCaptureEnded?: (reason: CaptureEndReason) => void;
  /** The speech service failed while the capture goes on: the recording is kept whole and the
   *  dictation fails with that error once the user stops. */
  onConnectionLost?: () => void;
  finishTimeoutMs?: number;
  coldStartFinishTimeoutMs?: number;
}

/** The microphone recorder as the session uses it. */
export interface SessionRecorder {
  start(handlers: RecorderHandlers): Promise<void>;
  prepareToStop(): Promise<void>;
  stop(): Promise<void>;
  /** After `prepareToStop`: settles once the recording is whole (never rejects); a recorder
   *  without it is whole when `prepareToStop` resolves. */
  whenFinished?(): Promise<void>;
  /** Lets a recorder that holds its file's end after the stop end it; freeing the microphone does too. */
  finishFile?(): void;
  releaseMicrophone(): void;
  getAudioBlob(): Blob;
  getMimeType(): string;
  readonly capturedSilence: boolean;
  readonly attemptCount: number;
  readonly workingSampleRate: number | undefined;
  diagnostics(): Record<string, unknown>;
}

/** The speech-to-text stream as the session uses it. */
export interface SessionStream {
  readonly state: StreamState;
  on(event: "result", handler: (result: SpeechResult) => void): void;
  on(event: "error", handler: (error: Error) => void): void;
  on(event: "finished", handler: () => void): void;
  connect(): Promise<void>;
  sendAudio(bytes: ArrayBuffer): void;
  finish(): Promise<void>;
  close(): void;
}

export type { DictationBackup };
/** Where the session writes its backup and marks it (the backups store in the page). */
export type DictationBackupStore = SessionBackupStore;

export interface SessionAnswer {
  apiKey?: unknown;
  sessionId?: unknown;
  maxDurationSeconds?: unknown;
}

export interface Timers {
  setTimeout(handler: () => void, ms: number): unknown;
  clearTimeout(handle: unknown): void;
}

/** Everything the session reaches outside itself; the page's defaults live in services.ts. */
export interface DictationDependencies {
  createRecorder(options: { constraints: MediaTrackConstraints; recorderOptions: MediaRecorderOptions; timesliceMs: number }): SessionRecorder;
  requestSession(body: { maxDurationSeconds: number }, timeoutMs: number): Promise<SessionAnswer>;
  completeSession(body: { sessionId: string; durationSeconds: number } | { sessionId: string; failed: true }, timeoutMs: number): Promise<unknown>;
  createStream(options: SpeechStreamOptions): SessionStream;
  speechEndpoint(): string;
  languageTags(): string[];
  backups?: DictationBackupStore;
  queueUsage(record: { userId: string; sessionId: string; durationSeconds: number }): void;
  noteWarmupUsed(): void;
  trackEvent(name: string, props: Record<string, unknown>): void;
  keepAudio?(entry: { id: string; userId: string; audio: Blob; mimeType: string }): Promise<unknown>;
  log(text: string, detail: Record<string, unknown>): void;
  now(): number;
  monotonic(): number;
  newId(): string;
  timers: Timers;
}

/** A failure the finish raises itself: its text reaches the caller as it is. */
class FinishFailure extends Error {}

/** An error already turned into the user's sentence. */
class MappedError extends Error {}

function mapped(error: unknown): MappedError {
  const sentence = dictationErrorFor(error);
  return sentence instanceof MappedError ? sentence : new MappedError(sentence.message);
}

interface Signal {
  promise: Promise<void>;
  fire(): void;
  fired: boolean;
}

function signal(): Signal {
  let fire!: () => void;
  const promise = new Promise<void>((resolve) => (fire = resolve));
  const s: Signal = {
    promise,
    fired: false,
    fire() {
      s.fired = true;
      fire();
    },
  };
  return s;
}

export function logDictationTimings(timings: Record<string, number>): void {
  try {
    const marks = Object.entries(timings);
    if (marks.length === 0) return;
    const base = timings.release ?? Math.min(...marks.map(([, t]) => t));
    const relative: Record<string, number> = {};
    for (const [name, time] of marks) relative[name] = Math.round(time - base);
    console.info("[Parlune] dictation timing (ms after release)", relative);
  } catch {
    // logging never fails a dictation
  }
}

export class DictationSession {
  private startedAt = 0;
  private stoppedAt = 0;
  private audioSource: SessionRecorder | undefined;
  private audioQueue: ArrayBuffer[] = [];
  private sendingAudio = false;
  private recording: SessionStream | undefined;
  private sessionId = "";
  private transcript = "";
  private readonly detectedLanguages = new Set<string>();
  private processedAudioMs = 0;
  private stopped = false;
  private canceled = false;
  private captureLimitReached = false;
  private streamError: MappedError | undefined;
  /** The microphone or the recorder failed (the capture has ended), as against the service. */
  private captureFailed = false;
  private readonly connectionSettled = signal();
  private stopTask: Promise<string> | undefined;
  private captureLimitTimer: unknown;
  private backupId = "";
  private backupAudio: { audio: Blob; mimeType: string } | undefined;
  private backupStarted = false;
  /** The backup's writes (the recording at stop, again once the recorder ended its file) and the
   *  marks made on it; it settles (never rejects) once they succeeded or failed. */
  private backupWrite: Promise<void> = Promise.resolve();
  /** Fires once the recording is in its store (or its first write failed), or once it is clear
   *  that no backup will be written. */
  private readonly audioSecured = signal();
  /** Fires in the task after the one that settles the answer (or at once when the finish failed):
   *  the recorder's file end and the backup's second write wait for it, so that they never stand
   *  before the text. */
  private readonly answerGone = signal();
  readonly timings: Record<string, number> = {};
  private readonly finishTimeoutMs: number;
  private readonly coldStartFinishTimeoutMs: number;

  constructor(
    private readonly options: DictationSessionOptions,
    private readonly deps: DictationDependencies,
  ) {
    this.finishTimeoutMs = options.finishTimeoutMs ?? FINISH_TIMEOUT_MS;
    this.coldStartFinishTimeoutMs =
      options.coldStartFinishTimeoutMs ?? (options.finishTimeoutMs === undefined ? COLD_START_FINISH_TIMEOUT_MS : options.finishTimeoutMs);
  }

  private phase(phase: DictationPhase): void {
    try {
      this.options.onPhaseChange?.(phase);
    } catch {
      // the caller's fault does not end the dictation
    }
  }

  private captureEnded(reason: CaptureEndReason): void {
    try {
      this.options.onCaptureEnded?.(reason);
    } catch {
      // as above
    }
  }

  private get halted(): boolean {
    return this.stopped || this.canceled || this.streamError !== undefined;
  }

  markTiming(name: string): void {
    if (this.timings[name] === undefined) this.timings[name] = this.deps.monotonic();
  }

  didReachCaptureLimit(): boolean {
    return this.captureLimitReached;
  }

  getDurationSeconds(): number {
    if (this.startedAt === 0) return 0;
    const end = this.stoppedAt || this.deps.now();
    return Math.max(MIN_DURATION_SECONDS, (end - this.startedAt) / 1000);
  }

  async start(): Promise<void> {
    this.phase("opening");
    this.startedAt = this.deps.now();
    const constraints: MediaTrackConstraints = { channelCount: 1, echoCancellation: true, noiseSuppression: true, autoGainControl: true };
    if (this.options.microphoneDeviceId) constraints.deviceId = { exact: this.options.microphoneDeviceId };
    let recorder: SessionRecorder;
    try {
      recorder = this.deps.createRecorder({ constraints, recorderOptions: { audioBitsPerSecond: MICROPHONE_BITS_PER_SECOND }, timesliceMs: SLICE_MS });
    } catch (error) {
      this.captureFailure(error);
      await Promise.resolve();
      return;
    }
    this.audioSource = recorder;
    const openedAt = this.deps.monotonic();
    const microphone = recorder
      .start({ onData: (bytes) => this.takeAudio(bytes), onError: (error) => this.captureFailure(error) })
      .then(() => {
        this.deps.log("[Parlune] microphone ready", { ms: Math.round(this.deps.monotonic() - openedAt), warm: false, rate: recorder.workingSampleRate });
        // a failed service does not stop the capture: the recording goes on for its backup
        if (!this.stopped && !this.canceled && !this.captureFailed) this.phase("capturing");
      });
    microphone.catch((error) => this.captureFailure(error));
    this.connect(microphone).catch((error) => this.serviceFailure(error));
    this.armCaptureLimit(MAX_DURATION_SECONDS);
    await Promise.resolve();
  }

  private takeAudio(bytes: ArrayBuffer): void {
    if (this.canceled || this.streamError) return;
    if (!this.sendingAudio) {
      this.audioQueue.push(bytes);
      return;
    }
    this.send(bytes);
  }

  /** Slices captured after the service ended the stream on its own are dropped: the text it has
   *  already given is complete and is delivered. */
  private send(bytes: ArrayBuffer): void {
    const stream = this.recording;
    if (!stream || stream.state === "finished") return;
    try {
      stream.sendAudio(bytes);
    } catch (error) {
      this.serviceFailure(error);
    }
  }

  private async connect(microphone: Promise<void>): Promise<void> {
    this.deps.noteWarmupUsed();
    const backend = this.deps.requestSession({ maxDurationSeconds: MAX_DURATION_SECONDS }, SESSION_REQUEST_TIMEOUT_MS).then(
      (answer) => {
        if (!answer || typeof answer.apiKey !== "string" || answer.apiKey === "" || typeof answer.sessionId !== "string" || answer.sessionId === "") {
          throw new Error(en.errors.dictationSessionFailed);
        }
        this.sessionId = answer.sessionId;
        if (!this.halted) {
          const max = answer.maxDurationSeconds;
          this.armCaptureLimit(typeof max === "number" && max !== 0 ? max : DEFAULT_CAPTURE_LIMIT_SECONDS);
        }
        if (this.canceled || this.streamError) void this.abandon();
        return answer.apiKey;
      },
      (error: unknown) => {
        const message = errorText(error);
        throw message ? error : new Error(en.errors.dictationSessionFailed);
      },
    );
    // a microphone that failed has ended the dictation already
    const [opened, apiKey] = await Promise.all([microphone.then(() => true, () => false), backend]);
    if (!opened || this.canceled || this.streamError) return;
    if (!this.stopped) this.phase("connecting");
    const stream = this.deps.createStream({
      apiKey,
      endpoint: this.deps.speechEndpoint(),
      start: {
        model: "stt-rt-v6",
        audio_format: "auto",
        enable_language_identification: true,
        language_hints: speechLanguageHints(this.deps.languageTags()),
        enable_endpoint_detection: false,
      },
      connectTimeoutMs: STT_CONNECT_TIMEOUT_MS,
    });
    this.recording = stream;
    stream.on("result", (result) => {
      this.processedAudioMs = Math.max(this.processedAudioMs, result.total_audio_proc_ms || 0, result.final_audio_proc_ms || 0);
      this.takeFinalTokens(result);
    });
    stream.on("error", (error) => this.serviceFailure(error));
    stream.on("finished", () => {
      if (!this.stopped) this.captureEnded("finished");
    });
    await stream.connect();
    if (this.canceled || this.streamError) {
      stream.close();
      return;
    }
    const queued = this.audioQueue;
    this.audioQueue = [];
    for (const bytes of queued) this.send(bytes);
    this.sendingAudio = true;
    this.connectionSettled.fire();
    if (!this.stopped) this.phase("streaming");
  }

  private takeFinalTokens(result: SpeechResult): void {
    for (const token of result.tokens) {
      if (!token.is_final) continue;
      this.transcript += token.text;
      if (typeof token.language === "string" && token.language !== "") this.detectedLanguages.add(token.language);
    }
  }

  private armCaptureLimit(seconds: number): void {
    this.deps.timers.clearTimeout(this.captureLimitTimer);
    const limit = Number.isFinite(seconds) ? Math.min(MAX_DURATION_SECONDS, Math.max(1, seconds)) : DEFAULT_CAPTURE_LIMIT_SECONDS;
    const delay = Math.max(0, limit * 1000 - (this.deps.now() - this.startedAt));
    this.captureLimitTimer = this.deps.timers.setTimeout(() => {
      if (this.stopped || this.canceled) return;
      this.captureLimitReached = true;
      this.captureEnded("limit");
    }, delay);
  }

  private clearCaptureLimit(): void {
    this.deps.timers.clearTimeout(this.captureLimitTimer);
    this.captureLimitTimer = undefined;
  }

  /** The first error wins (later ones are ignored); it becomes the dictation's outcome. */
  private noteError(error: unknown): boolean {
    if (this.canceled || this.streamError) return false;
    this.streamError = mapped(error);
    this.connectionSettled.fire();
    return true;
  }

  /** The microphone or the recorder failed: the capture ends with that error. */
  private captureFailure(error: unknown): void {
    if (this.canceled || this.captureFailed) return;
    this.captureFailed = true;
    const first = this.noteError(error);
    void this.audioSource?.stop();
    if (first && !this.stopped) this.captureEnded("error");
  }

  /**
   * The backend or the speech service failed. While the user still speaks the microphone goes on
   * recording until the stop (or the capture limit), so that the backup holds the whole dictation;
   * the stop then fails with this error.
   */
  private serviceFailure(error: unknown): void {
    if (!this.noteError(error)) return;
    this.recording?.close();
    this.audioQueue = [];
    if (this.stopped) return;
    try {
      this.options.onConnectionLost?.();
    } catch {
      // as with the other callbacks
    }
  }

  /**
   * Stops and answers the text. The microphone is freed, the recorder ends its file and the backup
   * is written in the task after the one that settles the answer: stopping the microphone's tracks
   * and closing the recorder's audio graph hold the page for a while, and the caller's next steps
   * (the insertion call) go out first.
   */
  stop(): Promise<string> {
    this.stopTask ??= this.finish().finally(() => {
      const recorder = this.audioSource;
      this.deps.timers.setTimeout(() => {
        recorder?.releaseMicrophone();
        this.answerGone.fire();
      }, 0);
    });
    return this.stopTask;
  }

  private wait<T>(promise: Promise<T>, ms: number): Promise<{ done: true; value: T } | { done: false }> {
    return new Promise((resolve, reject) => {
      const timer = this.deps.timers.setTimeout(() => resolve({ done: false }), ms);
      promise.then(
        (value) => {
          this.deps.timers.clearTimeout(timer);
          resolve({ done: true, value });
        },
        (error) => {
          this.deps.timers.clearTimeout(timer);
          reject(error);
        },
      );
    });
  }

  /**
   * Writes a signed-in user's recording as a backup at once, before anything waits on the speech
   * service: from the moment the recorder has handed on its last slice the audio is in the store,
   * whatever happens to the page or the service later. Once the answer has gone and the recorder
   * has ended its file (the codec's drain, the cues), the record is written again with the whole
   * file. The recording is also held for the caller's confirmation (kept for playback then, even
   * where no backup store exists). `backupId` is set at once, so that marks and the confirmation
   * made meanwhile wait for the writes.
   */
  private keepRecording(recorder: SessionRecorder, duration: number): void {
    const userId = this.options.userId;
    if (this.backupStarted || !userId) {
      if (!this.backupStarted) this.audioSecured.fire();
      return;
    }
    this.backupStarted = true;
    const store = this.deps.backups;
    const id = store ? this.deps.newId() : "";
    this.backupId = id;
    const mimeType = recorder.getMimeType() || "audio/webm";
    const createdAt = new Date(this.startedAt).toISOString();
    const record = (audio: Blob): DictationBackup => ({ id, userId, createdAt, durationSeconds: duration, mimeType, audio, status: "pending" });
    const atStop = recorder.getAudioBlob();
    this.backupAudio = { audio: atStop, mimeType };
    let saved = false;
    const first = store
      ? store.save(record(atStop)).then(
          () => {
            saved = true;
            this.markTiming("backupSaved");
          },
          () => {},
        )
      : Promise.resolve();
    void first.then(() => this.audioSecured.fire());
    const fileEnded = this.answerGone.promise.then(() => recorder.whenFinished?.());
    this.backupWrite = Promise.all([first, fileEnded])
      .then(async () => {
        const whole = recorder.getAudioBlob();
        this.backupAudio = { audio: whole, mimeType };
        if (store && whole.size !== atStop.size) {
          await store.save(record(whole)).then(
            () => void (saved = true),
            () => {},
          );
        }
      })
      .catch(() => {})
      .then(() => {
        if (!saved && this.backupId === id) this.backupId = "";
      });
  }

  /** Marks the backup once its write has ended (a failed write leaves nothing to mark); the mark
   *  counts as part of the write, so whoever waits for the write sees the backup marked. */
  private markBackupFailed(message: string): void {
    const store = this.deps.backups;
    if (!store || !this.backupId) return;
    this.backupWrite = this.backupWrite
      .then(() => (this.backupId ? store.markFailed(this.backupId, message) : undefined))
      .catch(() => {});
  }

  /** Settles once the backup's writes (and any mark made on it so far) have ended; the text does
   *  not wait for them, whoever keeps or drops the session does. */
  whenBackupWritten(): Promise<void> {
    return this.backupWrite;
  }

  /** Settles once this dictation's recording is in its store (or its write failed), or once no
   *  backup will be written: until then a quit would lose it. */
  whenAudioSecured(): Promise<void> {
    return this.audioSecured.promise;
  }

  private async finish(): Promise<string> {
    this.clearCaptureLimit();
    this.stopped = true;
    this.stoppedAt = this.deps.now();
    this.markTiming("release");
    this.phase("finalizing");
    const duration = Math.max(MIN_DURATION_SECONDS, (this.stoppedAt - this.startedAt) / 1000);
    const recorder = this.audioSource;
    // a dictation cancelled before its stop is dropped, recording and all
    const discarded = this.canceled;
    if (!recorder || discarded) this.audioSecured.fire();
    if (!recorder) throw new FinishFailure(en.errors.micDidNotStart);

    try {
      try {
        await recorder.prepareToStop();
      } catch (failure) {
        // a stop that timed out still holds every slice it was given
        if (!discarded && recorder.getAudioBlob().size > 0) this.keepRecording(recorder, duration);
        throw failure;
      }
      this.markTiming("recorderStopped");
      const audio = recorder.getAudioBlob();
      const heldMs = Math.round(this.stoppedAt - this.startedAt);
      if (audio.size === 0) {
        this.track("dictation_capture_empty", { ...recorder.diagnostics(), heldMs });
        if (this.streamError) throw this.streamError;
        throw new FinishFailure(recorder.capturedSilence ? en.errors.micSilent : en.errors.micNotReady);
      }
      if (recorder.attemptCount > 1) this.track("dictation_capture_retry", { ...recorder.diagnostics(), heldMs });
      if (!discarded) this.keepRecording(recorder, duration);
      const settled = this.connectionSettled.fired ? { done: true as const, value: undefined } : await this.wait(this.connectionSettled.promise, this.coldStartFinishTimeoutMs);
      if (!settled.done) throw new FinishFailure(en.errors.connectionSlow);
      if (this.canceled) throw new FinishFailure(DICTATION_CANCELED);
      if (this.streamError) throw this.streamError;
      this.markTiming("finishSent");
      const stream = this.recording!;
      if (stream.state !== "finished") {
        const ended = await this.wait(stream.finish(), this.finishTimeoutMs);
        if (!ended.done) {
          stream.close();
          throw new FinishFailure(en.errors.finalizeTimeout);
        }
      }
      this.markTiming("finalTranscript");
    } catch (failure) {
      this.canceled = true;
      this.recording?.close();
      this.audioQueue = [];
      // the failure's text says whether the audio is saved, so it waits for the writes
      if (!this.backupStarted) this.audioSecured.fire();
      recorder.finishFile?.();
      this.answerGone.fire();
      await this.backupWrite;
      const outcome: Error =
        this.streamError ?? (failure instanceof FinishFailure || failure instanceof MappedError ? failure : mapped(failure));
      let message = outcome.message;
      if (this.backupId) {
        message = withBackupSuffix(message);
        this.markBackupFailed(message);
      }
      void this.abandon();
      throw new Error(message);
    }

    // a stream error may have arrived while the end of audio was awaited
    const late = this.streamError as MappedError | undefined;
    if (late) {
      this.markBackupFailed(late.message);
      await this.abandon();
      throw new Error(late.message);
    }
    if (duration > CONFIRMED_AUDIO_AFTER_SECONDS && this.processedAudioMs <= 0) {
      const outcome = dictationErrorFor(new Error(NO_AUDIO_CONFIRMED));
      this.markBackupFailed(outcome.message);
      await this.abandon();
      throw new Error(outcome.message);
    }
    if (this.sessionId) {
      const sessionId = this.sessionId;
      let queued = false;
      if (this.options.userId) {
        try {
          this.deps.queueUsage({ userId: this.options.userId, sessionId, durationSeconds: duration });
          queued = true;
        } catch {
          queued = false;
        }
      }
      if (!queued) {
        try {
          await this.deps.completeSession({ sessionId, durationSeconds: duration }, USAGE_REPORT_TIMEOUT_MS);
        } catch (error) {
          const text = errorText(error);
          const message = text || USAGE_NOT_FINALIZED;
          this.markBackupFailed(message);
          throw new Error(message);
        }
      }
      this.sessionId = "";
    }
    let text = tidyTranscriptText(this.transcript);
    if (this.options.removeFillerWords) text = stripFillerWords(text, [...this.detectedLanguages]);
    if (text === "") {
      this.markBackupFailed(en.errors.noSpeechRecognized);
      return "";
    }
    return text;
  }

  private track(name: string, props: Record<string, unknown>): void {
    try {
      this.deps.trackEvent(name, props);
    } catch {
      // analytics never fail a dictation
    }
  }

  /** Closes the server-side session as failed, at most once per session id. */
  private abandon(): Promise<void> {
    const sessionId = this.sessionId;
    if (!sessionId) return Promise.resolve();
    this.sessionId = "";
    return Promise.resolve()
      .then(() => this.deps.completeSession({ sessionId, failed: true }, ABANDON_TIMEOUT_MS))
      .then(
        () => {},
        () => {},
      );
  }

  cancel(): void {
    this.clearCaptureLimit();
    // a dictation cancelled while it finishes keeps the backup its stop began
    if (!this.stopTask) this.audioSecured.fire();
    this.canceled = true;
    this.stopped = true;
    this.recording?.close();
    void this.audioSource?.stop();
    this.audioQueue = [];
    this.connectionSettled.fire();
    void this.abandon();
  }

  recordInsertionFailure(error: unknown): void {
    const detail = errorText(error, String(error));
    this.markBackupFailed(formatText(en.errors.insertionFailed, { detail }));
  }

  async confirmSuccessfulCompletion(entry?: { id: string; userId: string }): Promise<void> {
    await this.backupWrite;
    const recording = this.backupAudio;
    this.backupAudio = undefined;
    if (entry && recording && this.deps.keepAudio) {
      await this.deps.keepAudio({ id: entry.id, userId: entry.userId, ...recording }).catch(() => {});
    }
    const store = this.deps.backups;
    if (!store || !this.backupId) return;
    await store.remove(this.backupId);
    this.backupId = "";
  }
}

/** A stream client on the page's WebSocket. */
export function createSpeechStream(options: SpeechStreamOptions): SessionStream {
  return new SpeechStream(options) as unknown as SessionStream;
}

export { browserLanguageTags };
