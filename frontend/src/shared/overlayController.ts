// The overlay manager. Each window runs its own controller; they share only the stored preferences.
//
// How the main window (and later the dictation and meeting controllers) drive it:
//   setOverlayState({state, message}, {newRecording})  show a state; newRecording ends a hide-for-recording
//   setOverlayIdle()                                   the idle state with the localised ready text
//   returnOverlayToIdleAfter(ms)                       idle after a delay unless anything else happened
//   hideOverlay(ms) / hideOverlayForRecording()        hide now or later / until this recording ends
//   reshowOverlay() / restoreOverlay()                 undo hiding (restore also clears the stored preference)
//   reassertOverlay()                                  every 5 s and on focus: bring back a lost overlay
//   listenOverlayMainEvents() / listenOverlayRestore(cb)  the main window's event wiring
// The overlay window uses listenOverlayWindowEvents, followCursorMonitor, resizeOverlay,
// saveOverlayPositionFromWindow and setOverlayClickThrough. None of the operations ever rejects.
//
// Every state change and hide bumps a generation; work queued under an older generation does
// nothing, so the newest request wins. Window work runs one piece at a time on a promise chain; a
// failed piece forgets the window lookup and the geometry caches and the chain goes on.
import { isDesktopApp } from "../bridge/client";
import {
  AppWindow,
  currentWindow,
  emitTo,
  getAllWindowLabels,
  listen,
  listenToOwnWindow,
  type Monitor,
  type UnlistenFn,
} from "../bridge/framework";
import { invokeCommand } from "../platform/bridge";
import { currentTexts } from "../i18n/locale";
import { isCompanionNoticeShowing } from "./companionNotices";
import { registerAll } from "./listeners";
import {
  overlayPercentFromPosition,
  overlayPlacement,
  readOverlayPreferences,
  saveOverlayPreferences,
  type Point,
  type Rect,
  type Size,
} from "./overlayPreferences";

export type OverlayStateName = "idle" | "listening" | "meeting" | "processing" | "done" | "error";

export interface OverlayState {
  state: OverlayStateName;
  message: string;
}

export const OVERLAY_STATE_NAMES: readonly OverlayStateName[] = ["idle", "listening", "meeting", "processing", "done", "error"];

export function isOverlayState(value: unknown): value is OverlayState {
  if (typeof value !== "object" || value === null) return false;
  const record = value as Record<string, unknown>;
  return OVERLAY_STATE_NAMES.includes(record.state as OverlayStateName) && typeof record.message === "string";
}

export type OverlayAction =
  | "open-app"
  | "stop-dictation"
  | "stop-meeting"
  | "start-hands-free"
  | "start-meeting"
  | "hide-recording-overlay"
  | "open-microphone-settings";

export const OVERLAY_EVENTS = {
  state: "dictation-overlay",
  action: "dictation-overlay-action",
  ready: "overlay-ready",
  restore: "overlay-restore-requested",
  ping: "overlay-ping",
  environment: "overlay-environment-changed",
  moved: "window://moved",
  scaleChanged: "window://scale-changed",
} as const;

export const OVERLAY_LABEL = "overlay";
export const MAIN_LABEL = "main";
/** The 120 ms second send after the overlay was just shown (its page may have missed the first). */
export const RESEND_DELAY_MS = 120;
/** Placements between two monitor look-ups while the cursor stays on the cached monitor. */
export const MONITOR_CACHE_USES = 10;
/** A reported position this close to the one expected counts as ours (scaled rounding). */
export const ECHO_TOLERANCE_PX = 2;
/** Move reports this soon after our own move are the window manager settling it, not the user. */
export const ECHO_SETTLE_MS = 400;

/** The window operations the controller needs (AppWindow has them). */
export interface OverlayWindowOps {
  cursorPosition(): Promise<Point>;
  monitorFromPoint(x: number, y: number): Promise<Monitor | null>;
  outerSize(): Promise<Size>;
  outerPosition(): Promise<Point>;
  setPosition(x: number, y: number): Promise<void>;
  setSize(width: number, height: number): Promise<void>;
  scaleFactor(): Promise<number>;
  setIgnoreCursorEvents(ignore: boolean): Promise<void>;
  startDragging(): Promise<void>;
}

export interface OverlayHost {
  isDesktop(): boolean;
  setVisible(visible: boolean): Promise<boolean>;
  pong(seq: unknown): Promise<unknown>;
  emitTo(label: string, event: string, payload: unknown): Promise<void>;
  listen(event: string, handler: (payload: unknown) => void): Promise<UnlistenFn>;
  listenOwnWindow(event: string, handler: (payload: unknown) => void): Promise<UnlistenFn>;
  /** The window labelled "overlay", or null when there is none. */
  findOverlayWindow(): Promise<OverlayWindowOps | null>;
  ownWindow(): OverlayWindowOps;
  storage(): Storage | undefined;
  readyText(): string;
  isNoticeShowing(): boolean;
  now(): number;
}

interface MonitorCache {
  bounds: Rect;
  workArea: Rect;
  scaleFactor: number;
  uses: number;
}

interface Placement extends Point, Size {
  echo: Point;
  /** Until this time a reported position is taken as the window manager's version of our move. */
  settleUntil: number;
}

function rectOf(position: Point, size: Size): Rect {
  return { x: position.x, y: position.y, width: size.width, height: size.height };
}

function inside(point: Point, rect: Rect): boolean {
  return point.x >= rect.x && point.y >= rect.y && point.x < rect.x + rect.width && point.y < rect.y + rect.height;
}

const IGNORE = () => {};

export class OverlayController {
  private current: OverlayState;
  private generation = 0;
  private hiddenForRecording = false;
  private queue: Promise<unknown> = Promise.resolve();
  private windowLookup: Promise<OverlayWindowOps | null> | null = null;
  private monitor: MonitorCache | null = null;
  private sizeCache: Size | null = null;
  private lastPlacement: Placement | null = null;
  private clickThrough: boolean | null = null;

  constructor(private readonly host: OverlayHost) {
    this.current = { state: "idle", message: host.readyText() };
  }

  get currentState(): OverlayState {
    return this.current;
  }

  get isHiddenForRecording(): boolean {
    return this.hiddenForRecording;
  }

  /** Whether the overlay window should be hidden for this state. */
  shouldHideOverlay(state: OverlayState): boolean {
    if (this.host.isNoticeShowing()) return false;
    return this.hiddenForRecording || (state.state === "idle" && readOverlayPreferences(this.host.storage()).hidden);
  }

  /** Drops the monitor, size and placement caches (display or scale changes, a failed piece). */
  dropGeometryCaches(): void {
    this.monitor = null;
    this.sizeCache = null;
    this.lastPlacement = null;
  }

  private enqueue<T>(work: () => Promise<T>): Promise<{ ok: true; value: T } | { ok: false }> {
    const run = this.queue.then(work).then(
      (value) => ({ ok: true as const, value }),
      () => {
        this.windowLookup = null;
        this.dropGeometryCaches();
        return { ok: false as const };
      },
    );
    this.queue = run;
    return run;
  }

  private overlayWindow(): Promise<OverlayWindowOps | null> {
    if (!this.windowLookup) {
      const lookup = this.host.findOverlayWindow().then(
        (found) => {
          if (!found && this.windowLookup === lookup) this.windowLookup = null;
          return found;
        },
        (error: unknown) => {
          if (this.windowLookup === lookup) this.windowLookup = null;
          throw error;
        },
      );
      this.windowLookup = lookup;
    }
    return this.windowLookup;
  }

  private send(state: OverlayState): Promise<void> {
    return this.host.emitTo(OVERLAY_LABEL, OVERLAY_EVENTS.state, state).catch(IGNORE);
  }

  private async placeOverlayWindow(): Promise<void> {
    const found = await this.overlayWindow();
    if (found) await this.placeOverlay(found, true).catch(IGNORE);
  }

  /** Applies a state; resolves true unless showing or hiding the window failed. */
  async setOverlayState(state: OverlayState, options: { newRecording?: boolean } = {}): Promise<boolean> {
    if (!this.host.isDesktop()) return true;
    this.current = { state: state.state, message: state.message };
    const g = ++this.generation;
    if (state.state === "idle" || options.newRecording === true) this.hiddenForRecording = false;
    const snapshot = this.current;
    const outcome = await this.enqueue(async () => {
      if (this.generation !== g) return;
      if (this.shouldHideOverlay(snapshot)) {
        await this.host.setVisible(false);
        return;
      }
      const [, shown] = await Promise.all([this.send(snapshot), this.host.setVisible(true)]);
      if (shown !== true) return;
      setTimeout(() => {
        if (this.generation === g) void this.send(snapshot);
      }, RESEND_DELAY_MS);
      if (this.generation !== g) return;
      await this.placeOverlayWindow();
    });
    return outcome.ok;
  }

  setOverlayIdle(): Promise<boolean> {
    return this.setOverlayState({ state: "idle", message: this.host.readyText() });
  }

  async returnOverlayToIdleAfter(delayMs: number): Promise<void> {
    const g = this.generation;
    if (delayMs > 0) await new Promise((resolve) => setTimeout(resolve, delayMs));
    if (this.generation === g) await this.setOverlayIdle();
  }

  /** Hides the overlay window; resolves false only when the program refused. */
  async hideOverlay(delayMs = 0): Promise<boolean> {
    if (!this.host.isDesktop()) return true;
    const g = ++this.generation;
    if (delayMs > 0) await new Promise((resolve) => setTimeout(resolve, delayMs));
    if (this.generation !== g) return true;
    const outcome = await this.enqueue(async () => {
      if (this.generation === g) await this.host.setVisible(false);
    });
    return outcome.ok;
  }

  hideOverlayForRecording(): Promise<boolean> {
    this.hiddenForRecording = true;
    this.generation += 1;
    return this.hideOverlay(0);
  }

  reshowOverlay(): Promise<boolean> {
    this.hiddenForRecording = false;
    return this.setOverlayState(this.current);
  }

  restoreOverlay(): Promise<boolean> {
    const storage = this.host.storage();
    const preferences = readOverlayPreferences(storage);
    if (preferences.hidden) {
      try {
        saveOverlayPreferences({ ...preferences, hidden: false }, storage);
      } catch {
        // showing it now still helps; the next start reads the old value
      }
    }
    return this.reshowOverlay();
  }

  async reassertOverlay(): Promise<void> {
    if (!this.host.isDesktop()) return;
    const g = this.generation;
    await this.enqueue(async () => {
      if (this.generation !== g || this.shouldHideOverlay(this.current)) return;
      const shown = await this.host.setVisible(true);
      if (shown !== true || this.generation !== g) return;
      await this.placeOverlayWindow();
      await this.send(this.current);
    });
  }

  /** Main window: answers the overlay's "ready" with the state and carries out the tray's restore. */
  listenOverlayMainEvents(): UnlistenFn {
    if (!this.host.isDesktop()) return IGNORE;
    return registerAll([
      this.host.listen(OVERLAY_EVENTS.ready, () => {
        if (!this.shouldHideOverlay(this.current)) void this.send(this.current);
      }),
      this.host.listen(OVERLAY_EVENTS.restore, () => void this.restoreOverlay()),
    ]);
  }

  listenOverlayRestore(callback: () => void): UnlistenFn {
    if (!this.host.isDesktop()) return IGNORE;
    return registerAll([this.host.listen(OVERLAY_EVENTS.restore, () => callback())]);
  }

  /** Puts the window at the preferred spot of the monitor under the cursor. */
  async placeOverlay(win: OverlayWindowOps, force: boolean, sizeOverride?: Size): Promise<void> {
    const cursor = await win.cursorPosition();
    if (force || !this.monitor || this.monitor.uses >= MONITOR_CACHE_USES || !inside(cursor, this.monitor.bounds)) {
      const found = await win.monitorFromPoint(cursor.x, cursor.y);
      if (!found) return;
      this.monitor = {
        bounds: rectOf(found.position, found.size),
        workArea: rectOf(found.workArea.position, found.workArea.size),
        scaleFactor: found.scaleFactor,
        uses: 0,
      };
      this.sizeCache = null;
    }
    const monitor = this.monitor;
    monitor.uses += 1;
    if (sizeOverride) this.sizeCache = { ...sizeOverride };
    let size: Size;
    if (!force && this.sizeCache) size = this.sizeCache;
    else if (sizeOverride) size = sizeOverride;
    else size = await win.outerSize();
    this.sizeCache = { width: size.width, height: size.height };
    const target = overlayPlacement(monitor.workArea, size, readOverlayPreferences(this.host.storage()));
    const last = this.lastPlacement;
    if (!force && last && last.x === target.x && last.y === target.y && last.width === size.width && last.height === size.height) {
      return;
    }
    const placement: Placement = {
      ...target,
      width: size.width,
      height: size.height,
      echo: { ...target },
      settleUntil: Number.POSITIVE_INFINITY,
    };
    this.lastPlacement = placement;
    try {
      await win.setPosition(target.x, target.y);
    } catch (error) {
      if (this.lastPlacement === placement) this.lastPlacement = null;
      throw error;
    }
    // A window manager may keep the window off the requested spot (frames, struts, screen edges).
    // What the window reports is the position its move events will carry from now on.
    try {
      const reported = await win.outerPosition();
      if (this.lastPlacement === placement) placement.echo = { x: reported.x, y: reported.y };
    } catch {
      // keep the requested position as the echo
    }
    placement.settleUntil = this.host.now() + ECHO_SETTLE_MS;
  }

  /** A move report of the overlay window: a position other than ours means something else moved it. */
  noteWindowMoved(position: unknown): void {
    const last = this.lastPlacement;
    if (!last || typeof position !== "object" || position === null) return;
    const { x, y } = position as Record<string, unknown>;
    if (typeof x !== "number" || typeof y !== "number") return;
    if (Math.abs(x - last.echo.x) <= ECHO_TOLERANCE_PX && Math.abs(y - last.echo.y) <= ECHO_TOLERANCE_PX) return;
    if (this.host.now() <= last.settleUntil) {
      last.echo = { x, y };
      return;
    }
    this.lastPlacement = null;
  }

  /** Overlay window: pings, display changes, its own moves and scale changes; then tells main it is ready. */
  listenOverlayWindowEvents(): UnlistenFn {
    if (!this.host.isDesktop()) return IGNORE;
    return registerAll(
      [
        this.host.listen(OVERLAY_EVENTS.ping, (seq) => void this.host.pong(seq).catch(IGNORE)),
        this.host.listen(OVERLAY_EVENTS.environment, () => this.dropGeometryCaches()),
        this.host.listenOwnWindow(OVERLAY_EVENTS.moved, (position) => this.noteWindowMoved(position)),
        this.host.listenOwnWindow(OVERLAY_EVENTS.scaleChanged, () => this.dropGeometryCaches()),
      ],
      () => void this.host.emitTo(MAIN_LABEL, OVERLAY_EVENTS.ready, {}).catch(IGNORE),
    );
  }

  async followCursorMonitor(): Promise<void> {
    if (!this.host.isDesktop()) return;
    await this.enqueue(async () => {
      const found = await this.overlayWindow();
      if (found) await this.placeOverlay(found, false);
    });
  }

  /** Sizes the window in CSS pixels and re-places it so it stays anchored at the preferred spot. */
  async resizeOverlay(width: number, height: number): Promise<void> {
    if (!this.host.isDesktop()) return;
    const win = this.host.ownWindow();
    await this.enqueue(async () => {
      await win.setSize(width, height);
      const scale = await win.scaleFactor();
      await this.placeOverlay(win, true, { width: Math.round(width * scale), height: Math.round(height * scale) });
    });
  }

  /** Stores the percentages of where the window stands now (after the user dragged it). */
  async saveOverlayPositionFromWindow(): Promise<void> {
    if (!this.host.isDesktop()) return;
    const win = this.host.ownWindow();
    await this.enqueue(async () => {
      const [position, size] = await Promise.all([win.outerPosition(), win.outerSize()]);
      const found = await win.monitorFromPoint(
        Math.round(position.x + size.width / 2),
        Math.round(position.y + size.height / 2),
      );
      if (!found) return;
      const storage = this.host.storage();
      const area = rectOf(found.workArea.position, found.workArea.size);
      saveOverlayPreferences(overlayPercentFromPosition(area, size, position, readOverlayPreferences(storage)), storage);
      this.dropGeometryCaches();
    });
  }

  /** Lets the user move the window with the pointer button that is down now. */
  startDragging(): Promise<void> {
    if (!this.host.isDesktop()) return Promise.resolve();
    return this.host.ownWindow().startDragging().catch(IGNORE);
  }

  async setOverlayClickThrough(ignore: boolean): Promise<void> {
    if (!this.host.isDesktop() || this.clickThrough === ignore) return;
    this.clickThrough = ignore;
    try {
      await this.host.ownWindow().setIgnoreCursorEvents(ignore);
    } catch {
      if (this.clickThrough === ignore) this.clickThrough = null;
    }
  }
}

/** Clicks fall through the overlay only while it merely reports progress. */
export function shouldOverlayIgnoreCursor(state: OverlayState, noticeShowing: boolean, menuOpen: boolean, moving: boolean): boolean {
  return !noticeShowing && !menuOpen && !moving && (state.state === "processing" || state.state === "done");
}

async function findOverlayWindow(): Promise<OverlayWindowOps | null> {
  const labels = await getAllWindowLabels();
  return Array.isArray(labels) && labels.includes(OVERLAY_LABEL) ? new AppWindow(OVERLAY_LABEL) : null;
}

export const programOverlayHost: OverlayHost = {
  isDesktop: isDesktopApp,
  setVisible: (visible) => invokeCommand<boolean>("overlay_set_visible", { visible }),
  pong: (seq) => invokeCommand<null>("overlay_pong", { seq }),
  emitTo,
  listen: (event, handler) => listen(event, (message) => handler(message.payload)),
  listenOwnWindow: (event, handler) => listenToOwnWindow(event, (message) => handler(message.payload)),
  findOverlayWindow,
  ownWindow: currentWindow,
  storage: () => {
    try {
      return typeof localStorage === "undefined" ? undefined : localStorage;
    } catch {
      return undefined;
    }
  },
  readyText: () => currentTexts.overlayMessages.ready,
  isNoticeShowing: isCompanionNoticeShowing,
  now: () => Date.now(),
};

/** This window's controller. */
export const overlayController = new OverlayController(programOverlayHost);

/** How often the main window brings back an overlay that something else hid or minimised. */
export const REASSERT_INTERVAL_MS = 5_000;

/**
 * The main window's part while it runs: with a signed-in user who finished onboarding (`active`),
 * show the idle state once, re-assert the overlay every 5 s and whenever the window gains focus or
 * becomes visible, and answer the overlay's events; otherwise keep the overlay hidden and let the
 * tray's "Show microphone icon" open the main window instead (`openMainWindow`). Returns the undo.
 */
export function driveOverlayFromMainWindow(
  active: boolean,
  openMainWindow: () => void,
  controller: OverlayController = overlayController,
  target: Window = window,
): UnlistenFn {
  if (!active) {
    void controller.hideOverlay(0);
    return controller.listenOverlayRestore(openMainWindow);
  }
  void controller.setOverlayIdle();
  const reassert = () => void controller.reassertOverlay();
  const timer = setInterval(reassert, REASSERT_INTERVAL_MS);
  target.addEventListener("focus", reassert);
  target.document.addEventListener("visibilitychange", reassert);
  const unlisten = controller.listenOverlayMainEvents();
  return () => {
    clearInterval(timer);
    target.removeEventListener("focus", reassert);
    target.document.removeEventListener("visibilitychange", reassert);
    unlisten();
  };
}
