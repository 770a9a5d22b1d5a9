// The main window's answer to each overlay button, and the parsing of what the overlay sends: an
// unknown or damaged action opens the window, as the overlay's own click on the pill does.
import { describe, expect, it } from "vitest";
import { handleOverlayAction, type OverlayActionTargets } from "../src/app/overlayActions";
import { parseOverlayAction } from "../src/shared/events";
import type { OverlayAction } from "../src/overlay/state";

function targets(handsFreeActive = false) {
  const calls: string[] = [];
  const note = (name: string) => () => {
    calls.push(name);
  };
  const value: OverlayActionTargets = {
    dictation: { view: { handsFreeActive }, stopHandsFree: note("stopHandsFree"), requestStop: note("requestStop"), toggleHandsFree: note("toggleHandsFree") },
    meetings: { startMeeting: note("startMeeting"), stopMeeting: note("stopMeeting") },
    overlay: { hideOverlayForRecording: note("hideOverlayForRecording") },
    showCapture: (mode) => calls.push(`showCapture(${mode ?? ""})`),
    openSettingsAt: (id) => calls.push(`openSettingsAt(${id})`),
    bringWindowForward: note("bringWindowForward"),
  };
  return { value, calls };
}

describe("handleOverlayAction", () => {
  const cases: { action: OverlayAction; handsFree?: boolean; calls: string[] }[] = [
    { action: "stop-dictation", calls: ["requestStop"] },
    { action: "stop-dictation", handsFree: true, calls: ["stopHandsFree"] },
    { action: "start-hands-free", calls: ["toggleHandsFree"] },
    { action: "hide-recording-overlay", calls: ["hideOverlayForRecording"] },
    { action: "start-meeting", calls: ["showCapture(meeting)", "startMeeting"] },
    { action: "stop-meeting", calls: ["stopMeeting"] },
    { action: "open-microphone-settings", calls: ["openSettingsAt(audio-settings)", "bringWindowForward"] },
    { action: "open-app", calls: ["showCapture()", "bringWindowForward"] },
  ];
  it.each(cases)("$action (hands-free $handsFree) -> $calls", ({ action, handsFree, calls }) => {
    const t = targets(handsFree);
    handleOverlayAction(action, t.value);
    expect(t.calls).toEqual(calls);
  });
});

describe("parseOverlayAction", () => {
  it.each([
    [{ action: "start-meeting" }, "start-meeting"],
    [{ action: "stop-dictation" }, "stop-dictation"],
    [{ action: "format-disk" }, "open-app"],
    [{ action: 3 }, "open-app"],
    [null, "open-app"],
    ["start-meeting", "open-app"],
  ])("%j -> %s", (payload, action) => {
    expect(parseOverlayAction(payload)).toBe(action);
  });
});
