// What the main window answers inside the program: a close request hides it, the tray's hands-free
// item and the overlay's buttons drive the dictation controller, and the overlay is kept hidden
// while nobody is signed in or the onboarding runs, else idle and on screen.
import { useEffect, useRef } from "preact/hooks";
import { currentWindow, listen, listenToOwnWindow, type UnlistenFn } from "../bridge/framework";
import type { DictationController } from "../dictation/controller";
import { driveOverlayFromMainWindow, overlayController } from "../overlay/mainWindowSide";
import { OVERLAY_EVENTS, type OverlayAction } from "../overlay/state";
import { bringMainWindowForward, ignore } from "./mainWindow";

export const TRAY_HANDS_FREE_EVENT = "parlune://tray-hands-free";
export const CLOSE_REQUESTED_EVENT = "window://close-requested";

export interface WindowListenerInput {
  /** Running inside the program (not a plain browser). */
  inside: boolean;
  /** The stored session has been read. */
  authLoaded: boolean;
  /** A user is signed in and finished the onboarding. */
  overlayActive: boolean;
  controller: DictationController;
  openSettingsAt(sectionId: string): void;
  showCapture(): void;
}

/** Subscribes to an application event; the returned function may be called before the subscription is confirmed. */
function listenQuietly(event: string, handler: (payload: unknown) => void): UnlistenFn {
  let unlisten: UnlistenFn | undefined;
  let active = true;
  listen<unknown>(event, (message) => {
    if (active) handler(message.payload);
  }).then(
    (stop) => {
      if (active) unlisten = stop;
      else stop();
    },
    ignore,
  );
  return () => {
    active = false;
    unlisten?.();
  };
}

function handleOverlayAction(payload: unknown, input: WindowListenerInput): void {
  const { controller } = input;
  const action = (payload as { action?: unknown } | null)?.action as OverlayAction | undefined;
  switch (action) {
    case "stop-dictation":
      if (controller.view.handsFreeActive) void controller.stopHandsFree();
      else controller.requestStop();
      break;
    case "start-hands-free":
      controller.toggleHandsFree();
      break;
    case "hide-recording-overlay":
      void overlayController.hideOverlayForRecording();
      break;
    case "stop-meeting":
    case "start-meeting":
      // the meeting services take these (useMeetingServices)
      break;
    case "open-microphone-settings":
      input.openSettingsAt("audio-settings");
      void bringMainWindowForward();
      break;
    default:
      input.showCapture();
      void bringMainWindowForward();
  }
}

export function useWindowListeners(input: WindowListenerInput): void {
  const latest = useRef(input);
  latest.current = input;
  const { inside, authLoaded, overlayActive, controller } = input;

  useEffect(() => {
    if (!inside) return;
    const stops: UnlistenFn[] = [];
    let active = true;
    listenToOwnWindow(CLOSE_REQUESTED_EVENT, () => void currentWindow().hide().catch(ignore)).then(
      (stop) => (active ? stops.push(stop) : stop()),
      ignore,
    );
    stops.push(
      listenQuietly(TRAY_HANDS_FREE_EVENT, () => {
        if (latest.current.overlayActive) latest.current.controller.toggleHandsFree();
        else void bringMainWindowForward();
      }),
      listenQuietly(OVERLAY_EVENTS.action, (payload) => handleOverlayAction(payload, latest.current)),
    );
    return () => {
      active = false;
      for (const stop of stops) stop();
    };
  }, [inside, controller]);

  useEffect(() => {
    if (!inside || !authLoaded) return;
    return driveOverlayFromMainWindow(overlayActive, () => void bringMainWindowForward());
  }, [inside, authLoaded, overlayActive]);
}
