// A small simulated desktop for the overlay controller: monitors with work areas, a cursor, the
// overlay window (position, size, scale, visibility) and an optional window manager rule that
// adjusts where a moved window really ends up. Every call is logged; any call can be made to fail.
import type { Monitor, UnlistenFn } from "../../src/bridge/framework";
import type { OverlayHost, OverlayWindowOps } from "../../src/overlay/host";

export interface SimMonitor {
  name: string;
  x: number;
  y: number;
  width: number;
  height: number;
  /** work area inset from the bottom (a panel) */
  panel?: number;
  scale?: number;
}

export interface Logged {
  op: string;
  args: unknown[];
}

export class FakeDesktop {
  log: Logged[] = [];
  monitors: SimMonitor[];
  cursor = { x: 100, y: 100 };
  win = { x: 0, y: 0, width: 188, height: 46, scale: 1, visible: false, ignoreCursor: false };
  /** Where the window manager really puts a window asked to go to (x, y). */
  wm: (x: number, y: number) => { x: number; y: number } = (x, y) => ({ x, y });
  /** The window manager applies its adjustment this long after the move (0: at once). */
  wmDelayMs = 0;
  failing = new Set<string>();
  hasOverlay = true;
  noticeShowing = false;
  storage: Storage;
  sent: { label: string; event: string; payload: unknown }[] = [];
  listeners = new Map<string, ((payload: unknown) => void)[]>();
  own = new Map<string, ((payload: unknown) => void)[]>();
  /** Answers of overlay_set_visible come from the window's visibility, like the program's. */

  constructor(monitors: SimMonitor[] = [{ name: "A", x: 0, y: 0, width: 1920, height: 1080, panel: 40 }], storage: Storage = localStorage) {
    this.monitors = monitors;
    this.storage = storage;
  }

  private record(op: string, ...args: unknown[]): void {
    this.log.push({ op, args });
    if (this.failing.has(op)) throw `${op} failed`;
  }

  count(op: string): number {
    return this.log.filter((entry) => entry.op === op).length;
  }

  ops(): string[] {
    return this.log.map((entry) => entry.op);
  }

  clear(): void {
    this.log = [];
    this.sent = [];
  }

  monitorAt(x: number, y: number): Monitor | null {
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

  /** The window moved by something else (the user, another program). */
  moveBySomeoneElse(x: number, y: number): void {
    this.win.x = x;
    this.win.y = y;
    this.fireOwn("window://moved", { x, y });
  }

  fire(event: string, payload: unknown): void {
    for (const handler of this.listeners.get(event) ?? []) handler(payload);
  }

  fireOwn(event: string, payload: unknown): void {
    for (const handler of this.own.get(event) ?? []) handler(payload);
  }

  window(): OverlayWindowOps {
    const d = this;
    const async = <T>(op: string, args: unknown[], result: () => T): Promise<T> =>
      Promise.resolve().then(() => {
        d.record(op, ...args);
        return result();
      });
    return {
      cursorPosition: () => async("cursor_position", [], () => ({ ...d.cursor })),
      monitorFromPoint: (x, y) => async("monitor_from_point", [x, y], () => d.monitorAt(x, y)),
      outerSize: () => async("outer_size", [], () => ({ width: d.win.width, height: d.win.height })),
      outerPosition: () => async("outer_position", [], () => ({ x: d.win.x, y: d.win.y })),
      setPosition: (x, y) =>
        async("set_position", [x, y], () => {
          const real = d.wm(x, y);
          const land = (to: { x: number; y: number }) => {
            d.win.x = to.x;
            d.win.y = to.y;
            d.fireOwn("window://moved", { ...to });
          };
          if (d.wmDelayMs === 0) land(real);
          else {
            land({ x, y });
            setTimeout(() => land(real), d.wmDelayMs);
          }
        }),
      setSize: (width, height) =>
        async("set_size", [width, height], () => {
          d.win.width = Math.round(width * d.win.scale);
          d.win.height = Math.round(height * d.win.scale);
        }),
      scaleFactor: () => async("scale_factor", [], () => d.win.scale),
      setIgnoreCursorEvents: (ignore) =>
        async("set_ignore_cursor_events", [ignore], () => {
          d.win.ignoreCursor = ignore;
        }),
      startDragging: () => async("start_dragging", [], () => undefined),
    };
  }

  host(overrides: Partial<OverlayHost> = {}): OverlayHost {
    const d = this;
    const subscribe = (map: Map<string, ((payload: unknown) => void)[]>, op: string, event: string, handler: (payload: unknown) => void) =>
      Promise.resolve().then((): UnlistenFn => {
        d.record(op, event);
        map.set(event, [...(map.get(event) ?? []), handler]);
        return () => map.set(event, (map.get(event) ?? []).filter((h) => h !== handler));
      });
    return {
      isDesktop: () => true,
      setVisible: (visible) =>
        Promise.resolve().then(() => {
          d.record("overlay_set_visible", visible);
          const changed = d.win.visible !== visible;
          d.win.visible = visible;
          return changed;
        }),
      pong: (seq) => Promise.resolve().then(() => d.record("overlay_pong", seq)),
      emitTo: (label, event, payload) =>
        Promise.resolve().then(() => {
          d.record("emit_to", label, event);
          d.sent.push({ label, event, payload });
        }),
      listen: (event, handler) => subscribe(d.listeners, "listen", event, handler),
      listenOwnWindow: (event, handler) => subscribe(d.own, "listen_own", event, handler),
      findOverlayWindow: () =>
        Promise.resolve().then(() => {
          d.record("get_all_windows");
          return d.hasOverlay ? d.window() : null;
        }),
      ownWindow: () => d.window(),
      storage: () => d.storage,
      readyText: () => "Parlune is ready",
      isNoticeShowing: () => d.noticeShowing,
      now: () => Date.now(),
      ...overrides,
    };
  }

  statesSent(): unknown[] {
    return this.sent.filter((s) => s.event === "dictation-overlay").map((s) => s.payload);
  }
}
