// What the main window answers inside the program: a close request hides it, the tray's hands-free
// item and the overlay's buttons drive the dictation and the meeting, a quit that waits for a
// dictation's recording stops that dictation, and the overlay is kept hidden while nobody is signed
// in or the onboarding runs, else idle and on screen.
import { useEffect, useRef, useState } from "preact/hooks";
import { currentWindow, listenToOwnWindow, type UnlistenFn } from "../bridge/framework";
import type { DictationController } from "../dictation/controller";
import type { MeetingController } from "../meetings/meetingController";
import { driveOverlayFromMainWindow, type OverlayController } from "../overlay/mainWindowSide";
import type { CaptureMode } from "../capture/CaptureView";
import { anyPayload, APP_EVENTS, listenAppEvent, parseOverlayAction } from "../shared/events";
import { handleOverlayAction } from "./overlayActions";
import { bringMainWindowForward, ignore } from "./mainWindow";

export interface WindowListenerInput {
  /** Running inside the program (not a plain browser). */
  inside: boolean;
  /** The stored session has been read. */
  authLoaded: boolean;
  /** A user is signed in and finished the onboarding. */
  overlayActive: boolean;
  controller: DictationController;
  meetings: MeetingController;
  overlay: OverlayController;
  openSettingsAt(sectionId: string): void;
  showCapture(mode?: CaptureMode): void;
}

const bringForward = (): void => void bringMainWindowForward();

export function useWindowListeners(input: WindowListenerInput): void {
  const latest = useRef(input);
  latest.current = input;
  const { inside, authLoaded, overlayActive, overlay } = input;

  useEffect(() => {
    if (!inside) return;
    const stops: UnlistenFn[] = [];
    let active = true;
    listenToOwnWindow(APP_EVENTS.closeRequested, () => void currentWindow().hide().catch(ignore)).then(
      (stop) => (active ? stops.push(stop) : stop()),
      ignore,
    );
    stops.push(
      listenAppEvent(APP_EVENTS.exitRequested, anyPayload, () => latest.current.controller.exitRequested()),
      listenAppEvent(APP_EVENTS.trayHandsFree, anyPayload, () => {
        if (latest.current.overlayActive) latest.current.controller.toggleHandsFree();
        else bringForward();
      }),
      listenAppEvent(APP_EVENTS.overlay.action, parseOverlayAction, (action) => {
        const now = latest.current;
        handleOverlayAction(action, {
          dictation: now.controller,
          meetings: now.meetings,
          overlay: now.overlay,
          showCapture: now.showCapture,
          openSettingsAt: now.openSettingsAt,
          bringWindowForward: bringForward,
        });
      }),
    );
    return () => {
      active = false;
      for (const stop of stops) stop();
    };
  }, [inside]);

  useEffect(() => {
    if (!inside || !authLoaded) return;
    return driveOverlayFromMainWindow(overlayActive, bringForward, overlay);
  }, [inside, authLoaded, overlayActive, overlay]);
}

/** Whether the user hid the overlay's pill for the running recording, following every change. */
export function useHiddenForRecording(overlay: OverlayController): boolean {
  const [hidden, setHidden] = useState(overlay.isHiddenForRecording);
  useEffect(() => {
    setHidden(overlay.isHiddenForRecording);
    return overlay.onHiddenForRecordingChange(() => setHidden(overlay.isHiddenForRecording));
  }, [overlay]);
  return hidden;
}
