// The main window's side of the overlay: it decides what the pill shows, whether the overlay
// window is visible and where it sits.
//
//   setOverlayState({state, message}, {newRecording})  show a state; newRecording ends a hide-for-recording
//   setOverlayIdle()                                   the idle state with the localised ready text
//   returnOverlayToIdleAfter(ms)                       idle after a delay unless anything else happened
//   hideOverlay(ms) / hideOverlayForRecording()        hide now or later / until this recording ends
//   reshowOverlay() / restoreOverlay()                 undo hiding (restore also clears the stored preference)
//   reassertOverlay()                                  every 5 s and on focus: bring back a lost overlay
//   listenOverlayMainEvents() / listenOverlayRestore(cb)  the main window's event wiring
// None of the operations ever rejects.
import type { UnlistenFn } from "../bridge/framework";
import { registerAll } from "../shared/listeners";
import { readOverlayPreferences, saveOverlayPreferences } from "./preferences";
import { OVERLAY_EVENTS, OVERLAY_LABEL, type OverlayState } from "./state";
import { IGNORE, OverlayWindowWork } from "./windowWork";

/** The 120 ms second send after the overlay was just shown (its page may have missed the first). */
export const RESEND_DELAY_MS = 120;

export class OverlayController extends OverlayWindowWork {
  private current: OverlayState = { state: "idle", message: this.host.readyText() };
  private hiddenForRecording = false;
  private readonly hiddenListeners = new Set<() => void>();

  get currentState(): OverlayState {
    return this.current;
  }

  get isHiddenForRecording(): boolean {
    return this.hiddenForRecording;
  }

  /** Hears every change of `isHiddenForRecording`; answers the unsubscribe. */
  onHiddenForRecordingChange(listener: () => void): () => void {
    this.hiddenListeners.add(listener);
    return () => this.hiddenListeners.delete(listener);
  }

  private setHiddenForRecording(hidden: boolean): void {
    if (hidden === this.hiddenForRecording) return;
    this.hiddenForRecording = hidden;
    for (const listener of [...this.hiddenListeners]) listener();
  }

  /** Whether the overlay window should be hidden for this state. */
  shouldHideOverlay(state: OverlayState): boolean {
    if (this.host.isNoticeShowing()) return false;
    return this.hiddenForRecording || (state.state === "idle" && readOverlayPreferences(this.host.storage()).hidden);
  }

  private send(state: OverlayState): Promise<void> {
    return this.host.emitTo(OVERLAY_LABEL, OVERLAY_EVENTS.state, state).catch(IGNORE);
  }

  /** Applies a state; resolves true unless showing or hiding the window failed. */
  async setOverlayState(state: OverlayState, options: { newRecording?: boolean } = {}): Promise<boolean> {
    if (!this.host.isDesktop()) return true;
    this.current = { state: state.state, message: state.message };
    const g = ++this.generation;
    if (state.state === "idle" || options.newRecording === true) this.setHiddenForRecording(false);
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

  hideOverlayForRecording(): Promise<boolean> {
    this.setHiddenForRecording(true);
    this.generation += 1;
    return this.hideOverlay(0);
  }

  reshowOverlay(): Promise<boolean> {
    this.setHiddenForRecording(false);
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

  /** Answers the overlay's "ready" with the state and carries out the tray's restore. */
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
}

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
  controller: OverlayController,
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
