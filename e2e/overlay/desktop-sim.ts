// A simulated desktop behind the bridge stub: the two windows (position, size, scale factor,
// visibility, click-through), monitors with work areas, the cursor and the window manager's own
// adjustment of moved windows. It answers the window operations and the overlay commands the way
// the program does, resizes the overlay page's viewport to the window's logical size and sends
// the window's move events to the page.
import type { Page } from 'playwright-core';
import type { BridgeCall, BridgeStub } from '../page/bridge-stub.js';

export interface SimMonitor {
  name: string;
  x: number;
  y: number;
  width: number;
  height: number;
  scaleFactor: number;
  /** height of a panel at the bottom, outside the work area */
  panel: number;
}

export interface SimWindow {
  x: number;
  y: number;
  /** physical size */
  width: number;
  height: number;
  visible: boolean;
  ignoreCursor: boolean;
  page?: Page;
}

export class DesktopSim {
  monitors: SimMonitor[] = [
    { name: 'A', x: 0, y: 0, width: 1920, height: 1080, scaleFactor: 1, panel: 40 },
    { name: 'B', x: 1920, y: 0, width: 2560, height: 1440, scaleFactor: 2, panel: 0 },
  ];
  cursor = { x: 400, y: 300 };
  windows: Record<string, SimWindow> = {
    main: { x: 200, y: 100, width: 1200, height: 800, visible: true, ignoreCursor: false },
    overlay: { x: 0, y: 0, width: 188, height: 46, visible: false, ignoreCursor: false },
  };
  /** Where the window manager really puts a window asked to go to (x, y). */
  wm: (x: number, y: number) => { x: number; y: number } = (x, y) => ({ x, y });
  /** The distance a simulated drag moves the window, in physical pixels. */
  drag = { dx: -600, dy: -700 };
  pongs: number[] = [];
  /** Simulated drags that have ended. */
  dragsDone = 0;

  constructor(private readonly bridge: BridgeStub) {
    const window = (c: BridgeCall) => this.windows[c.args.label] ?? this.windows.overlay!;
    const ok = (value: unknown = null) => ({ value });
    bridge.answer('plugin:window|get_all_windows', ok(['main', 'overlay']));
    bridge.answer('plugin:window|cursor_position', () => ok({ ...this.cursor }));
    bridge.answer('plugin:window|monitor_from_point', (c) => ok(this.monitorAt(c.args.x, c.args.y)));
    bridge.answer('plugin:window|scale_factor', (c) => ok(this.scaleOf(window(c))));
    bridge.answer('plugin:window|outer_size', (c) => ok({ width: window(c).width, height: window(c).height }));
    bridge.answer('plugin:window|outer_position', (c) => ok({ x: window(c).x, y: window(c).y }));
    bridge.answer('plugin:window|set_position', async (c) => {
      await this.moveTo(c.args.label, c.args.value.x, c.args.value.y, true);
      return ok();
    });
    bridge.answer('plugin:window|set_size', async (c) => {
      const w = window(c);
      const scale = this.scaleOf(w);
      w.width = Math.round(c.args.value.width * scale);
      w.height = Math.round(c.args.value.height * scale);
      await w.page?.setViewportSize({ width: Math.ceil(c.args.value.width), height: Math.ceil(c.args.value.height) }).catch(() => {});
      return ok();
    });
    bridge.answer('plugin:window|set_ignore_cursor_events', (c) => {
      window(c).ignoreCursor = c.args.value === true;
      return ok();
    });
    bridge.answer('plugin:window|show', (c) => {
      window(c).visible = true;
      return ok();
    });
    bridge.answer('plugin:window|start_dragging', async (c) => {
      const w = window(c);
      const steps = 4;
      const from = { x: w.x, y: w.y };
      for (let i = 1; i <= steps; i += 1) {
        await this.moveTo(c.args.label, from.x + (this.drag.dx * i) / steps, from.y + (this.drag.dy * i) / steps, false);
      }
      this.dragsDone += 1;
      return ok();
    });
    bridge.answer('overlay_set_visible', (c) => {
      const w = this.windows.overlay!;
      const was = w.visible;
      w.visible = c.args.visible === true;
      return ok(c.args.visible === true ? !was : was);
    });
    bridge.answer('overlay_pong', (c) => {
      this.pongs.push(c.args.seq);
      return ok();
    });
  }

  attach(label: string, page: Page): void {
    this.windows[label]!.page = page;
  }

  scaleOf(w: SimWindow): number {
    return this.monitorAt(w.x + w.width / 2, w.y + w.height / 2)?.scaleFactor ?? 1;
  }

  monitorAt(x: number, y: number) {
    const m = this.monitors.find((mon) => x >= mon.x && y >= mon.y && x < mon.x + mon.width && y < mon.y + mon.height);
    if (!m) return null;
    return {
      name: m.name,
      scaleFactor: m.scaleFactor,
      position: { x: m.x, y: m.y },
      size: { width: m.width, height: m.height },
      workArea: { position: { x: m.x, y: m.y }, size: { width: m.width, height: m.height - m.panel } },
    };
  }

  private async moveTo(label: string, x: number, y: number, byProgram: boolean): Promise<void> {
    const w = this.windows[label]!;
    const real = byProgram ? this.wm(Math.round(x), Math.round(y)) : { x: Math.round(x), y: Math.round(y) };
    w.x = real.x;
    w.y = real.y;
    await this.bridge.emitTo(label, 'window://moved', { x: real.x, y: real.y });
  }
}
