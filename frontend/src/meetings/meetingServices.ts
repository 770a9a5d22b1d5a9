// The main window's one meeting controller and the duties it runs while a user is signed in:
// recovery at sign-in, the job poll, the overlay's start and stop actions, and the 6-hourly prune
// of kept local audio.
import { useEffect, useState } from "preact/hooks";
import { audioDevices } from "../audio/deviceStore";
import { listen } from "../bridge/framework";
import { getRuntimeCapabilities, isDesktopApp } from "../platform/bridge";
import { overlayController } from "../overlay/mainWindowSide";
import { OVERLAY_EVENTS } from "../overlay/state";
import { startLocalAudioPruning } from "../localAudio/retention";
import { librarySnapshot } from "../library/snapshot";
import { MeetingController, pageMeetingDeps, type MeetingSnapshot } from "./meetingController";

let signedIn: string | undefined;
let systemAudio = false;
let dictationBusy: () => boolean = () => false;

/** Tells the meeting controller how to see that a dictation is running (a meeting does not start then). */
export function setDictationBusyCheck(check: () => boolean): void {
  dictationBusy = check;
}

export const meetingController = new MeetingController(
  pageMeetingDeps({
    signedInUserId: () => signedIn,
    devices: () => ({
      microphoneId: audioDevices.state().selection.microphone || null,
      systemAudioId: audioDevices.state().selection.output || null,
    }),
    systemAudioAvailable: () => systemAudio,
    dictationBusy: () => dictationBusy(),
    // an uploaded meeting has its row now
    refreshLibrary: () => void librarySnapshot.reload(),
    overlay: {
      allowed: () => signedIn !== undefined && isDesktopApp(),
      show: (state, newRecording) => void overlayController.setOverlayState(state, { newRecording: newRecording === true }),
      idle: () => void overlayController.setOverlayIdle(),
      idleAfter: (ms) => void overlayController.returnOverlayToIdleAfter(ms),
    },
  }),
);

/** Runs the meeting duties of the signed-in user; `onStartRequested` switches the capture view to meeting mode. */
export function useMeetingServices(userId: string | undefined, onStartRequested?: () => void): void {
  useEffect(() => {
    signedIn = userId;
    void meetingController.userChanged(userId);
  }, [userId]);
  useEffect(() => {
    let live = true;
    void getRuntimeCapabilities()
      .then((caps) => {
        if (live) systemAudio = caps.systemAudio === true;
        meetingController.refreshEntries();
      })
      .catch(() => {});
    const stopPruning = isDesktopApp() ? startLocalAudioPruning() : () => {};
    let unlisten: (() => void) | undefined;
    void listen<{ action?: string }>(OVERLAY_EVENTS.action, (event) => {
      if (event.payload?.action === "start-meeting") {
        onStartRequested?.();
        void meetingController.startMeeting();
      } else if (event.payload?.action === "stop-meeting") {
        void meetingController.stopMeeting();
      }
    })
      .then((stop) => {
        if (live) unlisten = stop;
        else stop();
      })
      .catch(() => {});
    return () => {
      live = false;
      stopPruning();
      unlisten?.();
    };
  }, []);
}

/** The controller's current snapshot, re-rendered on every change. */
export function useMeetingSnapshot(controller: MeetingController = meetingController): MeetingSnapshot {
  const [snapshot, setSnapshot] = useState(() => controller.snapshot());
  useEffect(() => {
    setSnapshot(controller.snapshot());
    return controller.subscribe(() => setSnapshot(controller.snapshot()));
  }, [controller]);
  return snapshot;
}

export function systemAudioCapable(): boolean {
  return systemAudio;
}
