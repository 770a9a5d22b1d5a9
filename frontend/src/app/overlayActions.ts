// What the main window does with a button the user pressed in the overlay: the one place that
// answers "dictation-overlay-action".
import type { CaptureMode } from "../capture/CaptureView";
import type { OverlayAction } from "../overlay/state";

export interface OverlayActionTargets {
  dictation: {
    readonly view: { handsFreeActive: boolean };
    stopHandsFree(): unknown;
    requestStop(): void;
    toggleHandsFree(): void;
  };
  meetings: { startMeeting(): unknown; stopMeeting(): unknown };
  overlay: { hideOverlayForRecording(): unknown };
  showCapture(mode?: CaptureMode): void;
  openSettingsAt(sectionId: string): void;
  bringWindowForward(): void;
}

export function handleOverlayAction(action: OverlayAction, targets: OverlayActionTargets): void {
  const { dictation } = targets;
  switch (action) {
    case "stop-dictation":
      if (dictation.view.handsFreeActive) void dictation.stopHandsFree();
      else dictation.requestStop();
      return;
    case "start-hands-free":
      dictation.toggleHandsFree();
      return;
    case "hide-recording-overlay":
      void targets.overlay.hideOverlayForRecording();
      return;
    case "start-meeting":
      targets.showCapture("meeting");
      void targets.meetings.startMeeting();
      return;
    case "stop-meeting":
      void targets.meetings.stopMeeting();
      return;
    case "open-microphone-settings":
      targets.openSettingsAt("audio-settings");
      targets.bringWindowForward();
      return;
    case "open-app":
      targets.showCapture();
      targets.bringWindowForward();
  }
}
