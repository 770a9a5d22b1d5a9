// The page tests' bridge stub for Chromium: window.__PARLUNE_BRIDGE__ with the program's shape
// ({label, post}) in every page, each posted text handed to Node and answered by the one stand-in
// of the program's side (frontend/tests/support/bridgeProgram.ts) through window.__PARLUNE_RECEIVE__,
// from a per-test table. Pages opened with openWindow() carry their own label, so two pages can
// stand for the two windows; events sent with plugin:event|emit_to reach the pages of the target label.
import type { BrowserContext, Page } from 'playwright-core';
import { BridgeProgram, type BridgeCall, type BridgeHandler } from '../../frontend/tests/support/bridgeProgram.js';

export type { BridgeAnswer, BridgeCall, BridgeHandler } from '../../frontend/tests/support/bridgeProgram.js';

export class BridgeStub {
  private pageLabels = new Map<Page, string>();
  private program: BridgeProgram<Page>;

  constructor(private label = 'main') {
    // Commands without an answer get the error the program gives for a command nothing implements.
    this.program = new BridgeProgram<Page>(
      {
        labelOf: (page) => this.labelOf(page),
        send: async (page, text) => {
          await page.evaluate((t) => (window as any).__PARLUNE_RECEIVE__?.(t), text);
        },
        isGone: (page) => page.isClosed(),
      },
      (call) => ({ error: `${call.cmd} is not available in this build.` }),
    );
    this.answer('plugin:app|version', { value: '0.4.33' });
    this.answer('plugin:deep-link|get_current', { value: null });
  }

  get calls(): BridgeCall[] {
    return this.program.calls;
  }

  /** Sets how `cmd` is answered from now on. */
  answer(cmd: string, handler: BridgeHandler): void {
    this.program.answer(cmd, handler);
  }

  callsOf(cmd: string): BridgeCall[] {
    return this.program.callsOf(cmd);
  }

  /** Delivers an event to every listener the pages registered for it. */
  emit(event: string, payload: unknown): Promise<void> {
    return this.program.emit(event, payload);
  }

  /** Delivers an event to the listeners of the pages with this window label. */
  emitTo(label: string, event: string, payload: unknown): Promise<void> {
    return this.program.emitTo(label, event, payload);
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
  sendChannel(page: Page, channel: number, message: unknown): Promise<void> {
    return this.program.sendChannel(page, channel, message);
  }

  /** Installs the stub in every page of the context, before the page's own scripts run. */
  async install(context: BrowserContext): Promise<void> {
    await context.exposeBinding('__parluneStubPost', ({ page }, text: string) => this.program.post(page, text));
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
