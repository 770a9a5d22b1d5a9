import { errorText } from "../errors/errorText";
// Client of the native command bridge. The program injects `window.__PARLUNE_BRIDGE__` (the window's
// label and a `post` function) and answers through `window.__PARLUNE_RECEIVE__(text)`. Every call is
// one JSON text {id, cmd, args}; replies are matched by id, channel messages by channel id.

export interface NativeBridge {
  readonly label: string;
  post(text: string): void;
}

declare global {
  interface Window {
    __PARLUNE_BRIDGE__?: NativeBridge;
    __PARLUNE_RECEIVE__?: (text: string) => void;
  }
}

export function nativeBridge(): NativeBridge | undefined {
  const candidate = typeof window === "undefined" ? undefined : window.__PARLUNE_BRIDGE__;
  return typeof candidate === "object" && candidate !== null ? candidate : undefined;
}

/** True inside the desktop program, false in an ordinary browser. */
export function isDesktopApp(): boolean {
  return nativeBridge() !== undefined;
}

/** The label of the window this page runs in ("main" or "overlay"); "main" outside the program. */
export function currentWindowLabel(): string {
  const label = nativeBridge()?.label;
  return typeof label === "string" && label !== "" ? label : "main";
}

export const BRIDGE_UNAVAILABLE = "The Parlune desktop bridge is not available in this window.";

/** A channel argument: ordered messages from the program to the page. */
export class Channel<T = unknown> {
  readonly id: number;
  onmessage: (message: T) => void;

  constructor(onmessage: (message: T) => void = () => {}) {
    this.onmessage = onmessage;
    this.id = client().registerChannel((message) => this.onmessage(message as T));
  }

  /** Stops delivery; later messages on this channel are dropped. */
  close(): void {
    client().dropChannel(this.id);
  }

  toJSON(): { __channel__: number } {
    return { __channel__: this.id };
  }
}

export interface InvokeOptions {
  /** Reject when no reply arrived within this many milliseconds; a later reply is ignored. */
  timeoutMs?: number;
}

interface Pending {
  cmd: string;
  resolve: (value: unknown) => void;
  reject: (error: string) => void;
  timer: ReturnType<typeof setTimeout> | undefined;
}

export class BridgeClient {
  private nextId = 1;
  private nextChannel = 1;
  private readonly pending = new Map<number, Pending>();
  private readonly channels = new Map<number, (message: unknown) => void>();

  invoke<T = unknown>(cmd: string, args: Record<string, unknown> = {}, options: InvokeOptions = {}): Promise<T> {
    const bridge = nativeBridge();
    if (!bridge) return Promise.reject(BRIDGE_UNAVAILABLE);
    const id = this.nextId++;
    let text: string;
    try {
      text = JSON.stringify({ id, cmd, args });
    } catch (error) {
      return Promise.reject(errorText(error));
    }
    return new Promise<T>((resolve, reject) => {
      const entry: Pending = {
        cmd,
        resolve: resolve as (value: unknown) => void,
        reject,
        timer: undefined,
      };
      if (options.timeoutMs !== undefined) {
        entry.timer = setTimeout(() => {
          if (this.pending.get(id) !== entry) return;
          this.pending.delete(id);
          reject(`The command ${cmd} did not answer in time.`);
        }, options.timeoutMs);
      }
      this.pending.set(id, entry);
      try {
        bridge.post(text);
      } catch (error) {
        this.settle(id);
        reject(errorText(error));
      }
    });
  }

  /** Handles one text from the program. Texts that do not parse, unknown ids and late replies are ignored. */
  receive(text: unknown): void {
    if (typeof text !== "string") return;
    let message: unknown;
    try {
      message = JSON.parse(text);
    } catch {
      return;
    }
    if (typeof message !== "object" || message === null) return;
    const record = message as Record<string, unknown>;
    if (record.type === "reply" && isPositiveInteger(record.id)) {
      const entry = this.settle(record.id);
      if (!entry) return;
      if (record.ok === true) entry.resolve(record.value === undefined ? null : record.value);
      else if (record.ok === false) entry.reject(typeof record.error === "string" ? record.error : String(record.error));
      else entry.reject(`The command ${entry.cmd} gave a malformed answer.`);
    } else if (record.type === "channel" && isPositiveInteger(record.channel)) {
      const handler = this.channels.get(record.channel);
      if (!handler) return;
      try {
        handler(record.message === undefined ? null : record.message);
      } catch (error) {
        console.error("[Parlune] channel handler failed:", error);
      }
    }
  }

  registerChannel(handler: (message: unknown) => void): number {
    const id = this.nextChannel++;
    this.channels.set(id, handler);
    return id;
  }

  dropChannel(id: number): void {
    this.channels.delete(id);
  }

  get pendingCount(): number {
    return this.pending.size;
  }

  /** Channels still delivering messages. */
  get channelCount(): number {
    return this.channels.size;
  }

  private settle(id: number): Pending | undefined {
    const entry = this.pending.get(id);
    if (!entry) return undefined;
    this.pending.delete(id);
    if (entry.timer !== undefined) clearTimeout(entry.timer);
    return entry;
  }
}

function isPositiveInteger(value: unknown): value is number {
  return typeof value === "number" && Number.isInteger(value) && value > 0;
}

let shared: BridgeClient | undefined;

/** The page's one client; installs the receive function the program calls. */
export function client(): BridgeClient {
  if (!shared) {
    const created = new BridgeClient();
    shared = created;
    if (typeof window !== "undefined") {
      window.__PARLUNE_RECEIVE__ = (text: string) => created.receive(text);
    }
  }
  return shared;
}

/** Replaces the page's client (tests start every case from a fresh one). */
export function resetClientForTests(): BridgeClient {
  shared = undefined;
  return client();
}

export function invoke<T = unknown>(cmd: string, args: Record<string, unknown> = {}, options?: InvokeOptions): Promise<T> {
  return client().invoke<T>(cmd, args, options);
}
