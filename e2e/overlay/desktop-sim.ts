// The page tests' simulated desktop (frontend/tests/support/simulatedDesktop.ts) behind the bridge
// stub: it answers the window operations and the overlay commands, resizes the overlay page's
// viewport to the window's logical size, sends the windows' move events to their pages and plays
// a native drag as a few moves.
import type { Page } from 'playwright-core';
import type { BridgeCall, BridgeStub } from '../page/bridge-stub.js';
import { SimulatedDesktop, type SimMonitor } from '../../frontend/tests/support/simulatedDesktop.js';

const COMMANDS = [
  'plugin:window|get_all_windows',
  'plugin:window|cursor_position',
  'plugin:window|monitor_from_point',
  'plugin:window|scale_factor',
  'plugin:window|outer_size',
  'plugin:window|outer_position',
  'plugin:window|set_position',
  'plugin:window|set_size',
  'plugin:window|set_ignore_cursor_events',
  'plugin:window|show',
  'overlay_set_visible',
  'overlay_pong',
];

const TWO_MONITORS: SimMonitor[] = [
  { name: 'A', x: 0, y: 0, width: 1920, height: 1080, scale: 1, panel: 40 },
  { name: 'B', x: 1920, y: 0, width: 2560, height: 1440, scale: 2, panel: 0 },
];

export class DesktopSim extends SimulatedDesktop {
  /** The distance a simulated drag moves the window, in physical pixels. */
  drag = { dx: -600, dy: -700 };
  /** Simulated drags that have ended. */
  dragsDone = 0;
  /** How long after answering a resize the page gets its new size (a busy desktop's window
   *  system and toolkit take that long); 0 gives it before the answer. */
  viewportDelayMs = 0;
  private pages = new Map<string, Page>();
  private moves: Promise<void>[] = [];
  private viewports: Promise<void> = Promise.resolve();

  constructor(private readonly bridge: BridgeStub) {
    super(TWO_MONITORS);
    this.cursor = { x: 400, y: 300 };
    this.onMoved = (label, position) => {
      this.moves.push(this.bridge.emitTo(label, 'window://moved', position));
    };
    for (const cmd of COMMANDS) {
      bridge.answer(cmd, async (call) => {
        const answer = this.answer(cmd, call.args)!;
        await this.movesSent();
        if (cmd === 'plugin:window|set_size') {
          const delay = this.viewportDelayMs;
          // in order, as the window system applies them
          this.viewports = this.viewports.then(async () => {
            if (delay > 0) await new Promise((r) => setTimeout(r, delay));
            await this.fitViewport(call);
          });
          if (delay === 0) await this.viewports;
        }
        return answer;
      });
    }
    bridge.answer('plugin:window|start_dragging', async (call) => {
      const label = call.args.label ?? 'overlay';
      const w = this.windowOf(label);
      const steps = 4;
      const from = { x: w.x, y: w.y };
      for (let i = 1; i <= steps; i += 1) {
        this.move(label, from.x + (this.drag.dx * i) / steps, from.y + (this.drag.dy * i) / steps, false);
        await this.movesSent();
      }
      this.dragsDone += 1;
      return { value: null };
    });
  }

  attach(label: string, page: Page): void {
    this.pages.set(label, page);
  }

  private async movesSent(): Promise<void> {
    const pending = this.moves.splice(0);
    await Promise.all(pending);
  }

  private async fitViewport(call: BridgeCall): Promise<void> {
    const page = this.pages.get(call.args.label ?? 'overlay');
    const size = call.args.value;
    await page?.setViewportSize({ width: Math.ceil(size.width), height: Math.ceil(size.height) }).catch(() => {});
  }
}
