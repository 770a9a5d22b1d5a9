// One simulated desktop for the page's tests: monitors with work areas and scale factors, the
// cursor, the two windows (position, physical size, visibility, click-through) and a window manager
// rule that adjusts where a moved window really ends up. It answers the framework's window
// operations and the overlay commands the way the program does; the tests reach it through the bridge
// stub of their runner (in the page for vitest, over Playwright for Chromium) or through the
// overlay's host. No imports: both the page's tests and the Node-side suites compile it.

export interface SimMonitor {
  name: string;
  x: number;
  y: number;
  width: number;
  height: number;
  /** height of a panel at the bottom, outside the work area */
  panel?: number;
  scale?: number;
}

export interface SimWindow {
  x: number;
  y: number;
  /** physical size */
  width: number;
  height: number;
  visible: boolean;
  ignoreCursor: boolean;
  /** A fixed scale factor; without it the window takes the one of the monitor under its centre. */
  scale?: number;
}

export interface SimPoint {
  x: number;
  y: number;
}

export interface SimMonitorAnswer {
  name: string;
  scaleFactor: number;
  position: SimPoint;
  size: { width: number; height: number };
  workArea: { position: SimPoint; size: { width: number; height: number } };
}

export type SimAnswer = { value: unknown };

/** The desktop the overlay tests start from: one 1920 x 1080 monitor with a 40 px panel. */
export const ONE_MONITOR: readonly SimMonitor[] = [{ name: "A", x: 0, y: 0, width: 1920, height: 1080, panel: 40 }];

export class SimulatedDesktop {
  monitors: SimMonitor[];
  cursor: SimPoint = { x: 100, y: 100 };
  windows: Record<string, SimWindow> = {
    main: { x: 200, y: 100, width: 1200, height: 800, visible: true, ignoreCursor: false },
    overlay: { x: 0, y: 0, width: 188, height: 46, visible: false, ignoreCursor: false },
  };
  /** Where the window manager really puts a window the program asked to go to (x, y). */
  wm: (x: number, y: number) => SimPoint = (x, y) => ({ x, y });
  /** The window manager applies its adjustment this long after the move (0: at once). */
  wmDelayMs = 0;
  /** Receives every move of a window, as its "window://moved" event. */
  onMoved: (label: string, position: SimPoint) => void = () => {};
  pongs: unknown[] = [];

  constructor(monitors: readonly SimMonitor[] = ONE_MONITOR) {
    this.monitors = monitors.map((monitor) => ({ ...monitor }));
  }

  windowOf(label: string): SimWindow {
    const found = this.windows[label];
    if (!found) throw new Error(`no window ${label}`);
    return found;
  }

  monitorAt(x: number, y: number): SimMonitorAnswer | null {
    const m = this.monitors.find((mon) => x >= mon.x && y >= mon.y && x < mon.x + mon.width && y < mon.y + mon.height);
    if (!m) return null;
    return {
      name: m.name,
      scaleFactor: m.scale ?? 1,
      position: { x: m.x, y: m.y },
      size: { width: m.width, height: m.height },
      workArea: { position: { x: m.x, y: m.y }, size: { width: m.width, height: m.height - (m.panel ?? 0) } },
    };
  }

  scaleOf(label: string): number {
    const w = this.windowOf(label);
    return w.scale ?? this.monitorAt(w.x + w.width / 2, w.y + w.height / 2)?.scaleFactor ?? 1;
  }

  /** A move: by the program (the window manager then has its say) or by the user or another program. */
  move(label: string, x: number, y: number, byProgram: boolean): void {
    const w = this.windowOf(label);
    const asked = { x: Math.round(x), y: Math.round(y) };
    const land = (to: SimPoint) => {
      w.x = to.x;
      w.y = to.y;
      this.onMoved(label, { ...to });
    };
    if (!byProgram) land(asked);
    else if (this.wmDelayMs === 0) land(this.wm(asked.x, asked.y));
    else {
      land(asked);
      setTimeout(() => land(this.wm(asked.x, asked.y)), this.wmDelayMs);
    }
  }

  /** Sets a window's size in CSS pixels. */
  resize(label: string, width: number, height: number): void {
    const w = this.windowOf(label);
    const scale = this.scaleOf(label);
    w.width = Math.round(width * scale);
    w.height = Math.round(height * scale);
  }

  /** `overlay_set_visible`: for true, whether it was hidden and is shown now; for false, whether it had been visible. */
  setOverlayVisible(visible: boolean): boolean {
    const w = this.windowOf("overlay");
    const changed = w.visible !== visible;
    w.visible = visible;
    return changed;
  }

  /** The program's answer to a window operation or an overlay command; undefined for any other call. */
  answer(cmd: string, args: Record<string, any>): SimAnswer | undefined {
    const label = typeof args.label === "string" ? args.label : "overlay";
    const ok = (value: unknown = null): SimAnswer => ({ value });
    switch (cmd) {
      case "plugin:window|get_all_windows":
        return ok(Object.keys(this.windows));
      case "plugin:window|cursor_position":
        return ok({ ...this.cursor });
      case "plugin:window|monitor_from_point":
        return ok(this.monitorAt(args.x, args.y));
      case "plugin:window|scale_factor":
        return ok(this.scaleOf(label));
      case "plugin:window|outer_size":
        return ok({ width: this.windowOf(label).width, height: this.windowOf(label).height });
      case "plugin:window|outer_position":
        return ok({ x: this.windowOf(label).x, y: this.windowOf(label).y });
      case "plugin:window|set_position":
        this.move(label, args.value.x, args.value.y, true);
        return ok();
      case "plugin:window|set_size":
        this.resize(label, args.value.width, args.value.height);
        return ok();
      case "plugin:window|set_ignore_cursor_events":
        this.windowOf(label).ignoreCursor = args.value === true;
        return ok();
      case "plugin:window|show":
        this.windowOf(label).visible = true;
        return ok();
      case "overlay_set_visible":
        return ok(this.setOverlayVisible(args.visible === true));
      case "overlay_pong":
        this.pongs.push(args.seq);
        return ok();
      default:
        return undefined;
    }
  }
}
