// The meeting workflow with the program's commands and the job protocol scripted and the clock
// faked: start and its refusals, stop with the entry stored before the upload, silent tracks, the
// poll's outcomes, recovery once per user with its merge, the late recovery after a stop that timed
// out, and the overlay states.
import { afterEach, beforeEach, describe, expect, it, vi } from "vitest";
import { en } from "../src/i18n/tables/en";
import { resolveUiMessage } from "../src/errors/translate";
import { formatDuration } from "../src/format/duration";
import {
  MeetingController,
  meetingStatusText,
  type MeetingControllerDeps,
} from "../src/meetings/meetingController";
import { findMeetingEntry, readMeetingEntries, saveMeetingEntry, entryFromCapture, type MeetingCaptureResult } from "../src/meetings/recoveryEntries";
import type { JobCheck } from "../src/transcription/jobs";

const START = Date.UTC(2026, 2, 4, 9, 0, 0);
const TIMEOUT_TEXT = "Audio is taking longer to finalize. Parlune is still securing the local recording; check Meeting recordings shortly.";
const BUSY_TEXT = "A recording is still running or finishing. Wait for it to finish before recovering recordings.";

function capture(fields: Partial<MeetingCaptureResult> = {}): MeetingCaptureResult {
  return {
    id: "m1", path: "/rec/m1.wav", durationSeconds: 10, bytes: 320_044, mimeType: "audio/wav", warnings: [],
    microphonePeak: 0.5, systemAudioPeak: 0.5, recordingStartedAtEpochMs: START, recordingEndedAtEpochMs: START + 10_000,
    recordingTimeSource: "capture", sourceActivity: null, ...fields,
  };
}

interface Script {
  deps: MeetingControllerDeps;
  calls: string[];
  overlay: { state: string; message: string }[];
  stop: () => Promise<MeetingCaptureResult>;
  recover: (userId: string) => Promise<unknown[]>;
  check: (id: string) => Promise<JobCheck>;
  upload: () => Promise<string>;
  user: string | undefined;
  dictationBusy: boolean;
  now: number;
}

function script(): Script {
  const s: Script = {
    calls: [],
    overlay: [],
    stop: async () => capture(),
    recover: async () => [],
    check: async () => ({ state: "waiting" }),
    upload: async () => "job-1",
    user: "u1",
    dictationBusy: false,
    now: START,
    deps: undefined as never,
  };
  s.deps = {
    startCapture: async (userId, devices) => {
      s.calls.push(`start ${userId} ${devices.microphoneId} ${devices.systemAudioId}`);
      return { microphoneName: "Room mic", systemAudioName: "Speakers", recordingStartedAtEpochMs: START };
    },
    stopCapture: () => {
      s.calls.push("stop");
      return s.stop();
    },
    recover: (userId) => {
      s.calls.push(`recover ${userId}`);
      return s.recover(userId) as never;
    },
    upload: async (entry, onChange) => {
      s.calls.push(`upload ${entry.id} stored=${findMeetingEntry(entry.id) !== undefined}`);
      onChange();
      return s.upload();
    },
    checkJob: (entry) => {
      s.calls.push(`check ${entry.id}`);
      return s.check(entry.id);
    },
    isUploading: () => false,
    devices: () => ({ microphoneId: "input:1:Room mic", systemAudioId: null }),
    signedInUserId: () => s.user,
    systemAudioAvailable: () => true,
    updateInstalling: () => false,
    dictationBusy: () => s.dictationBusy,
    refreshLibrary: () => s.calls.push("library"),
    isDesktop: () => true,
    overlay: {
      allowed: () => true,
      show: (state) => s.overlay.push(state),
      idle: () => s.overlay.push({ state: "idle", message: "" }),
      idleAfter: (ms) => s.overlay.push({ state: `idle after ${ms}`, message: "" }),
    },
    now: () => s.now,
  };
  return s;
}

let s: Script;
let controller: MeetingController;
const message = () => resolveUiMessage(controller.snapshot().message, en as never);

beforeEach(() => {
  localStorage.clear();
  vi.useFakeTimers();
  s = script();
  controller = new MeetingController(s.deps);
});
afterEach(() => {
  controller.dispose();
  vi.useRealTimers();
});

async function record(seconds = 3): Promise<void> {
  await controller.startMeeting();
  s.now += seconds * 1000;
  await vi.advanceTimersByTimeAsync(seconds * 1000);
}

describe("start and stop", () => {
  it("records, shows the elapsed time, stores the entry before uploading and ends queued", async () => {
    await controller.startMeeting();
    expect(s.calls).toEqual(["start u1 input:1:Room mic null"]);
    expect(controller.state).toBe("recording");
    expect(message()).toBe(en.meeting.recordingLocally);
    s.now += 5_000;
    await vi.advanceTimersByTimeAsync(500);
    expect(formatDuration(controller.snapshot().elapsed)).toBe("0:05");
    expect(s.overlay.at(-1)).toEqual({ state: "meeting", message: "Recording 0:05 · stop" });
    await controller.stopMeeting();
    expect(s.calls).toContain("upload m1 stored=true");
    expect(controller.state).toBe("queued");
    expect(message()).toBe(en.meeting.uploaded);
    expect(s.calls.at(-1)).toBe("library");
    expect(findMeetingEntry("m1")).toMatchObject({ userId: "u1", microphoneName: "Room mic", systemAudioName: "Speakers", recordingStartedAt: new Date(START).toISOString() });
    expect(s.overlay.map((o) => o.state)).toEqual(["processing", "meeting", "meeting", "processing", "done", "idle after 1300"]);
  });

  it.each([
    // warnings, upload made, state, message, entry status/error
    [["The microphone track appears silent.", "The computer-audio track contained no audio frames."], false, "error", en.meeting.noUsableSound, "failed"],
    [["The computer-audio track appears silent."], true, "queued", `${en.meeting.micOnlyReady} ${en.meeting.uploaded}`, "ready"],
    [["The microphone track contained no audio frames."], true, "queued", `${en.meeting.computerOnly} ${en.meeting.uploaded}`, "ready"],
    [["Audio briefly fell behind. Parlune kept the local recording and preserved its timeline."], true, "queued", en.meeting.uploaded, "ready"],
  ])("warnings %j", async (warnings, uploaded, state, text, status) => {
    s.stop = async () => capture({ warnings });
    await record();
    await controller.stopMeeting();
    expect(s.calls.some((c) => c.startsWith("upload"))).toBe(uploaded);
    expect(controller.state).toBe(state);
    expect(message()).toBe(text);
    expect(findMeetingEntry("m1")?.status).toBe(status);
    if (!uploaded) expect(findMeetingEntry("m1")?.error).toBe(en.meeting.noSoundError);
  });

  it("does not start beside a dictation and says why", async () => {
    s.dictationBusy = true;
    await controller.startMeeting();
    expect(s.calls).toEqual([]);
    expect(controller.state).toBe("idle");
    expect(message()).toBe(en.meeting.finishDictationFirst);
    expect(s.overlay).toEqual([{ state: "error", message: en.overlayMessages.finishDictationFirst }]);
  });

  it.each([
    ["signed out", (x: Script) => (x.user = undefined)],
    ["without computer audio", (x: Script) => (x.deps.systemAudioAvailable = () => false)],
    ["while an update installs", (x: Script) => (x.deps.updateInstalling = () => true)],
  ])("does not start %s", async (_name, arrange) => {
    arrange(s);
    await controller.startMeeting();
    expect(s.calls).toEqual([]);
  });

  it("shows the program's start error as it is and stores nothing", async () => {
    s.deps.startCapture = async () => Promise.reject("Audio devices took too long to start. Check microphone and screen/audio recording permissions, then try again.");
    await controller.startMeeting();
    expect(controller.state).toBe("error");
    expect(message()).toMatch(/^Audio devices took too long to start/);
    expect(readMeetingEntries()).toEqual([]);
  });

  it("starts another meeting while the last one is still queued, and a second stop does nothing", async () => {
    await record();
    await controller.stopMeeting();
    expect(controller.state).toBe("queued");
    s.stop = () => new Promise(() => {});
    await record();
    expect(controller.state).toBe("recording");
    void controller.stopMeeting();
    await controller.stopMeeting();
    expect(s.calls.filter((c) => c === "stop")).toHaveLength(2);
    expect(controller.state).toBe("processing");
  });

  it("keeps the entry as failed with the upload's text", async () => {
    s.upload = async () => Promise.reject(new Error("Meeting upload was interrupted after 1.0 MB. Parlune kept the local audio and can resume on Retry. x"));
    await record();
    await controller.stopMeeting();
    expect(controller.state).toBe("error");
    expect(message()).toMatch(/^Meeting upload was interrupted/);
    expect(findMeetingEntry("m1")).toBeDefined();
  });

  it("deleting the last entry while recording leaves the recording alone", async () => {
    saveMeetingEntry(entryFromCapture("u1", capture({ id: "old" }), "a", "b"));
    controller.refreshEntries();
    await record();
    await controller.deleteMeeting(findMeetingEntry("old")!);
    expect(controller.state).toBe("recording");
  });
});

describe("after a stop that timed out", () => {
  it("recovers every 5 s, treating the busy refusal as try-later, until the recording is back", async () => {
    s.stop = async () => Promise.reject(TIMEOUT_TEXT);
    let refusals = 2;
    s.recover = async () => (refusals-- > 0 ? Promise.reject(BUSY_TEXT) : [{ userId: "u1", createdAtEpochMs: START, microphoneName: "Room mic", systemAudioName: "Speakers", capture: capture({ id: "late" }) }]);
    await record();
    await controller.stopMeeting();
    expect(controller.state).toBe("error");
    expect(message()).toBe(TIMEOUT_TEXT);
    expect(readMeetingEntries()).toEqual([]);
    for (let i = 0; i < 3; i++) {
      s.now += 5_000;
      await vi.advanceTimersByTimeAsync(5_000);
    }
    expect(s.calls.filter((c) => c.startsWith("recover"))).toHaveLength(3);
    expect(findMeetingEntry("late")).toMatchObject({ status: "ready", createdAt: new Date(START).toISOString() });
    expect(message()).toBe(en.meeting.interrupted);
    s.now += 60_000;
    await vi.advanceTimersByTimeAsync(60_000);
    expect(s.calls.filter((c) => c.startsWith("recover"))).toHaveLength(3);
  });

  it("gives up after two minutes", async () => {
    s.stop = async () => Promise.reject(TIMEOUT_TEXT);
    s.recover = async () => Promise.reject(BUSY_TEXT);
    await record();
    await controller.stopMeeting();
    for (let i = 0; i < 40; i++) {
      s.now += 5_000;
      await vi.advanceTimersByTimeAsync(5_000);
    }
    expect(s.calls.filter((c) => c.startsWith("recover"))).toHaveLength(24);
  });
});

describe("recovery at sign-in", () => {
  const recovered = (id: string, fields: Partial<MeetingCaptureResult> = {}) => ({
    userId: "u1", createdAtEpochMs: START + 60_000, microphoneName: "Mic", systemAudioName: "Out", capture: capture({ id, ...fields }),
  });

  it("adds unknown meetings, merges known ones keeping their times, resets interrupted uploads, once per user", async () => {
    saveMeetingEntry({ ...entryFromCapture("u1", capture({ id: "known", recordingStartedAtEpochMs: START - 3_600_000 }), "a", "b"), status: "uploading" });
    s.recover = async () => [recovered("new"), recovered("known", { sourceActivity: { version: 1, windowMs: 500, bins: "m".repeat(20) } })];
    await controller.userChanged("u1");
    expect(findMeetingEntry("new")).toMatchObject({ status: "ready", createdAt: new Date(START + 60_000).toISOString(), microphoneName: "Mic" });
    expect(findMeetingEntry("known")).toMatchObject({ status: "ready", recordingStartedAt: new Date(START - 3_600_000).toISOString() });
    expect(findMeetingEntry("known")?.sourceActivity?.bins).toHaveLength(20);
    expect(controller.state).toBe("error");
    expect(message()).toBe(en.meeting.interrupted);
    await controller.userChanged("u1");
    expect(s.calls.filter((c) => c.startsWith("recover"))).toEqual(["recover u1"]);
  });

  it("stays quiet when only known meetings come back, and tries again after a failure", async () => {
    saveMeetingEntry(entryFromCapture("u1", capture({ id: "known" }), "a", "b"));
    s.recover = async () => Promise.reject(BUSY_TEXT);
    await controller.userChanged("u1");
    expect(controller.state).toBe("idle");
    s.recover = async () => [recovered("known")];
    await controller.userChanged("u1");
    expect(controller.state).toBe("idle");
    expect(s.calls.filter((c) => c.startsWith("recover"))).toHaveLength(2);
  });
});

describe("the job poll", () => {
  it("checks queued and failed entries at once and every 8 s, and settles the state", async () => {
    saveMeetingEntry({ ...entryFromCapture("u1", capture({ id: "q" }), "a", "b"), status: "queued" });
    saveMeetingEntry({ ...entryFromCapture("u1", capture({ id: "r" }), "a", "b"), status: "ready" });
    controller.refreshEntries();
    await vi.advanceTimersByTimeAsync(0);
    expect(s.calls).toEqual(["check q"]);
    await vi.advanceTimersByTimeAsync(8_000);
    expect(s.calls).toEqual(["check q", "check q"]);
    s.check = async () => ({ state: "failed", error: "The audio could not be decoded." });
    await vi.advanceTimersByTimeAsync(8_000);
    expect(controller.state).toBe("error");
    expect(message()).toBe("The audio could not be decoded.");
    expect(s.calls).toContain("library");
    s.check = async () => ({ state: "completed", transcriptionId: "t1" });
    await vi.advanceTimersByTimeAsync(8_000);
    expect(controller.state).toBe("idle");
    expect(message()).toBe(en.meeting.readyInLibrary);
  });

  it("never checks one entry twice at once", async () => {
    saveMeetingEntry({ ...entryFromCapture("u1", capture({ id: "q" }), "a", "b"), status: "queued" });
    s.check = () => new Promise(() => {});
    controller.refreshEntries();
    await vi.advanceTimersByTimeAsync(24_000);
    expect(s.calls.filter((c) => c === "check q")).toHaveLength(1);
  });

  it("a failed job does not disturb a running recording", async () => {
    await record();
    saveMeetingEntry({ ...entryFromCapture("u1", capture({ id: "q" }), "a", "b"), status: "queued" });
    s.check = async () => ({ state: "failed", error: "x" });
    controller.refreshEntries();
    await vi.advanceTimersByTimeAsync(0);
    expect(controller.state).toBe("recording");
  });
});

describe("status texts", () => {
  it.each([
    ["idle", "Ready"],
    ["starting", "Starting meeting"],
    ["recording", "Recording 1:02:03"],
    ["processing", "Preparing transcription"],
    ["queued", "Transcribing meeting"],
    ["error", "Meeting needs attention"],
  ] as const)("%s → %s", (state, text) => {
    expect(meetingStatusText(state, 3723, en as never)).toBe(text);
  });

  it("clears an error back to ready", async () => {
    s.deps.startCapture = async () => Promise.reject("No microphone is available.");
    await controller.startMeeting();
    controller.clearError();
    expect([controller.state, message()]).toEqual(["idle", en.meeting.readyToCapture]);
  });
});
