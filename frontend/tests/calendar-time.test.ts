// The card's recording times under a zone whose clocks skip 02:00-03:00 on 30 March 2025.
// The test process runs other files after this one: the zone is put back when it ends.
const zoneBefore = process.env.TZ;
process.env.TZ = "Europe/Berlin";

import { afterAll, describe, expect, it } from "vitest";

afterAll(() => {
  if (zoneBefore === undefined) delete process.env.TZ;
  else process.env.TZ = zoneBefore;
});
import { checkCorrectedTime, endAfterStart, formatTimeRange, parseLocalDateTimeText, toLocalDateTimeText } from "../src/calendar/timeText";

describe("the time editor's check", () => {
  it.each<[string, string, string, { start: string; end: string } | undefined]>([
    ["a time the clock change skips", "2025-03-30T02:30", "2025-03-30T04:00", undefined],
    ["just after the skipped hour", "2025-03-30T03:30", "2025-03-30T04:00:15", { start: "2025-03-30T01:30:00.000Z", end: "2025-03-30T02:00:15.000Z" }],
    ["25 hours", "2025-03-10T10:00", "2025-03-11T11:00", undefined],
    ["exactly 24 hours", "2025-03-10T10:00", "2025-03-11T10:00", { start: "2025-03-10T09:00:00.000Z", end: "2025-03-11T09:00:00.000Z" }],
    ["the end at the start", "2025-03-10T10:00", "2025-03-10T10:00:00", undefined],
    ["an hour of 24", "2025-03-10T24:00", "2025-03-11T01:00", undefined],
    ["a day that does not exist", "2025-02-30T10:00", "2025-02-30T11:00", undefined],
    ["a time without minutes", "2025-03-10T10", "2025-03-10T11:00", undefined],
    ["seconds of 60", "2025-03-10T10:00:60", "2025-03-10T11:00", undefined],
  ])("%s", (_name, start, end, answer) => {
    expect(checkCorrectedTime(start, end)).toEqual(answer);
  });

  it("reads back the editor's own texts and keeps the length when the start moves", () => {
    const ms = Date.parse("2025-10-26T00:30:05Z");
    expect(toLocalDateTimeText(ms)).toBe("2025-10-26T02:30:05");
    expect(parseLocalDateTimeText("2025-10-26T02:30:05")).toBeDefined();
    expect(endAfterStart("2025-03-30T01:30", 3600)).toBe("2025-03-30T03:30:00");
    expect(endAfterStart("2025-03-30T02:30", 3600)).toBeUndefined();
    expect(endAfterStart("2025-03-30T01:30", 0)).toBeUndefined();
  });
});

describe("formatTimeRange", () => {
  it("shows the local date, a middle dot and the two times joined by an en dash, in the UI language", () => {
    const start = Date.parse("2025-03-04T09:05:00Z");
    const end = Date.parse("2025-03-04T10:40:00Z");
    expect(formatTimeRange(start, end, "en-GB")).toBe("4 Mar 2025 · 10:05–11:40");
    expect(formatTimeRange(start, end, "de")).toBe("4. März 2025 · 10:05–11:40");
  });
});
