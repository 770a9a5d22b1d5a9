// A stand-in for the desktop bridge inside a Chromium page: window.__PARLUNE_BRIDGE__ with the
// program's shape ({label, post}); every posted call is recorded here in Node and answered through
// window.__PARLUNE_RECEIVE__ from a per-test table, exactly as the program would answer. Pages
// opened with openWindow() carry their own label, so two pages can stand for the two windows;
// events sent with plugin:event|emit_to reach the pages of the target label.
import type { BrowserContext, Page } from 'playwright-core';

export interface BridgeCall {
  id: number;
  cmd: string;
  args: Record<string, any>;
  label: string;
  at: number;
}

/** An answer: a value, an error text, no reply at all, or a function of the call giving either. */
export type BridgeAnswer = { value: unknown } | { error: string } | { noReply: true };
export type BridgeHandler = BridgeAnswer | ((call: BridgeCall) => BridgeAnswer | Promise<BridgeAnswer>);

interface Listener { id: number; event: string; channel: number; page: Page }

export class BridgeStub {
  readonly calls: BridgeCall[] = [];
  private answers = new Map<string, BridgeHandler>();
  private listeners: Listener[] = [];
  private pageLabels = new Map<Page, string>();
  private nextListener = 1;

  constructor(private label = 'main') {
    this.answer('plugin:app|version', { value: '0.4.33' });
    this.answer('plugin:deep-link|get_current', { value: null });
  }

  /** Sets how `cmd` is answered from now on. Commands without an answer get the error the
   *  program gives for a command nothing implements. */
  answer(cmd: string, handler: BridgeHandler): void {
    this.answers.set(cmd, handler);
  }

  callsOf(cmd: string): BridgeCall[] {
    return this.calls.filter((c) => c.cmd === cmd);
  }

  /** Delivers an event to every listener the pages registered for it. */
  async emit(event: string, payload: unknown): Promise<void> {
    // pages closed since they subscribed no longer listen
    this.listeners = this.listeners.filter((l) => !l.page.isClosed());
    for (const l of this.listeners.filter((x) => x.event === event)) {
      await this.sendChannel(l.page, l.channel, { event, id: l.id, payload });
    }
  }

  /** Delivers an event to the listeners of the pages with this window label. */
  async emitTo(label: string, event: string, payload: unknown): Promise<void> {
    for (const l of this.listeners.filter((x) => x.event === event && this.labelOf(x.page) === label)) {
      await this.sendChannel(l.page, l.channel, { event, id: l.id, payload }).catch(() => {});
    }
  }

  /** Opens a page that stands for the window `label` (its bridge reports that label). */
  async openWindow(context: BrowserContext, label: string): Promise<Page> {
    const page = await context.newPage();
    this.pageLabels.set(page, label);
    await page.addInitScript((l: string) => { (window as any).__PARLUNE_STUB_LABEL__ = l; }, label);
    return page;
  }

  labelOf(page: Page): string {
    return this.pageLabels.get(page) ?? this.label;
  }

  /** One ordered message on a channel the page allocated (`{"__channel__": n}` in its args). */
  async sendChannel(page: Page, channel: number, message: unknown): Promise<void> {
    await page.evaluate((text) => (window as any).__PARLUNE_RECEIVE__?.(text), JSON.stringify({ type: 'channel', channel, message }));
  }

  private async reply(page: Page, text: string): Promise<string | null> {
    let call: BridgeCall;
    try {
      const m = JSON.parse(text);
      call = { id: m.id, cmd: m.cmd, args: m.args ?? {}, label: this.labelOf(page), at: Date.now() };
    } catch {
      return null;
    }
    this.calls.push(call);
    let answer: BridgeAnswer;
    if (call.cmd === 'plugin:event|listen' && !this.answers.has(call.cmd)) {
      const id = this.nextListener++;
      this.listeners.push({ id, event: call.args.event, channel: call.args.handler?.__channel__, page });
      answer = { value: id };
    } else if (call.cmd === 'plugin:event|unlisten' && !this.answers.has(call.cmd)) {
      this.listeners = this.listeners.filter((l) => l.id !== call.args.eventId);
      answer = { value: null };
    } else if (call.cmd === 'plugin:event|emit_to' && !this.answers.has(call.cmd)) {
      const target = call.args.target?.label;
      // delivered after the reply, as the program queues it
      setTimeout(() => void this.emitTo(target, call.args.event, call.args.payload ?? null), 0);
      answer = { value: null };
    } else {
      const handler = this.answers.get(call.cmd);
      answer = handler === undefined ? { error: `${call.cmd} is not available in this build.` }
        : typeof handler === 'function' ? await handler(call) : handler;
    }
    if ('noReply' in answer) return null;
    return JSON.stringify('error' in answer
      ? { type: 'reply', id: call.id, ok: false, error: answer.error }
      : { type: 'reply', id: call.id, ok: true, value: answer.value ?? null });
  }

  /** Installs the stub in every page of the context, before the page's own scripts run. */
  async install(context: BrowserContext): Promise<void> {
    await context.exposeBinding('__parluneStubPost', ({ page }, text: string) => this.reply(page, text));
    await context.addInitScript((label: string) => {
      const w = window as any;
      const post = w.__parluneStubPost;
      // Resolved at first use, after every init script (a page's own label included) has run.
      let bridge: unknown;
      Object.defineProperty(w, '__PARLUNE_BRIDGE__', {
        configurable: true,
        get: () => bridge ??= Object.freeze({
          label: w.__PARLUNE_STUB_LABEL__ ?? label,
          post: (text: string) => {
            post(text).then((reply: string | null) => {
              if (reply !== null) w.__PARLUNE_RECEIVE__?.(reply);
            });
          },
        }),
      });
    }, this.label);
  }
}
