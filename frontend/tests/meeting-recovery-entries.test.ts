// The stored meeting recordings: what survives a read, the order of the list, patches, the reset of
// uploads an earlier window left running, removal that keeps the entry when the files stay, the
// source-activity check and how entries are built from a capture and merged with a recovery.
import { afterEach, beforeEach, describe, expect, it, vi } from "vitest";
import {
  entryFromCapture,
  listMeetingEntries,
  MEETING_RECOVERY_KEY,
  mergeRecoveredCapture,
  patchMeetingEntry,
  readMeetingEntries,
  removeMeetingEntry,
  resetInterruptedUploads,
  saveMeetingEntry,
  validateSourceActivity,
  type MeetingCaptureResult,
  type MeetingRecoveryEntry,
} from "../src/meetings/recoveryEntries";
import { installNative, type NativeStub } from "./support/native";

const START = Date.UTC(2026, 2, 4, 9, 5, 6, 789);

function capture(fields: Partial<MeetingCaptureResult> = {}): MeetingCaptureResult {
  return {
    id: "m1",
    path: "/rec/m1.wav",
    durationSeconds: 6,
    bytes: 192_044,
    mimeType: "audio/wav",
    warnings: ["The computer-audio track appears silent."],
    microphonePeak: 0.4,
    systemAudioPeak: 0,
    recordingStartedAtEpochMs: START,
    recordingEndedAtEpochMs: START + 6000,
    recordingTimeSource: "capture",
    sourceActivity: { version: 1, windowMs: 500, bins: "0m0m0m0m0m0m" },
    ...fields,
  };
}

function stored(id: string, fields: Partial<MeetingRecoveryEntry> = {}): MeetingRecoveryEntry {
  return { ...entryFromCapture("u1", capture({ id }), "Mic", "Out", undefined, "2026-03-04T10:00:00.000Z"), ...fields };
}

let native: NativeStub | undefined;
beforeEach(() => localStorage.clear());
afterEach(() => {
  native?.uninstall();
  native = undefined;
});

describe("the stored list", () => {
  it.each([
    ["not JSON", "{oops"],
    ["not a list", '{"id":"m1"}'],
    ["null", "null"],
  ])("reads %s as empty", (_name, raw) => {
    localStorage.setItem(MEETING_RECOVERY_KEY, raw);
    expect(readMeetingEntries()).toEqual([]);
  });

  it("drops elements without a text id, userId, path or createdAt and keeps the rest", () => {
    const good = stored("ok");
    localStorage.setItem(
      MEETING_RECOVERY_KEY,
      JSON.stringify([good, { ...good, id: 7 }, { ...good, userId: undefined }, { ...good, path: null }, { ...good, createdAt: 1 }, "x", null]),
    );
    expect(readMeetingEntries()).toEqual([good]);
  });

  it("lists one user's entries by creation time, newest first, while saving moves an entry to the front", () => {
    saveMeetingEntry(stored("a", { createdAt: "2026-03-01T00:00:00.000Z" }));
    saveMeetingEntry(stored("b", { createdAt: "2026-03-03T00:00:00.000Z" }));
    saveMeetingEntry(stored("c", { createdAt: "2026-03-02T00:00:00.000Z", userId: "u2" }));
    saveMeetingEntry(stored("a", { createdAt: "2026-03-01T00:00:00.000Z", status: "queued" }));
    expect(readMeetingEntries().map((e) => e.id)).toEqual(["a", "c", "b"]);
    expect(listMeetingEntries("u1").map((e) => [e.id, e.status])).toEqual([["b", "ready"], ["a", "queued"]]);
  });

  it("patches fields, removes those given as undefined, and never changes the id", () => {
    saveMeetingEntry(stored("a", { error: "old", errorCode: "x" }));
    const merged = patchMeetingEntry("a", { status: "uploading", error: undefined, errorCode: undefined, id: "zz" } as never);
    expect(merged).toMatchObject({ id: "a", status: "uploading" });
    expect(readMeetingEntries()[0]).not.toHaveProperty("error");
    expect(patchMeetingEntry("missing", { status: "failed" })).toBeUndefined();
  });

  it("raises a failing write to the caller", () => {
    const spy = vi.spyOn(localStorage, "setItem").mockImplementation(() => {
      throw new DOMException("quota", "QuotaExceededError");
    });
    try {
      expect(() => saveMeetingEntry(stored("a"))).toThrow("quota");
    } finally {
      spy.mockRestore();
    }
  });

  it("turns the user's interrupted uploads back to ready unless one still runs here", () => {
    saveMeetingEntry(stored("a", { status: "uploading", error: "e" }));
    saveMeetingEntry(stored("b", { status: "uploading" }));
    saveMeetingEntry(stored("c", { status: "uploading", userId: "u2" }));
    saveMeetingEntry(stored("d", { status: "failed", error: "kept" }));
    resetInterruptedUploads("u1", (id) => id === "b");
    const byId = Object.fromEntries(readMeetingEntries().map((e) => [e.id, e]));
    expect(byId.a).toMatchObject({ status: "ready" });
    expect(byId.a).not.toHaveProperty("error");
    expect(byId.b!.status).toBe("uploading");
    expect(byId.c!.status).toBe("uploading");
    expect(byId.d).toMatchObject({ status: "failed", error: "kept" });
  });

  it("removes an entry only after its files went, and keeps it when they could not", async () => {
    let refuse = true;
    native = installNative((call) => (call.cmd === "delete_meeting_audio" && refuse ? { error: "Parlune refused an invalid recovery path." } : { value: null }));
    saveMeetingEntry(stored("a"));
    await expect(removeMeetingEntry(stored("a"))).rejects.toBe("Parlune refused an invalid recovery path.");
    expect(readMeetingEntries()).toHaveLength(1);
    refuse = false;
    await removeMeetingEntry(stored("a"));
    expect(readMeetingEntries()).toEqual([]);
    expect(native.calls.filter((c) => c.cmd === "delete_meeting_audio").map((c) => c.args)).toEqual([{ path: "/rec/m1.wav" }, { path: "/rec/m1.wav" }]);
  });
});

describe("source activity", () => {
  const bins = (n: number, letter = "m") => letter.repeat(n);
  it.each([
    // value, duration, valid
    [{ version: 1, windowMs: 500, bins: bins(10) }, 6, true],
    [{ version: 1, windowMs: 500, bins: bins(14) }, 6, true],
    [{ version: 1, windowMs: 500, bins: bins(9) }, 6, false],
    [{ version: 1, windowMs: 500, bins: bins(15) }, 6, false],
    [{ version: 1, windowMs: 500, bins: "0msbx0msbx0m" }, 6, false],
    [{ version: 2, windowMs: 500, bins: bins(12) }, 6, false],
    [{ version: 1, windowMs: 250, bins: bins(12) }, 6, false],
    [{ version: 1, windowMs: 500, bins: bins(12) }, 0, false],
    [{ version: 1, windowMs: 500, bins: bins(12) }, Number.NaN, false],
    [{ version: 1, windowMs: 500, bins: "" }, 0.5, false],
    [{ version: 1, windowMs: 500, bins: ["m"] }, 0.5, false],
    [null, 6, false],
  ])("%j over %s s → %s", (value, duration, valid) => {
    const result = validateSourceActivity(value, duration as number);
    expect(result !== undefined).toBe(valid);
    if (valid) expect(result).toEqual({ version: 1, windowMs: 500, bins: (value as { bins: string }).bins });
  });

  it("gives a fresh record without foreign keys", () => {
    const value = { version: 1, windowMs: 500, bins: bins(12), extra: 1 };
    expect(validateSourceActivity(value, 6)).toEqual({ version: 1, windowMs: 500, bins: bins(12) });
  });
});

describe("entries from captures", () => {
  it("takes times, activity, files and warnings from the capture", () => {
    expect(entryFromCapture("u1", capture(), "Mic", "Out", undefined, "2026-03-04T10:00:00.000Z")).toEqual({
      id: "m1",
      userId: "u1",
      createdAt: "2026-03-04T10:00:00.000Z",
      recordingStartedAt: "2026-03-04T09:05:06.789Z",
      recordingEndedAt: "2026-03-04T09:05:12.789Z",
      recordingTimeSource: "capture",
      sourceActivity: { version: 1, windowMs: 500, bins: "0m0m0m0m0m0m" },
      durationSeconds: 6,
      bytes: 192_044,
      mimeType: "audio/wav",
      path: "/rec/m1.wav",
      status: "ready",
      microphoneName: "Mic",
      systemAudioName: "Out",
      warnings: ["The computer-audio track appears silent."],
    });
  });

  it.each([
    // case, capture fields, given start, expected start, end, source
    ["no end: start + duration", { recordingEndedAtEpochMs: undefined as never }, undefined, "2026-03-04T09:05:06.789Z", "2026-03-04T09:05:12.789Z", "capture"],
    ["start before 2000: the given start", { recordingStartedAtEpochMs: Date.UTC(1999, 11, 31), recordingEndedAtEpochMs: 0, recordingTimeSource: undefined as never },
      "2026-01-01T00:00:00.000Z", "2026-01-01T00:00:00.000Z", "2026-01-01T00:00:06.000Z", "capture"],
    ["start from 2100 and none given: no times", { recordingStartedAtEpochMs: Date.UTC(2100, 0, 1), recordingTimeSource: undefined as never },
      undefined, undefined, undefined, undefined],
    ["no start but the capture's own source", { recordingStartedAtEpochMs: Number.NaN, recordingTimeSource: "recovery_manifest" as const },
      undefined, undefined, undefined, "recovery_manifest"],
    ["end not after start: no end", { recordingEndedAtEpochMs: START }, undefined, "2026-03-04T09:05:06.789Z", undefined, "capture"],
  ])("%s", (_name, fields, given, start, end, source) => {
    const entry = entryFromCapture("u1", capture(fields), "Mic", "Out", given);
    expect([entry.recordingStartedAt, entry.recordingEndedAt, entry.recordingTimeSource]).toEqual([start, end, source]);
  });

  it("merges a recovery into a stored entry: times kept when parsable, only a missing activity gained", () => {
    const kept = stored("m1", { sourceActivity: undefined, recordingStartedAt: "2026-03-04T09:00:00.000Z", recordingEndedAt: "2026-03-04T09:00:06.000Z" });
    const merged = mergeRecoveredCapture(kept, capture({ recordingTimeSource: "recovery_manifest" }));
    expect(merged).toMatchObject({ recordingStartedAt: "2026-03-04T09:00:00.000Z", recordingEndedAt: "2026-03-04T09:00:06.000Z", recordingTimeSource: "capture" });
    expect(merged.sourceActivity?.bins).toBe("0m0m0m0m0m0m");
  });

  it("merges times into an entry without a parsable start, and ignores another meeting", () => {
    const timeless = stored("m1", { recordingStartedAt: "garbage", recordingEndedAt: undefined, recordingTimeSource: undefined });
    expect(mergeRecoveredCapture(timeless, capture({ recordingTimeSource: "recovery_manifest" }))).toMatchObject({
      recordingStartedAt: "2026-03-04T09:05:06.789Z", recordingEndedAt: "2026-03-04T09:05:12.789Z", recordingTimeSource: "recovery_manifest",
    });
    expect(mergeRecoveredCapture(timeless, capture({ id: "other" }))).toBe(timeless);
  });
});
