// The objects the main window's shell creates once and hands down: the overlay's main-window side,
// the meeting services and the update state. A test builds its own instead of sharing module state.
import { useState } from "preact/hooks";
import { OverlayController } from "../overlay/mainWindowSide";
import { programOverlayHost } from "../overlay/host";
import { MeetingServices } from "../meetings/meetingServices";
import { UpdateState } from "../updates/updateState";

export interface ShellServices {
  overlay: OverlayController;
  meetings: MeetingServices;
  /** The offered update, the check's error and whether an install runs (no dictation or meeting starts then). */
  updates: UpdateState;
  /** Tells the meeting services how to see that a dictation runs (set once the dictation controller exists). */
  setDictationBusyCheck(check: () => boolean): void;
}

export function createShellServices(
  overlay: OverlayController = new OverlayController(programOverlayHost),
  updates: UpdateState = new UpdateState(),
): ShellServices {
  let dictationBusy: () => boolean = () => false;
  const meetings = new MeetingServices({ overlay, dictationBusy: () => dictationBusy(), updateInstalling: () => updates.installing });
  return {
    overlay,
    meetings,
    updates,
    setDictationBusyCheck: (check) => {
      dictationBusy = check;
    },
  };
}

export function useShellServices(): ShellServices {
  const [services] = useState(createShellServices);
  return services;
}
