// The objects the main window's shell creates once and hands down: the overlay's main-window side
// and the meeting services. A test builds its own instead of sharing module state.
import { useState } from "preact/hooks";
import { OverlayController } from "../overlay/mainWindowSide";
import { programOverlayHost } from "../overlay/host";
import { MeetingServices } from "../meetings/meetingServices";

export interface ShellServices {
  overlay: OverlayController;
  meetings: MeetingServices;
  /** Tells the meeting services how to see that a dictation runs (set once the dictation controller exists). */
  setDictationBusyCheck(check: () => boolean): void;
}

export function createShellServices(overlay: OverlayController = new OverlayController(programOverlayHost)): ShellServices {
  let dictationBusy: () => boolean = () => false;
  const meetings = new MeetingServices({ overlay, dictationBusy: () => dictationBusy() });
  return {
    overlay,
    meetings,
    setDictationBusyCheck: (check) => {
      dictationBusy = check;
    },
  };
}

export function useShellServices(): ShellServices {
  const [services] = useState(createShellServices);
  return services;
}
