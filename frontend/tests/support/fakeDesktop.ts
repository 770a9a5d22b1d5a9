// The simulated desktop behind the overlay's host interface, for tests of the overlay's two sides
// without the bridge: every call is logged and any call can be made to fail.
import type { UnlistenFn } from "../../src/bridge/framework";
import type { OverlayHost, OverlayWindowOps } from "../../src/overlay/host";
import { ONE_MONITOR, SimulatedDesktop, type SimMonitor, type SimWindow } from "./simulatedDesktop";

export type { SimMonitor } from "./simulatedDesktop";

export interface Logged {
  op: string;
  args: unknown[];
}

export class FakeDesktop extends SimulatedDesktop {
  log: Logged[] = [];
  failing = new Set<string>();
  hasOverlay = true;
  noticeShowing = false;
  storage: Storage;
  sent: { label: string; event: string; payload: unknown }[] = [];
  listeners = new Map<string, ((payload: unknown) => void)[]>();
  own = new Map<string, ((payload: unknown) => void)[]>();

  constructor(monitors: readonly SimMonitor[] = ONE_MONITOR, storage: Storage = localStorage) {
    super(monitors);
    this.storage = storage;
    this.win.scale = 1;
    this.onMoved = (label, position) => {
      if (label === "overlay") this.fireOwn("window://moved", position);
    };
  }

  /** The overlay window. */
  get win(): SimWindow {
    return this.windowOf("overlay");
  }

  set win(value: SimWindow) {
    this.windows.overlay = value;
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

  /** The window moved by something else (the user, another program). */
  moveBySomeoneElse(x: number, y: number): void {
    this.move("overlay", x, y, false);
  }

  fire(event: string, payload: unknown): void {
    for (const handler of this.listeners.get(event) ?? []) handler(payload);
  }

  fireOwn(event: string, payload: unknown): void {
    for (const handler of this.own.get(event) ?? []) handler(payload);
  }

  /** The overlay window's operations, answered by the simulated desktop. */
  window(): OverlayWindowOps {
    const call = <T>(op: string, args: unknown[], result: () => T): Promise<T> =>
      Promise.resolve().then(() => {
        this.record(op, ...args);
        return result();
      });
    const desk = (cmd: string, args: Record<string, unknown> = {}) => this.answer(`plugin:window|${cmd}`, { label: "overlay", ...args })!.value as any;
    return {
      cursorPosition: () => call("cursor_position", [], () => desk("cursor_position")),
      monitorFromPoint: (x, y) => call("monitor_from_point", [x, y], () => desk("monitor_from_point", { x, y })),
      outerSize: () => call("outer_size", [], () => desk("outer_size")),
      outerPosition: () => call("outer_position", [], () => desk("outer_position")),
      setPosition: (x, y) => call("set_position", [x, y], () => void desk("set_position", { value: { x, y } })),
      setSize: (width, height) => call("set_size", [width, height], () => void desk("set_size", { value: { width, height } })),
      scaleFactor: () => call("scale_factor", [], () => desk("scale_factor")),
      setIgnoreCursorEvents: (ignore) => call("set_ignore_cursor_events", [ignore], () => void desk("set_ignore_cursor_events", { value: ignore })),
      startDragging: () => call("start_dragging", [], () => undefined),
    };
  }

  host(overrides: Partial<OverlayHost> = {}): OverlayHost {
    const subscribe = (map: Map<string, ((payload: unknown) => void)[]>, op: string, event: string, handler: (payload: unknown) => void) =>
      Promise.resolve().then((): UnlistenFn => {
        this.record(op, event);
        map.set(event, [...(map.get(event) ?? []), handler]);
        return () => map.set(event, (map.get(event) ?? []).filter((h) => h !== handler));
      });
    return {
      isDesktop: () => true,
      setVisible: (visible) =>
        Promise.resolve().then(() => {
          this.record("overlay_set_visible", visible);
          return this.setOverlayVisible(visible);
        }),
      pong: (seq) => Promise.resolve().then(() => this.record("overlay_pong", seq)),
      emitTo: (label, event, payload) =>
        Promise.resolve().then(() => {
          this.record("emit_to", label, event);
          this.sent.push({ label, event, payload });
        }),
      listen: (event, handler) => subscribe(this.listeners, "listen", event, handler),
      listenOwnWindow: (event, handler) => subscribe(this.own, "listen_own", event, handler),
      findOverlayWindow: () =>
        Promise.resolve().then(() => {
          this.record("get_all_windows");
          return this.hasOverlay ? this.window() : null;
        }),
      ownWindow: () => this.window(),
      storage: () => this.storage,
      readyText: () => "Parlune is ready",
      isNoticeShowing: () => this.noticeShowing,
      now: () => Date.now(),
      ...overrides,
    };
  }

  statesSent(): unknown[] {
    return this.sent.filter((s) => s.event === "dictation-overlay").map((s) => s.payload);
  }
}
