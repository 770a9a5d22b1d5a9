// A media recorder for engines whose own recorder cannot write WebM with Opus: the microphone's PCM
// from an audio worklet, encoded by WebCodecs' AudioEncoder and muxed to WebM as it arrives. It has
// the recorder surface the microphone recorder uses: start with a time slice, "dataavailable"
// slices, stop with a "stop" event after the last slice, and "error" events.
import { Muxer, StreamTarget } from "webm-muxer";
import workletUrl from "./pcmCapture.worklet.js?url";

const SAMPLE_RATE = 48_000;
const FRAME_US = 20_000;
const MIME = "audio/webm;codecs=opus";
const FIRST_BLOCK_WAIT_MS = 3_000;
/** How long a stop waits for the worklet to hand over the block it is filling and the blocks it
 *  has posted: one round trip to the audio thread, longer only when that thread does not run. */
export const CAPTURE_DRAIN_MS = 50;

type RecorderState = "inactive" | "recording" | "paused";

/** The Opus identification header for one channel at 48 kHz (what WebM keeps as codec data). */
function opusHead(channels: number, preSkip = 312): Uint8Array {
  const head = new Uint8Array(19);
  head.set([0x4f, 0x70, 0x75, 0x73, 0x48, 0x65, 0x61, 0x64], 0);
  const view = new DataView(head.buffer);
  view.setUint8(8, 1);
  view.setUint8(9, channels);
  view.setUint16(10, preSkip, true);
  view.setUint32(12, SAMPLE_RATE, true);
  return head;
}

/** A slice as the engine's recorder gives it, with its bytes beside the blob: reading a blob back
 *  goes through another process of the engine, and the microphone recorder needs the bytes at once. */
class SliceEvent extends Event {
  readonly data: Blob;
  constructor(readonly bytes: Uint8Array<ArrayBuffer>) {
    super("dataavailable");
    this.data = new Blob([bytes], { type: MIME });
  }
}

class RecorderErrorEvent extends Event {
  constructor(readonly error: unknown) {
    super("error");
  }
}

export class WebmOpusRecorder extends EventTarget {
  static isTypeSupported(type: string): boolean {
    const g = globalThis as Record<string, unknown>;
    const parts = ["AudioEncoder", "AudioData", "EncodedAudioChunk", "AudioContext", "AudioWorkletNode"];
    if (!parts.every((name) => typeof g[name] === "function")) return false;
    return /^audio\/webm(\s*;\s*codecs="?opus"?)?$/i.test(type.trim());
  }

  private static spare: Promise<AudioContext> | undefined;

  /**
   * An audio context with the capture worklet loaded, made ahead of the next recording: building
   * one takes a noticeable moment, which would otherwise delay every press. It is left running, as
   * resuming a suspended one at the press costs about as long again. Each recording takes the spare for itself and closes it when it stops: in this
   * engine, every microphone source made on a context keeps a capture pipeline of its own running
   * until that context is closed and collected, so a context never serves a second recording.
   * The microphone recorder asks for a spare while the microphone is opening and again once a
   * recording has released the microphone.
   */
  static prepare(): Promise<AudioContext> {
    WebmOpusRecorder.spare ??= (async () => {
      const context = new AudioContext({ sampleRate: SAMPLE_RATE });
      try {
        await context.audioWorklet.addModule(workletUrl);
      } catch (error) {
        void context.close().catch(() => {});
        throw error;
      }
      return context;
    })();
    const made = WebmOpusRecorder.spare;
    made.catch(() => {
      if (WebmOpusRecorder.spare === made) WebmOpusRecorder.spare = undefined;
    });
    return made;
  }

  /** The spare context for one recording; the next recording gets another. */
  private static take(): Promise<AudioContext> {
    const made = WebmOpusRecorder.prepare();
    WebmOpusRecorder.spare = undefined;
    return made;
  }

  readonly mimeType = MIME;
  private current: RecorderState = "inactive";
  private readonly bitrate: number;
  private context: AudioContext | undefined;
  private source: MediaStreamAudioSourceNode | undefined;
  private node: AudioWorkletNode | undefined;
  private encoder: AudioEncoder | undefined;
  private muxer: Muxer<StreamTarget> | undefined;
  private pending: Uint8Array[] = [];
  private written = 0;
  private sliceTimer: ReturnType<typeof setInterval> | undefined;
  private frames = 0;
  private blocksIn = 0;
  private chunksOut = 0;
  private caughtUpWaiter: (() => void) | undefined;
  /** Blocks from the worklet are encoded until the stop has taken in the last of them. */
  private accepting = true;
  private drained: (() => void) | undefined;
  private audioSent!: () => void;
  private readonly audioSentPromise = new Promise<void>((resolve) => (this.audioSent = resolve));
  private endFile!: () => void;
  private readonly fileMayEnd = new Promise<void>((resolve) => (this.endFile = resolve));
  private setup: Promise<void> | undefined;
  private ready: Promise<void> | undefined;
  private failed = false;

  constructor(
    private readonly stream: MediaStream,
    options: MediaRecorderOptions = {},
  ) {
    super();
    this.bitrate = options.audioBitsPerSecond ?? 64_000;
  }

  get state(): RecorderState {
    return this.current;
  }

  /** Resolves once the microphone's audio reaches the encoder; rejects when the pipeline cannot be
   *  built. The engine's own recorder records from its start, so it has no such promise. */
  whenRecording(): Promise<void> {
    return this.ready ?? Promise.reject(new DOMException("The recorder has not been started.", "InvalidStateError"));
  }

  /** Resolves once the slice with the last audio captured before the stop has been dispatched (or
   *  the recorder ended without one); the file's end (the codec's drain, the cues) follows in later
   *  slices, the last of them before "stop". */
  whenAudioSent(): Promise<void> {
    return this.audioSentPromise;
  }

  /** Lets a stopped recorder end its file. Until then it holds the file's end (the codec's drain,
   *  the cues, closing its audio context) once the audio has gone out, so that this work does not
   *  stand in front of what the caller does with that audio; the "stop" event follows the end. */
  finishFile(): void {
    this.endFile();
  }

  start(timeslice = 1_000): void {
    if (this.current !== "inactive") throw new DOMException("The recorder is already recording.", "InvalidStateError");
    this.current = "recording";
    this.ready = this.build();
    this.ready.catch(() => {});
    this.setup = this.ready.catch((error) => this.fail(error));
    this.sliceTimer = setInterval(() => this.emitSlice(), Math.max(10, timeslice));
  }

  stop(): void {
    if (this.current === "inactive") return;
    this.current = "inactive";
    if (this.sliceTimer !== undefined) clearInterval(this.sliceTimer);
    void this.finish();
  }

  private async build(): Promise<void> {
    const encoder = new AudioEncoder({
      output: (chunk, meta) => this.mux(chunk, meta),
      error: (error) => this.fail(error),
    });
    encoder.configure({ codec: "opus", sampleRate: SAMPLE_RATE, numberOfChannels: 1, bitrate: this.bitrate });
    this.encoder = encoder;
    this.muxer = new Muxer({
      target: new StreamTarget({ onData: (data, position) => this.take(data, position) }),
      audio: { codec: "A_OPUS", sampleRate: SAMPLE_RATE, numberOfChannels: 1 },
      streaming: true,
      type: "webm",
      firstTimestampBehavior: "offset",
    });
    const context = await WebmOpusRecorder.take();
    this.context = context;
    if (this.current === "inactive") return;
    const node = new AudioWorkletNode(context, "parlune-pcm-capture", { numberOfInputs: 1, numberOfOutputs: 0, channelCount: 1 });
    let flowing!: () => void;
    const firstBlock = new Promise<void>((resolve) => (flowing = resolve));
    node.port.onmessage = (event: MessageEvent<Float32Array<ArrayBuffer> | string>) => {
      if (event.data === "flushed") {
        this.drained?.();
        return;
      }
      if (typeof event.data === "string") return;
      flowing();
      this.encode(event.data);
    };
    this.node = node;
    this.source = context.createMediaStreamSource(this.stream);
    this.source.connect(node);
    if (context.state === "suspended") await context.resume();
    // The audio device may take a moment before it runs the graph; recording counts from the first
    // block that really arrives (or, for a graph that never runs, from a little later).
    let timer: ReturnType<typeof setTimeout> | undefined;
    await Promise.race([firstBlock, new Promise<void>((resolve) => (timer = setTimeout(resolve, FIRST_BLOCK_WAIT_MS)))]);
    clearTimeout(timer);
  }

  private encode(samples: Float32Array<ArrayBuffer>): void {
    const encoder = this.encoder;
    if (!encoder || encoder.state !== "configured" || !this.accepting) return;
    const data = new AudioData({
      format: "f32",
      sampleRate: SAMPLE_RATE,
      numberOfFrames: samples.length,
      numberOfChannels: 1,
      timestamp: Math.round((this.frames * 1_000_000) / SAMPLE_RATE),
      data: samples,
    });
    this.frames += samples.length;
    this.blocksIn += 1;
    try {
      encoder.encode(data);
    } finally {
      data.close();
    }
  }

  /** Every encoded packet is 20 ms; the engine's own stamps can be wrong, so each one is stamped by
   *  its position before it is muxed. */
  private mux(chunk: EncodedAudioChunk, meta?: EncodedAudioChunkMetadata): void {
    if (!this.muxer) return;
    const bytes = new Uint8Array(chunk.byteLength);
    chunk.copyTo(bytes);
    const stamped = new EncodedAudioChunk({ type: "key", timestamp: this.chunksOut * FRAME_US, duration: FRAME_US, data: bytes });
    this.chunksOut += 1;
    if (this.chunksOut >= this.blocksIn) this.caughtUpWaiter?.();
    const description = meta?.decoderConfig?.description;
    const config = {
      codec: "opus",
      sampleRate: SAMPLE_RATE,
      numberOfChannels: 1,
      description: description && (description as ArrayBuffer).byteLength > 0 ? description : opusHead(1),
    };
    this.muxer.addAudioChunk(stamped, { decoderConfig: config });
  }

  /** In streaming mode the muxer only appends; a write elsewhere would break the slices sent so far. */
  private take(data: Uint8Array, position: number): void {
    if (position !== this.written) {
      this.fail(new Error("The audio recorder failed."));
      return;
    }
    this.written += data.byteLength;
    this.pending.push(data.slice());
  }

  /** Until the first packet is muxed the container header is held back, so that a microphone that
   *  delivers nothing gives empty slices, as the engine's own recorder does. */
  private emitSlice(): void {
    if (this.chunksOut === 0) {
      this.dispatchEvent(new SliceEvent(new Uint8Array(0)));
      return;
    }
    const parts = this.pending;
    this.pending = [];
    const bytes = new Uint8Array(parts.reduce((sum, part) => sum + part.byteLength, 0));
    let at = 0;
    for (const part of parts) {
      bytes.set(part, at);
      at += part.byteLength;
    }
    this.dispatchEvent(new SliceEvent(bytes));
  }

  /**
   * Takes in what the microphone gave before the stop: the worklet hands over the block it is
   * filling (silence after its last sample) and answers behind every block it posted, which this
   * page may not have handled yet when its thread was busy. Bounded, for a graph that stopped
   * running; later blocks are not recorded.
   */
  private drainCapture(): Promise<void> {
    const node = this.node;
    if (!node) {
      this.accepting = false;
      return Promise.resolve();
    }
    return new Promise<void>((resolve) => {
      const done = () => {
        clearTimeout(timer);
        this.drained = undefined;
        this.accepting = false;
        resolve();
      };
      const timer = setTimeout(done, CAPTURE_DRAIN_MS);
      this.drained = done;
      try {
        node.port.postMessage("flush");
      } catch {
        done();
      }
    });
  }

  /** Resolves once the encoder has given back a packet for every block it was handed. */
  private caughtUp(): Promise<void> {
    if (this.chunksOut >= this.blocksIn) return Promise.resolve();
    return new Promise((resolve) => (this.caughtUpWaiter = resolve));
  }

  /**
   * The audio first, the file after: once the worklet's last blocks are in and the encoder has
   * given back a packet for every block of the microphone it was handed, those packets go out as a
   * slice and `whenAudioSent` resolves, without waiting for the encoder's drain, which adds only
   * the codec's look-ahead. Once the caller lets the file end (`finishFile`), the drained packets
   * and the muxer's cues go out as the last slice, the audio context is closed, and "stop" follows.
   */
  private async finish(): Promise<void> {
    try {
      await this.setup;
      await this.drainCapture();
      this.source?.disconnect();
      if (this.node) this.node.port.onmessage = null;
      const encoder = this.encoder;
      if (encoder && encoder.state === "configured") {
        const drained = encoder.flush();
        drained.catch(() => {});
        await Promise.race([drained, this.caughtUp()]);
        this.emitSlice();
        this.audioSent();
        await this.fileMayEnd;
        await drained;
      }
      if (!this.failed) this.muxer?.finalize();
    } catch (error) {
      this.fail(error);
    } finally {
      this.accepting = false;
      this.caughtUpWaiter = undefined;
      this.encoder?.state !== "closed" && this.encoder?.close();
      this.emitSlice();
      this.audioSent();
      this.releaseAudio();
      this.dispatchEvent(new Event("stop"));
    }
  }

  /** Closes this recording's audio context and lets go of its whole chain, so that the engine can
   *  collect the context with the capture pipeline and worklet thread it holds. */
  private releaseAudio(): void {
    const context = this.context;
    this.context = undefined;
    if (this.node) {
      this.node.port.onmessage = null;
      this.node.port.close();
    }
    this.source = undefined;
    this.node = undefined;
    this.encoder = undefined;
    this.muxer = undefined;
    this.pending = [];
    if (context && context.state !== "closed") void context.close().catch(() => {});
  }

  private fail(error: unknown): void {
    if (this.failed) return;
    this.failed = true;
    this.dispatchEvent(new RecorderErrorEvent(error instanceof Error ? error : new Error(String(error))));
  }
}
