// The top bar's meeting part: the status pill carries the meeting's state as its class in meeting
// mode, and while a meeting records with its pill hidden a button shows the overlay's recording
// controls again, in meeting mode beside nothing else and elsewhere beside the stop pill.
import { afterEach, describe, expect, it, vi } from "vitest";
import { cleanup, fireEvent, render, waitFor } from "@testing-library/preact";
import { LocaleProvider } from "../src/i18n/LocaleProvider";
import { en } from "../src/i18n/tables/en";
import { MeetingController, type MeetingControllerDeps } from "../src/meetings/meetingController";
import { MeetingTopStatus } from "../src/meetings/MeetingTopStatus";

afterEach(() => cleanup());

function controllerThatStarts(fails: boolean): MeetingController {
  const deps: MeetingControllerDeps = {
    startCapture: async () => {
      if (fails) throw "No microphone is available.";
      return { microphoneName: "Room mic", systemAudioName: "Speakers", recordingStartedAtEpochMs: Date.now() };
    },
    stopCapture: () => new Promise(() => {}),
    recover: async () => [],
    upload: async () => "job",
    checkJob: async () => ({ state: "waiting" }),
    isUploading: () => false,
    devices: () => ({ microphoneId: null, systemAudioId: null }),
    signedInUserId: () => "u1",
    systemAudioAvailable: () => true,
    updateInstalling: () => false,
    dictationBusy: () => false,
    refreshLibrary: () => {},
    isDesktop: () => true,
    now: () => Date.now(),
  };
  return new MeetingController(deps);
}

describe("the top bar during a meeting", () => {
  it.each([
    { state: "idle", meetingMode: true, start: null, hidden: true, pill: "status-pill idle", stop: false, show: false },
    { state: "error", meetingMode: true, start: "fails", hidden: true, pill: "status-pill error", stop: false, show: false },
    { state: "recording", meetingMode: true, start: "works", hidden: true, pill: null, stop: false, show: true },
    { state: "recording", meetingMode: false, start: "works", hidden: true, pill: null, stop: true, show: true },
    // the pill is on screen already: nothing to show again
    { state: "recording", meetingMode: true, start: "works", hidden: false, pill: null, stop: false, show: false },
    { state: "recording", meetingMode: false, start: "works", hidden: false, pill: null, stop: true, show: false },
  ])("$state, meeting mode $meetingMode, pill hidden $hidden", async ({ state, meetingMode, start, hidden, pill, stop, show }) => {
    const controller = controllerThatStarts(start === "fails");
    if (start) await controller.startMeeting();
    expect(controller.snapshot().state).toBe(state);
    const reshow = vi.fn();
    const view = render(
      <LocaleProvider>
        <MeetingTopStatus meetingMode={meetingMode} otherStatus="Ready" controller={controller} overlayHidden={hidden} reshowOverlay={reshow} />
      </LocaleProvider>,
    );
    expect(view.container.querySelector(".status-pill")?.className ?? null).toBe(pill);
    expect(view.container.querySelector(".meeting-stop-top") !== null).toBe(stop);
    const button = view.queryByText(en.shell.showPill);
    expect(button !== null).toBe(show);
    if (button) {
      expect(button.getAttribute("title")).toBe(en.shell.showPillTitle);
      fireEvent.click(button);
      await waitFor(() => expect(reshow).toHaveBeenCalledTimes(1));
    }
    controller.dispose();
  });
});
