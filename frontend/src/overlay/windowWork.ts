// The work both windows do on the overlay window: one queue of window work, the generation that
// makes the newest request win, the lookup of the window labelled "overlay", and its placement at
// the preferred spot of the monitor under the cursor with the caches that keep placement cheap.
//
// Window work runs one piece at a time on a promise chain; a failed piece forgets the window
// lookup and the geometry caches and the chain goes on. None of the operations ever rejects.
import {
  overlayPlacement,
  readOverlayPreferences,
  type Point,
  type Rect,
  type Size,
} from "./preferences";
import type { OverlayHost, OverlayWindowOps } from "./host";

/** Placements between two monitor look-ups while the cursor stays on the cached monitor. */
export const MONITOR_CACHE_USES = 10;
/** A reported position this close to the one expected counts as ours (scaled rounding). */
export const ECHO_TOLERANCE_PX = 2;
/** Move reports this soon after our own move are the window manager settling it, not the user. */
export const ECHO_SETTLE_MS = 400;

export const IGNORE = () => {};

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

export type Outcome<T> = { ok: true; value: T } | { ok: false };

export function rectOf(position: Point, size: Size): Rect {
  return { x: position.x, y: position.y, width: size.width, height: size.height };
}

function inside(point: Point, rect: Rect): boolean {
  return point.x >= rect.x && point.y >= rect.y && point.x < rect.x + rect.width && point.y < rect.y + rect.height;
}

export class OverlayWindowWork {
  /** Bumped by every state change and hide request; queued work of an older value does nothing. */
  protected generation = 0;
  private queue: Promise<unknown> = Promise.resolve();
  private windowLookup: Promise<OverlayWindowOps | null> | null = null;
  private monitor: MonitorCache | null = null;
  private sizeCache: Size | null = null;
  private lastPlacement: Placement | null = null;

  constructor(protected readonly host: OverlayHost) {}

  /** Drops the monitor, size and placement caches (display or scale changes, a failed piece). */
  dropGeometryCaches(): void {
    this.monitor = null;
    this.sizeCache = null;
    this.lastPlacement = null;
  }

  protected enqueue<T>(work: () => Promise<T>): Promise<Outcome<T>> {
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

  /** The window labelled "overlay"; a lookup that found none or failed is repeated next time. */
  protected overlayWindow(): Promise<OverlayWindowOps | null> {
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
    await this.moveTo(win, target, size);
  }

  private async moveTo(win: OverlayWindowOps, target: Point, size: Size): Promise<void> {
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

  /** Looks the overlay window up and places it, forced; a placement failure is ignored. */
  protected async placeOverlayWindow(): Promise<void> {
    const found = await this.overlayWindow();
    if (found) await this.placeOverlay(found, true).catch(IGNORE);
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
}
