// One stand-in for the program's side of the command bridge, for the page's tests in both runners:
// it takes the texts a page posts ({id, cmd, args}), records every call, answers it from a table of
// commands or a fallback, keeps the subscriptions of plugin:event|listen, delivers events to them
// and routes plugin:event|emit_to to the windows of the target label, with the program's reply and
// channel texts. How a text reaches a page is the runner's: in the page itself for vitest
// (tests/support/native.ts), over Playwright for Chromium (e2e/page/bridge-stub.ts). No imports:
// both the page's tests and the Node-side suites compile it.

export interface BridgeCall {
  id: number;
  cmd: string;
  args: Record<string, any>;
  /** The label of the window that called. */
  label: string;
  at: number;
}

/** An answer: a value, an error text, or no reply at all. */
export type BridgeAnswer = { value: unknown } | { error: string } | { noReply: true };
export type BridgeHandler = BridgeAnswer | ((call: BridgeCall) => BridgeAnswer | Promise<BridgeAnswer>);

/** How texts reach the pages of one runner; W stands for one page (one window). */
export interface BridgeWindows<W> {
  labelOf(window: W): string;
  send(window: W, text: string): Promise<void>;
  /** A closed page no longer listens. */
  isGone?(window: W): boolean;
}

interface Listener<W> {
  id: number;
  event: string;
  channel: number;
  window: W;
}

export class BridgeProgram<W> {
  readonly calls: BridgeCall[] = [];
  private answers = new Map<string, BridgeHandler>();
  private listeners: Listener<W>[] = [];
  private nextListener = 1;

  /** `fallback` answers every command without an entry in the table. */
  constructor(
    private readonly windows: BridgeWindows<W>,
    private fallback: (call: BridgeCall) => BridgeAnswer | Promise<BridgeAnswer>,
  ) {}

  /** Sets how `cmd` is answered from now on. */
  answer(cmd: string, handler: BridgeHandler): void {
    this.answers.set(cmd, handler);
  }

  setFallback(fallback: (call: BridgeCall) => BridgeAnswer | Promise<BridgeAnswer>): void {
    this.fallback = fallback;
  }

  callsOf(cmd: string): BridgeCall[] {
    return this.calls.filter((c) => c.cmd === cmd);
  }

  /** The events the pages listen for now, with the labels of their windows. */
  subscriptions(): { event: string; label: string }[] {
    return this.live().map((l) => ({ event: l.event, label: this.windows.labelOf(l.window) }));
  }

  /** One ordered message on a channel a page allocated (`{"__channel__": n}` in its args). */
  sendChannel(window: W, channel: number, message: unknown): Promise<void> {
    return this.windows.send(window, JSON.stringify({ type: "channel", channel, message }));
  }

  /** Delivers an event to every listener of every page. */
  async emit(event: string, payload: unknown): Promise<void> {
    await this.deliver(this.live().filter((x) => x.event === event), event, payload);
  }

  /** Delivers an event to the listeners of the pages with this window label. */
  async emitTo(label: string, event: string, payload: unknown): Promise<void> {
    const targets = this.live().filter((x) => x.event === event && this.windows.labelOf(x.window) === label);
    await this.deliver(targets, event, payload).catch(() => {});
  }

  /** Sends to all targets at once, in order (a page in the same runner gets them before this returns). */
  private async deliver(targets: Listener<W>[], event: string, payload: unknown): Promise<void> {
    await Promise.all(targets.map((l) => this.sendChannel(l.window, l.channel, { event, id: l.id, payload })));
  }

  /** A text a page posted; answers with the reply text, or null when nothing is to be sent. */
  async post(window: W, text: string): Promise<string | null> {
    const call = this.record(window, text);
    return call ? this.reply(window, call) : null;
  }

  /** Records a posted text as a call; null when it is not one. */
  record(window: W, text: string): BridgeCall | null {
    let call: BridgeCall;
    try {
      const m = JSON.parse(text);
      call = { id: m.id, cmd: m.cmd, args: m.args ?? {}, label: this.windows.labelOf(window), at: Date.now() };
    } catch {
      return null;
    }
    this.calls.push(call);
    return call;
  }

  /** Answers a recorded call: the reply text, or null when nothing is to be sent. */
  async reply(window: W, call: BridgeCall): Promise<string | null> {
    const answer = await this.handle(window, call);
    if ("noReply" in answer) return null;
    return JSON.stringify(
      "error" in answer
        ? { type: "reply", id: call.id, ok: false, error: answer.error }
        : { type: "reply", id: call.id, ok: true, value: answer.value ?? null },
    );
  }

  private async handle(window: W, call: BridgeCall): Promise<BridgeAnswer> {
    const handler = this.answers.get(call.cmd);
    const given = async () => (handler === undefined ? this.fallback(call) : typeof handler === "function" ? handler(call) : handler);
    switch (call.cmd) {
      case "plugin:event|listen": {
        // an answer may refuse the subscription; anything else registers the listener
        const refusal = handler === undefined ? { value: null } : await given();
        if ("error" in refusal) return refusal;
        const id = this.nextListener++;
        this.listeners.push({ id, event: String(call.args.event), channel: call.args.handler?.__channel__, window });
        return { value: id };
      }
      case "plugin:event|unlisten":
        this.listeners = this.listeners.filter((l) => l.id !== Number(call.args.eventId));
        return handler === undefined ? { value: null } : given();
      case "plugin:event|emit_to": {
        const answer = handler === undefined ? { value: null } : await given();
        // delivered after the reply, as the program queues it
        if ("value" in answer) setTimeout(() => void this.emitTo(call.args.target?.label, call.args.event, call.args.payload ?? null), 0);
        return answer;
      }
      default:
        return given();
    }
  }

  private live(): Listener<W>[] {
    const gone = this.windows.isGone;
    if (gone) this.listeners = this.listeners.filter((l) => !gone(l.window));
    return this.listeners;
  }
}
