// The overlay window's side: its own events (pings, display and scale changes, its moves), following
// the cursor to another monitor, sizing to its content, storing a dragged position and click-through.
// None of the operations ever rejects.
import type { UnlistenFn } from "../bridge/framework";
import { registerAll } from "../shared/listeners";
import { overlayPercentFromPosition, readOverlayPreferences, saveOverlayPreferences } from "./preferences";
import { MAIN_LABEL, OVERLAY_EVENTS, type OverlayState } from "./state";
import { IGNORE, OverlayWindowWork, rectOf } from "./windowWork";

export class OverlayWindowController extends OverlayWindowWork {
  private clickThrough: boolean | null = null;

  /** Pings, display changes, its own moves and scale changes; then tells main it is ready. */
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
