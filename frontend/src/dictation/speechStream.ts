// The speech-to-text WebSocket client: one start message, the recorder's slices as binary frames,
// an empty text frame for the end of audio, and the service's result and error messages.

export type StreamState = "idle" | "connecting" | "connected" | "finishing" | "finished" | "closed" | "error" | "canceled";

const TERMINAL: ReadonlySet<StreamState> = new Set(["finished", "closed", "error", "canceled"]);

export type StreamErrorKind = "state" | "connection" | "auth" | "bad_request" | "usage_limit" | "network" | "service" | "protocol";

export class SpeechStreamError extends Error {
  constructor(
    message: string,
    readonly kind: StreamErrorKind,
    readonly code: number | null = null,
  ) {
    super(message);
    this.name = "SpeechStreamError";
  }
}

export interface SpeechToken {
  text: string;
  start_ms?: number;
  end_ms?: number;
  confidence: number;
  is_final: boolean;
  speaker?: string;
  language?: string;
  translation_status?: "none" | "original" | "translation";
  source_language?: string;
}

export interface SpeechResult {
  tokens: SpeechToken[];
  final_audio_proc_ms: number;
  total_audio_proc_ms: number;
  finished: boolean;
}

export interface StartParameters {
  model: string;
  audio_format: string;
  enable_language_identification: boolean;
  language_hints: string[];
  enable_endpoint_detection: boolean;
}

interface Events {
  result: (result: SpeechResult) => void;
  endpoint: () => void;
  finalized: () => void;
  finished: () => void;
  error: (error: SpeechStreamError) => void;
  token: (token: SpeechToken) => void;
  state: (state: StreamState) => void;
  connected: () => void;
  disconnected: () => void;
}

export interface Timers {
  setTimeout(handler: () => void, ms: number): unknown;
  clearTimeout(handle: unknown): void;
}

export interface SpeechStreamOptions {
  apiKey: string;
  endpoint: string;
  start: StartParameters;
  connectTimeoutMs: number;
  createSocket?: (url: string) => WebSocket;
  timers?: Timers;
}

const END_MARKER = "<end>";
const FIN_MARKER = "<fin>";

function errorKind(code: unknown): StreamErrorKind {
  switch (code) {
    case 401:
      return "auth";
    case 400:
      return "bad_request";
    case 402:
    case 429:
      return "usage_limit";
    case 408:
    case 500:
    case 503:
      return "network";
    default:
      return "service";
  }
}

const num = (value: unknown): number | undefined => (typeof value === "number" && Number.isFinite(value) ? value : undefined);
const str = (value: unknown): string | undefined => (typeof value === "string" ? value : undefined);

function readToken(raw: unknown): SpeechToken {
  const t = (typeof raw === "object" && raw !== null ? raw : {}) as Record<string, unknown>;
  const token: SpeechToken = { text: str(t.text) ?? "", confidence: num(t.confidence) ?? 0, is_final: t.is_final === true };
  const start = num(t.start_ms);
  const end = num(t.end_ms);
  if (start !== undefined) token.start_ms = start;
  if (end !== undefined) token.end_ms = end;
  if (str(t.speaker) !== undefined) token.speaker = t.speaker as string;
  if (str(t.language) !== undefined) token.language = t.language as string;
  if (t.translation_status === "none" || t.translation_status === "original" || t.translation_status === "translation") {
    token.translation_status = t.translation_status;
  }
  if (str(t.source_language) !== undefined) token.source_language = t.source_language as string;
  return token;
}

export class SpeechStream {
  private current: StreamState = "idle";
  private socket: WebSocket | undefined;
  private handlers: { [K in keyof Events]?: Events[K][] } = {};
  private pendingFinish: { resolve: () => void; reject: (error: SpeechStreamError) => void } | undefined;
  private readonly timers: Timers;

  constructor(private readonly options: SpeechStreamOptions) {
    this.timers = options.timers ?? {
      setTimeout: (handler, ms) => setTimeout(handler, ms),
      clearTimeout: (handle) => clearTimeout(handle as ReturnType<typeof setTimeout>),
    };
  }

  get state(): StreamState {
    return this.current;
  }

  on<K extends keyof Events>(event: K, handler: Events[K]): void {
    (this.handlers[event] ??= [] as never[]).push(handler as never);
  }

  private emit<K extends keyof Events>(event: K, ...args: Parameters<Events[K]>): void {
    for (const handler of [...(this.handlers[event] ?? [])]) {
      try {
        (handler as (...a: Parameters<Events[K]>) => void)(...args);
      } catch {
        // a listener's fault does not break the stream
      }
    }
  }

  private enter(state: StreamState): void {
    if (this.current === state) return;
    this.current = state;
    this.emit("state", state);
    if (TERMINAL.has(state)) {
      this.closeSocket();
      this.emit("disconnected");
      this.handlers = {};
    }
  }

  private closeSocket(): void {
    const socket = this.socket;
    this.socket = undefined;
    if (!socket) return;
    socket.onopen = socket.onmessage = socket.onclose = socket.onerror = null;
    try {
      if (socket.readyState === WebSocket.CONNECTING || socket.readyState === WebSocket.OPEN) socket.close();
    } catch {
      // already gone
    }
  }

  connect(): Promise<void> {
    if (this.current !== "idle") {
      return Promise.reject(new SpeechStreamError(`Cannot connect: session is in "${this.current}" state`, "state"));
    }
    this.enter("connecting");
    return new Promise<void>((resolve, reject) => {
      let socket: WebSocket;
      try {
        socket = this.options.createSocket ? this.options.createSocket(this.options.endpoint) : new WebSocket(this.options.endpoint);
        socket.binaryType = "arraybuffer";
      } catch {
        this.enter("error");
        reject(new SpeechStreamError("Failed to create WebSocket", "connection"));
        return;
      }
      this.socket = socket;
      let settled = false;
      const fail = (message: string) => {
        if (settled) return;
        settled = true;
        this.timers.clearTimeout(timer);
        this.enter("error");
        reject(new SpeechStreamError(message, "connection"));
      };
      const timer = this.timers.setTimeout(() => fail("Connection timed out"), this.options.connectTimeoutMs);
      socket.onerror = () => fail("WebSocket connection failed");
      socket.onclose = () => fail("WebSocket connection failed");
      socket.onopen = () => {
        if (settled) return;
        try {
          socket.send(JSON.stringify(this.startMessage()));
        } catch {
          fail("WebSocket connection failed");
          return;
        }
        settled = true;
        this.timers.clearTimeout(timer);
        socket.onmessage = (event) => this.receive(event.data);
        socket.onclose = () => this.peerClosed();
        socket.onerror = () => this.fail(new SpeechStreamError("WebSocket error", "connection"));
        this.enter("connected");
        this.emit("connected");
        resolve();
      };
    });
  }

  private startMessage(): Record<string, unknown> {
    const start = this.options.start;
    return {
      api_key: this.options.apiKey,
      model: start.model,
      audio_format: start.audio_format,
      language_hints: [...start.language_hints],
      enable_language_identification: start.enable_language_identification,
      enable_endpoint_detection: start.enable_endpoint_detection,
    };
  }

  sendAudio(bytes: ArrayBuffer): void {
    if (this.current !== "connected") {
      throw new SpeechStreamError(`Cannot send audio: session is in "${this.current}" state`, "state");
    }
    const socket = this.socket;
    if (!socket || socket.readyState !== WebSocket.OPEN) {
      const error = new SpeechStreamError("WebSocket is not open", "connection");
      this.fail(error);
      throw error;
    }
    try {
      socket.send(bytes);
    } catch {
      const error = new SpeechStreamError("WebSocket send failed", "connection");
      this.fail(error);
      throw error;
    }
  }

  finish(): Promise<void> {
    if (this.current !== "connected") {
      return Promise.reject(new SpeechStreamError(`Cannot finish: session is in "${this.current}" state`, "state"));
    }
    this.enter("finishing");
    return new Promise<void>((resolve, reject) => {
      this.pendingFinish = { resolve, reject };
      try {
        this.socket!.send("");
      } catch {
        this.fail(new SpeechStreamError("WebSocket send failed", "connection"));
      }
    });
  }

  close(): void {
    if (TERMINAL.has(this.current)) return;
    const pending = this.pendingFinish;
    this.pendingFinish = undefined;
    pending?.reject(new SpeechStreamError("Session canceled", "state"));
    this.enter("canceled");
  }

  private fail(error: SpeechStreamError): void {
    if (TERMINAL.has(this.current)) return;
    this.emit("error", error);
    const pending = this.pendingFinish;
    this.pendingFinish = undefined;
    pending?.reject(error);
    this.enter("error");
  }

  private peerClosed(): void {
    if (TERMINAL.has(this.current)) return;
    if (this.current === "finishing") {
      this.fail(new SpeechStreamError("WebSocket closed before finished response", "connection"));
      return;
    }
    this.emit("error", new SpeechStreamError("WebSocket closed unexpectedly", "connection"));
    this.enter("closed");
  }

  private receive(data: unknown): void {
    if (TERMINAL.has(this.current) || typeof data !== "string") return;
    let message: unknown;
    try {
      message = JSON.parse(data);
    } catch (error) {
      this.fail(new SpeechStreamError(`Invalid message from the speech service: ${(error as Error).message}`, "protocol"));
      return;
    }
    const record = (typeof message === "object" && message !== null && !Array.isArray(message) ? message : {}) as Record<string, unknown>;
    if ("error_code" in record || "error_message" in record) {
      const code = num(record.error_code) ?? null;
      const text = str(record.error_message) ?? "Unknown error";
      this.fail(new SpeechStreamError(text, errorKind(code), code));
      return;
    }
    const raw = Array.isArray(record.tokens) ? record.tokens.map(readToken) : [];
    const endpoint = raw.some((t) => t.text === END_MARKER);
    const finalized = raw.some((t) => t.text === FIN_MARKER);
    const result: SpeechResult = {
      tokens: raw.filter((t) => t.text !== END_MARKER && t.text !== FIN_MARKER),
      final_audio_proc_ms: num(record.final_audio_proc_ms) ?? 0,
      total_audio_proc_ms: num(record.total_audio_proc_ms) ?? 0,
      finished: record.finished === true,
    };
    for (const token of result.tokens) this.emit("token", token);
    this.emit("result", result);
    if (endpoint) this.emit("endpoint");
    if (finalized) this.emit("finalized");
    if (result.finished) {
      this.emit("finished");
      const pending = this.pendingFinish;
      this.pendingFinish = undefined;
      pending?.resolve();
      this.enter("finished");
    }
  }
}

/** The browser's preferred languages as language hints: primary subtags, Norwegian as "no" with
 *  English beside it, at most five. */
export function speechLanguageHints(tags: readonly string[]): string[] {
  const hints: string[] = [];
  for (const tag of tags) {
    let primary = tag.toLowerCase().split("-")[0] ?? "";
    if (primary === "nb" || primary === "nn") primary = "no";
    if (/^[a-z]{2,3}$/.test(primary) && !hints.includes(primary)) hints.push(primary);
  }
  if (hints.includes("no") && !hints.includes("en")) hints.push("en");
  return hints.slice(0, 5);
}

export function browserLanguageTags(): string[] {
  if (typeof navigator === "undefined") return [];
  const list = Array.isArray(navigator.languages) ? navigator.languages : [];
  return list.filter((tag): tag is string => typeof tag === "string");
}
