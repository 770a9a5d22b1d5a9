// Suggesting to record a call, through the main window's companion provider and the command bridge:
// the program's answer about the window in front is scripted over time, the clock is faked.
import { afterEach, beforeEach, describe, expect, it, vi } from "vitest";
import { cleanup, render } from "@testing-library/preact";
import { CompanionAudioProvider } from "../src/companion/CompanionAudioProvider";
import { MEETING_POLL_MS, MEETING_QUIET_MS } from "../src/companion/meetingDetection";
import { PAGE_EVENTS } from "../src/shared/events";
import { COMPANION_PREFERENCES_KEY, companionNotices, saveCompanionPreferences, type CompanionNotice } from "../src/shared/companionNotices";
import { installNative, type NativeStub } from "./support/native";

const noDevices = { microphones: [], outputs: [] };
const selection = { dictation: "", microphone: "", output: "" };

interface Rig {
  native: NativeStub;
  /** The provider in front, as the program would name it; null for none. */
  front: string | null;
  /** ms the program takes to answer. */
  answerDelay: number;
  unavailable: boolean;
  busy: boolean;
  ready: boolean;
  started: number;
  notices: { at: number; notice: CompanionNotice }[];
  rerender(): void;
}

let rig: Rig;
let t0: number;
const onNotice = (event: Event) => {
  const notice = (event as CustomEvent<CompanionNotice | null>).detail;
  if (notice) rig.notices.push({ at: Date.now() - t0, notice });
};

function Provider() {
  return (
    <CompanionAudioProvider
      ready={rig.ready}
      loading={false}
      devices={noDevices}
      dictationMicrophones={[]}
      selection={selection}
      busy={rig.busy}
      refresh={async () => {}}
      select={() => {}}
      startMeeting={() => void (rig.started += 1)}
    />
  );
}

function mount(): void {
  const native = installNative((call) => {
    if (call.cmd !== "get_meeting_context") return { value: null };
    const answer = rig.unavailable ? { error: "meeting_detection_unavailable" } : { value: rig.front === null ? null : { provider: rig.front, confidence: "possible" } };
    return rig.answerDelay > 0 ? new Promise((resolve) => setTimeout(() => resolve(answer), rig.answerDelay)) : answer;
  });
  const view = render(<Provider />);
  rig = Object.assign(rig, { native, rerender: () => view.rerender(<Provider />) });
}

const checks = () => rig.native.calls.filter((call) => call.cmd === "get_meeting_context");
const advance = (ms: number) => vi.advanceTimersByTimeAsync(ms);
const titles = () => rig.notices.map((n) => n.notice.title);

beforeEach(() => {
  vi.useFakeTimers({ toFake: ["setTimeout", "clearTimeout", "setInterval", "clearInterval", "Date"] });
  t0 = Date.now();
  rig = { front: null, answerDelay: 0, unavailable: false, busy: false, ready: true, started: 0, notices: [] } as unknown as Rig;
  window.addEventListener(PAGE_EVENTS.companionNotice, onNotice);
  mount();
});

afterEach(() => {
  cleanup();
  companionNotices.dismiss();
  window.removeEventListener(PAGE_EVENTS.companionNotice, onNotice);
  rig.native.uninstall();
  localStorage.removeItem(COMPANION_PREFERENCES_KEY);
  vi.useRealTimers();
});

describe("when a call is suggested", () => {
  it("a Zoom window in front for 20 minutes prompts at the first tick and again 15 minutes after the prompt, whatever the answer", async () => {
    rig.front = "Zoom";
    await advance(MEETING_POLL_MS);
    expect(rig.notices).toHaveLength(1);
    expect(rig.notices[0]!.notice).toMatchObject({
      kind: "meeting",
      title: "Zoom meeting window detected",
      detail: "Starting a call? Capture audio and create notes. Make sure everyone knows you are recording.",
      action: "Start recording",
      secondary: "Not now",
    });
    companionNotices.respond(rig.notices[0]!.notice.id, "secondary");
    await advance(20 * 60_000 - MEETING_POLL_MS);
    // the first tick at or after 8 s + 15 min
    const again = Math.ceil((MEETING_POLL_MS + MEETING_QUIET_MS) / MEETING_POLL_MS) * MEETING_POLL_MS;
    expect(rig.notices.map((n) => n.at)).toEqual([MEETING_POLL_MS, again]);
    expect(checks().length).toBe((20 * 60_000) / MEETING_POLL_MS);
  });

  it("Teams and then Zoom within a minute prompt once each, the second replacing the first", async () => {
    rig.front = "Microsoft Teams";
    await advance(MEETING_POLL_MS * 3);
    rig.front = "Zoom";
    await advance(MEETING_POLL_MS * 3);
    expect(titles()).toEqual(["Microsoft Teams meeting window detected", "Zoom meeting window detected"]);
    expect(companionNotices.notice?.title).toBe("Zoom meeting window detected");
  });

  it("no window, an empty answer and an unavailable detection never prompt", async () => {
    await advance(MEETING_POLL_MS * 2);
    rig.front = "";
    await advance(MEETING_POLL_MS * 2);
    rig.unavailable = true;
    rig.front = "Zoom";
    await advance(MEETING_POLL_MS * 2);
    expect(checks()).toHaveLength(6);
    expect(rig.notices).toEqual([]);
    // a failure leaves the poll going
    rig.unavailable = false;
    await advance(MEETING_POLL_MS);
    expect(titles()).toEqual(["Zoom meeting window detected"]);
  });

  it("a notice kept out by a recording notice still starts the provider's quiet time", async () => {
    companionNotices.show({ kind: "recording", title: "Recording", detail: "Still recording" });
    rig.notices = [];
    rig.front = "Google Meet";
    await advance(MEETING_POLL_MS);
    companionNotices.dismiss();
    await advance(MEETING_POLL_MS * 10);
    expect(rig.notices).toEqual([]);
    expect(checks()).toHaveLength(11);
  });
});

describe("when the poll stays quiet", () => {
  it("makes no call while busy, and checks again at the next tick after", async () => {
    rig.front = "Zoom";
    rig.busy = true;
    rig.rerender();
    await advance(MEETING_POLL_MS * 4);
    expect(checks()).toHaveLength(0);
    rig.busy = false;
    rig.rerender();
    await advance(MEETING_POLL_MS);
    expect(checks()).toHaveLength(1);
    expect(rig.notices).toHaveLength(1);
  });

  it("reads the stored switch at every tick: off means no call at the next tick, on again means calls again", async () => {
    rig.front = "Zoom";
    await advance(MEETING_POLL_MS);
    expect(checks()).toHaveLength(1);
    saveCompanionPreferences({ deviceSwitch: "ask", meetingDetection: false });
    await advance(MEETING_POLL_MS * 3);
    expect(checks()).toHaveLength(1);
    saveCompanionPreferences({ deviceSwitch: "ask", meetingDetection: true });
    await advance(MEETING_POLL_MS);
    expect(checks()).toHaveLength(2);
  });

  it("an answer taking 12 s makes the next tick skip: calls never overlap", async () => {
    rig.front = "Zoom";
    rig.answerDelay = 12_000;
    await advance(MEETING_POLL_MS * 6);
    // calls at 8 s (answered 20 s), 24 s (answered 36 s), 40 s: each tick in between skipped
    expect(checks().map((call) => call.at - t0)).toEqual([8_000, 24_000, 40_000]);
    expect(rig.notices.map((n) => n.at)).toEqual([20_000]);
  });

  it.each([
    ["busy becomes true", () => void ((rig.busy = true), rig.rerender())],
    ["the switch is turned off", () => saveCompanionPreferences({ deviceSwitch: "ask", meetingDetection: false })],
    ["the user signs out", () => void ((rig.ready = false), rig.rerender())],
  ])("no notice when %s while the call runs", async (_name, change) => {
    rig.front = "Zoom";
    rig.answerDelay = 3_000;
    await advance(MEETING_POLL_MS + 1_000);
    expect(checks()).toHaveLength(1);
    change();
    await advance(3_000);
    expect(rig.notices).toEqual([]);
  });
});

describe("Start recording", () => {
  it.each([
    ["while still ready and not busy, starts the meeting", false, 1],
    ["while busy, does nothing", true, 0],
  ])("%s", async (_name, busy, started) => {
    rig.front = "Zoom";
    await advance(MEETING_POLL_MS);
    rig.busy = busy;
    rig.rerender();
    companionNotices.respond(rig.notices[0]!.notice.id, "primary");
    expect(rig.started).toBe(started);
  });

  it("a stopped poll forgets its prompts: after signing in again the same provider prompts at once", async () => {
    rig.front = "Zoom";
    await advance(MEETING_POLL_MS);
    rig.ready = false;
    rig.rerender();
    await advance(MEETING_POLL_MS * 3);
    expect(checks()).toHaveLength(1);
    rig.ready = true;
    rig.rerender();
    await advance(MEETING_POLL_MS);
    expect(titles()).toEqual(["Zoom meeting window detected", "Zoom meeting window detected"]);
  });
});
