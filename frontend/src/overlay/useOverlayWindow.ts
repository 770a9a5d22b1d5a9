// The overlay page's dealings with its window and the main window, one hook each: the events it
// receives, the window size that follows the content, following the cursor to another monitor,
// click-through with self-hiding, and storing a dragged position.
import type { RefObject } from "preact";
import { useEffect } from "preact/hooks";
import { emitTo, listen, listenToOwnWindow } from "../bridge/framework";
import { COMPANION_EVENTS, isCompanionNotice, type CompanionNotice } from "../shared/companionNotices";
import { registerAll } from "../shared/listeners";
import { readAudioState, type AudioState } from "./audioState";
import { PAGE_EVENTS } from "../shared/events";
import { OVERLAY_PREFERENCES_KEY } from "./preferences";
import { MAIN_LABEL, OVERLAY_EVENTS, isOverlayState, type OverlayState } from "./state";
import { CONTENT_MARGIN, type WindowSize } from "./windowSizes";
import { shouldOverlayIgnoreCursor, type OverlayWindowController } from "./windowSide";

export const FOLLOW_CURSOR_MS = 300;
export const MOVE_SAVE_DELAY_MS = 180;

export interface OverlayEventHandlers {
  onState(state: OverlayState): void;
  onNotice(notice: CompanionNotice | null): void;
  onAudio(audio: AudioState): void;
  onPreferencesChanged(): void;
}

/**
 * Mount: the root classes, the first size, then the events of both windows; once the notice
 * listeners exist the main window is asked for the notice. Everything is undone at unmount.
 */
export function useOverlayEvents(controller: OverlayWindowController, firstSize: () => WindowSize, handlers: OverlayEventHandlers): void {
  useEffect(() => {
    document.documentElement.classList.add("overlay-root");
    document.body.classList.add("overlay-body");
    const size = firstSize();
    void controller.resizeOverlay(size.width, size.height);
    const unlistenState = registerAll([
      listen<unknown>(OVERLAY_EVENTS.state, (event) => {
        if (isOverlayState(event.payload)) handlers.onState({ state: event.payload.state, message: event.payload.message });
      }),
    ]);
    const unlistenWindow = controller.listenOverlayWindowEvents();
    const unlistenCompanion = registerAll(
      [
        listen<unknown>(COMPANION_EVENTS.notice, (event) => handlers.onNotice(isCompanionNotice(event.payload) ? event.payload : null)),
        listen<unknown>(COMPANION_EVENTS.audio, (event) => handlers.onAudio(readAudioState(event.payload))),
      ],
      () => void emitTo(MAIN_LABEL, COMPANION_EVENTS.ready, {}).catch(() => {}),
    );
    const onPreferences = (event: Event) => {
      if (event.type === "storage" && (event as StorageEvent).key !== OVERLAY_PREFERENCES_KEY) return;
      handlers.onPreferencesChanged();
    };
    window.addEventListener("storage", onPreferences);
    window.addEventListener(PAGE_EVENTS.overlayPreferencesChanged, onPreferences);
    return () => {
      unlistenState();
      unlistenWindow();
      unlistenCompanion();
      window.removeEventListener("storage", onPreferences);
      window.removeEventListener(PAGE_EVENTS.overlayPreferencesChanged, onPreferences);
      document.documentElement.classList.remove("overlay-root");
      document.body.classList.remove("overlay-body");
    };
  }, []);
}

/** The class that lifts the stack's caps by the window's size while it is measured. */
const MEASURING_CLASS = "measuring";

/**
 * The content's own size. The stack is at most as wide as the window and the menu at most as high,
 * so a measure taken while the window still has its last size (its new one is on the way from the
 * window system) would ask for that old size again and keep it; measured without the caps, the
 * size does not depend on the window's.
 */
function contentSize(element: HTMLElement): DOMRect {
  element.classList.add(MEASURING_CLASS);
  try {
    return element.getBoundingClientRect();
  } finally {
    element.classList.remove(MEASURING_CLASS);
  }
}

/** The window follows its content: its size plus the margin, once per animation frame. */
export function useContentSizing(stack: RefObject<HTMLElement | null>, requestSize: (size: WindowSize) => void, layout: unknown[]): void {
  useEffect(() => {
    const element = stack.current;
    if (!element) return;
    let frame = 0;
    const measure = () => {
      cancelAnimationFrame(frame);
      frame = requestAnimationFrame(() => {
        const box = contentSize(element);
        if (box.width > 0 && box.height > 0) {
          requestSize({ width: Math.ceil(box.width) + CONTENT_MARGIN, height: Math.ceil(box.height) + CONTENT_MARGIN });
        }
      });
    };
    measure();
    const observer = typeof ResizeObserver === "undefined" ? null : new ResizeObserver(measure);
    observer?.observe(element);
    return () => {
      observer?.disconnect();
      cancelAnimationFrame(frame);
    };
  }, layout);
}

/** Follows the cursor to another monitor while nothing is open; a tick is skipped while one runs. */
export function useFollowCursor(controller: OverlayWindowController, paused: boolean): void {
  useEffect(() => {
    if (paused) return;
    let running = false;
    const timer = setInterval(() => {
      if (running) return;
      running = true;
      void controller.followCursorMonitor().finally(() => {
        running = false;
      });
    }, FOLLOW_CURSOR_MS);
    return () => clearInterval(timer);
  }, [paused]);
}

export interface PageLayout {
  state: OverlayState;
  notice: CompanionNotice | null;
  menuOpen: boolean;
  moving: boolean;
  hidden: boolean;
}

/** Clicks pass through while the pill only reports progress; a hidden idle icon hides its window. */
export function useClickThrough(controller: OverlayWindowController, layout: PageLayout): void {
  const { state, notice, menuOpen, moving, hidden } = layout;
  useEffect(() => {
    void controller.setOverlayClickThrough(shouldOverlayIgnoreCursor(state, notice !== null, menuOpen, moving));
    if (!notice && !menuOpen && !moving && state.state === "idle" && hidden) void controller.hideOverlay(0);
  }, [notice, menuOpen, moving, state, hidden]);
}

/** Move mode: each move of the window restarts the timer that stores the position. */
export function useMoveSave(controller: OverlayWindowController, moving: boolean, saveTimer: RefObject<ReturnType<typeof setTimeout> | undefined>): void {
  useEffect(() => {
    if (!moving) return;
    return registerAll([
      listenToOwnWindow(OVERLAY_EVENTS.moved, () => {
        clearTimeout(saveTimer.current);
        saveTimer.current = setTimeout(() => void controller.saveOverlayPositionFromWindow().catch(() => {}), MOVE_SAVE_DELAY_MS);
      }),
    ]);
  }, [moving]);
  useEffect(() => () => clearTimeout(saveTimer.current), []);
}
