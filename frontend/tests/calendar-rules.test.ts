// The calendar's pure rules: events scored against a recording, the people offered as names,
// names read from addresses, speaker source hints from source bins and the 1:1 suggestion.
import { describe, expect, it } from "vitest";
import { attendeeSuggestions, matchCalendarEvents, providerEvents, type CalendarEvent, type MatchWindow } from "../src/calendar/events";
import {
  accountIdentity,
  attendeeNames,
  cleanPersonName,
  nameFromEmail,
  suggestOneToOneNames,
  type AttendeeName,
  type OneToOneInput,
} from "../src/calendar/people";
import { speakerSourceHints, type SpeakerSourceHint } from "../src/calendar/sourceHints";

const at = (hhmm: string) => Date.parse(`2026-03-04T${hhmm}:00Z`);
const utc = (hhmm: string) => ({ timestampMs: at(hhmm), timeZone: "UTC" });
const event = (id: string, start: string, end: string, extra: Partial<CalendarEvent> = {}): CalendarEvent => ({
  id,
  title: id,
  status: "confirmed",
  isAllDay: false,
  isOutOfOffice: false,
  start: utc(start),
  end: utc(end),
  attendees: [],
  ...extra,
});
const tenToEleven: MatchWindow = { start: utc("10:00"), end: utc("11:00") };

describe("matching events to a 10:00-11:00 recording", () => {
  it("scores the same hour 1400, overlaps above every nearby event, touching 100, 11:20 a third, 12:00 dropped", () => {
    const matches = matchCalendarEvents(
      [
        event("late", "11:20", "12:00"),
        event("touching", "09:00", "10:00"),
        event("far", "12:00", "13:00"),
        event("wide", "09:00", "12:00"),
        event("half", "10:30", "11:30"),
        event("same", "10:00", "11:00"),
      ],
      tenToEleven,
    );
    expect(matches.map((m) => [m.event.id, m.match])).toEqual([
      ["same", "overlap"],
      ["half", "overlap"],
      ["wide", "overlap"],
      ["touching", "nearby"],
      ["late", "nearby"],
    ]);
    const score = Object.fromEntries(matches.map((m) => [m.event.id, m.score]));
    expect(score.same).toBe(1400);
    // 10:30-11:30: 200·30/90 + 100·(1/1.5) + 50 + 50·0.5; 09:00-12:00: 200·60/180 + 100·0.5 + 50/3 + 50
    expect(score.half).toBeCloseTo(1208.33, 2);
    expect(score.wide).toBeCloseTo(1183.33, 2);
    expect(score.touching).toBe(100);
    expect(score.late).toBeCloseTo(33.33, 2);
    expect(matches.find((m) => m.event.id === "late")).toMatchObject({ gapMs: 20 * 60_000, overlapMs: 0 });
    expect(matches.find((m) => m.event.id === "half")).toMatchObject({ gapMs: 0, overlapMs: 30 * 60_000 });
  });

  it("orders equal scores by gap, then start, then id", () => {
    // both 10 minutes away (equal score and gap): the earlier start first; the same start: by id
    const matches = matchCalendarEvents(
      [event("b", "11:10", "11:40"), event("z", "09:20", "09:50"), event("a", "11:10", "11:40"), event("y", "09:00", "09:50")],
      tenToEleven,
    );
    expect(matches.map((m) => m.event.id)).toEqual(["y", "z", "a", "b"]);
  });

  it.each<[string, Partial<CalendarEvent>]>([
    ["cancelled", { status: "cancelled" }],
    ["all-day", { isAllDay: true }],
    ["out of office", { isOutOfOffice: true }],
    ["a blank zone", { start: { timestampMs: at("10:00"), timeZone: " " } }],
    ["an unknown zone", { end: { timestampMs: at("11:00"), timeZone: "Mars/Olympus_Mons" } }],
    ["an end before the start", { start: utc("11:00"), end: utc("10:00") }],
    ["a time that is not a number", { start: { timestampMs: Number.NaN, timeZone: "UTC" } }],
    ["no id", { id: "" }],
  ])("never suggests an event with %s", (_name, change) => {
    expect(matchCalendarEvents([event("x", "10:00", "11:00", change)], tenToEleven)).toEqual([]);
  });

  it("gives no matches for a window that is not a span or a nearby window that is not a length", () => {
    const events = [event("same", "10:00", "11:00")];
    expect(matchCalendarEvents(events, { start: utc("11:00"), end: utc("11:00") })).toEqual([]);
    expect(matchCalendarEvents(events, { start: { timestampMs: Number.NaN, timeZone: "UTC" }, end: utc("11:00") })).toEqual([]);
    expect(matchCalendarEvents(events, tenToEleven, -1)).toEqual([]);
    expect(matchCalendarEvents(events, tenToEleven, Number.POSITIVE_INFINITY)).toEqual([]);
    // a zone other than UTC counts when the platform knows it
    expect(matchCalendarEvents([event("oslo", "10:00", "11:00", { start: { timestampMs: at("10:00"), timeZone: "Europe/Oslo" } })], tenToEleven)).toHaveLength(1);
  });
});

describe("one calendar's events as the card matches them", () => {
  const raw = (id: unknown) => ({ ...event("x", "10:00", "11:00"), id }) as unknown;
  it.each<[string, unknown, string | undefined]>([
    ["a text id", "ev-1", "google:ev-1"],
    ["a number id", 42, "google:42"],
    ["no id", undefined, undefined],
    ["a null id", null, undefined],
    ["an empty id", "", undefined],
    ["a blank id", "  ", undefined],
    ["an id that is an object", { id: "x" }, undefined],
  ])("%s", (_name, id, expected) => {
    const events = providerEvents("google", [raw(id)]);
    expect(events.map((e) => e.id)).toEqual(expected === undefined ? [] : [expected]);
  });

  it("events without ids are never suggested, and never stand for each other", () => {
    const events = [raw(undefined), raw(""), raw(null), raw("real"), "not an event", null];
    const matches = matchCalendarEvents([...providerEvents("google", events), ...providerEvents("microsoft", [raw(undefined)])], tenToEleven);
    expect(matches.map((m) => m.event.id)).toEqual(["google:real"]);
  });
});

describe("attendee suggestions", () => {
  it("keeps each person once and skips declined people and resources", () => {
    expect(
      attendeeSuggestions([
        { displayName: " Ana Berg ", email: "Ana.Berg@Example.com", responseStatus: "accepted" },
        { displayName: "Ana", email: " ana.berg@example.COM " },
        { displayName: "Room 4", email: "room4@example.com", isResource: true },
        { displayName: "Per Holm", email: "per@example.com", responseStatus: "declined" },
        { displayName: "  ", email: "tova@example.com" },
        { displayName: "Lin" },
        { displayName: "lin" },
        { displayName: " ", email: " " },
      ]),
    ).toEqual([{ displayName: "Ana Berg", email: "ana.berg@example.com" }, { email: "tova@example.com" }, { displayName: "Lin" }]);
  });

  it("a name without an address is skipped once that name was seen with one", () => {
    expect(attendeeSuggestions([{ displayName: "Ana", email: "a@example.com" }, { displayName: "ANA" }, { displayName: "Ana", email: "b@example.com" }])).toEqual([
      { displayName: "Ana", email: "a@example.com" },
      { displayName: "Ana", email: "b@example.com" },
    ]);
  });
});

describe("person names", () => {
  it.each<[string, string | undefined]>([
    ["support@example.com", undefined],
    ["a.b2@example.com", undefined],
    ["j@example.com", undefined],
    ["tova.lind@localhost", undefined],
    ["a.b.c.d.e@example.com", undefined],
    ["no-reply@example.com", undefined],
    ["ana..berg@example.com", undefined],
    ["ana berg@example.com", undefined],
    ["ana.berg@ex@ample.com", undefined],
    ["ana-li.berg@example.com", "Ana Li Berg"],
    ["tova.lind+cal@example.com", "Tova Lind"],
    ["  JOHN_o.smith@example.co.uk ", "John O Smith"],
    ["josé.müller@example.com", "José Müller"],
    ["иван.петров@example.ru", "Иван Петров"],
    ["e\u0301ric@example.com", undefined],
  ])("nameFromEmail(%j) is %j", (email, name) => {
    expect(nameFromEmail(email)).toBe(name);
  });

  it.each<[unknown, string | undefined]>([
    ["  Ana \t  Berg\n", undefined],
    ["  Ana   Berg ", "Ana Berg"],
    ["ana@example.com", undefined],
    ["Ana\u007f", undefined],
    ["   ", undefined],
    [42, undefined],
  ])("cleanPersonName(%j) is %j", (value, name) => {
    expect(cleanPersonName(value)).toBe(name);
  });

  it("takes the account's full name, else its name, and needs an address", () => {
    expect(accountIdentity({ email: "me@example.com", user_metadata: { full_name: " Mia  Lund ", name: "Mia" } })).toEqual({ email: "me@example.com", displayName: "Mia Lund" });
    expect(accountIdentity({ email: "me@example.com", user_metadata: { full_name: "me@example.com", name: "Mia" } })).toEqual({ email: "me@example.com", displayName: "Mia" });
    expect(accountIdentity({ email: "me@example.com", user_metadata: {} })).toEqual({ email: "me@example.com" });
    expect(accountIdentity({ email: "", user_metadata: { name: "Mia" } })).toBeUndefined();
  });

  it("names each suggestion from the calendar, the account, the address or not at all", () => {
    const account = { email: " Me@Example.com", displayName: "Mia Lund" };
    expect(
      attendeeNames(
        [
          { displayName: "Ana Berg", email: "ana@example.com" },
          { email: "me@example.com" },
          { email: "tova.lind@example.com" },
          { email: "support@example.com" },
          { displayName: "Per\u0007" },
        ],
        account,
      ),
    ).toEqual([
      { id: "ana@example.com", name: "Ana Berg", email: "ana@example.com", source: "calendar" },
      { id: "me@example.com", name: "Mia Lund", email: "me@example.com", source: "account" },
      { id: "tova.lind@example.com", name: "Tova Lind", email: "tova.lind@example.com", source: "email" },
      { id: "support@example.com", name: "", email: "support@example.com", source: "unavailable" },
      { id: "calendar-name:4", name: "", source: "unavailable" },
    ]);
  });
});

// 20 bins of 500 ms: a 10 s recording
const BINS_10S = "mmmmmmmmm0sssssss000";

function hintsOf(bins: string, words: [speaker: number | null, startMs: number, endMs: number][], duration = bins.length / 2) {
  return speakerSourceHints({
    duration_seconds: duration,
    source_activity: { version: 1, windowMs: 500, bins },
    word_timestamps: words.map(([speaker, startMs, endMs]) => ({ text: "w", startMs, endMs, speaker })),
  });
}

describe("speaker source hints", () => {
  it("hints a microphone speaker and a computer speaker on a 10 s recording", () => {
    const hints = hintsOf(BINS_10S, [
      [1, 0, 2000],
      [1, 1500, 3500],
      [2, 5000, 6000],
      [2, 6000, 8500],
    ]);
    expect(hints["1"]).toEqual({ source: "microphone", confidence: "likely", evidenceMs: 3500, coverage: 1 });
    expect(hints["2"]).toEqual({ source: "system_audio", confidence: "likely", evidenceMs: 3500, coverage: 1 });
  });

  it("microphone bins within two of computer audio are no evidence, which can leave a speaker uncertain", () => {
    // the same 4 s of microphone speech, once far from computer audio and once with "s" right after it
    const clear = hintsOf("mmmmmmmm000000000000", [[1, 0, 4000]]);
    const leaky = hintsOf("mmmmmmmms00000000000", [[1, 0, 4000]]);
    const both = hintsOf("mmmmmmmmb00000000000", [[1, 0, 4000]]);
    expect(clear["1"]).toMatchObject({ source: "microphone", confidence: "likely", evidenceMs: 4000 });
    expect(leaky["1"]).toEqual({ source: "uncertain", confidence: "unknown", evidenceMs: 3000, coverage: 0.75 });
    expect(both["1"]).toMatchObject({ source: "uncertain", evidenceMs: 3000 });
  });

  it.each<[string, string, [number, number, number][]]>([
    ["under 3 s of evidence", BINS_10S, [[1, 0, 2500]]],
    ["coverage under 80 % (quiet bins)", "mmmmmmmm000000000000", [[1, 0, 4000], [1, 6000, 9000]]],
    ["evidence under 90 % of the speech (mixed sources)", "mmmmmmmm000ssss00000", [[1, 0, 3500], [1, 5500, 7500]]],
  ])("is uncertain with %s", (_name, bins, words) => {
    expect(hintsOf(bins, words)["1"]).toMatchObject({ source: "uncertain", confidence: "unknown" });
  });

  it("skips words without a speaker or with impossible times, and needs duration, bins and words", () => {
    const hints = hintsOf(BINS_10S, [
      [null, 0, 4000],
      [3, -10, 100],
      [3, 500, 500],
      [3, 9000, 11_500],
      [1, 0, 3500],
    ]);
    expect(Object.keys(hints)).toEqual(["1"]);
    const row = { duration_seconds: 10, source_activity: { version: 1, windowMs: 500, bins: BINS_10S }, word_timestamps: [{ text: "a", startMs: 0, endMs: 3500, speaker: 1 }] };
    expect(speakerSourceHints({ ...row, duration_seconds: 0 })).toEqual({});
    expect(speakerSourceHints({ ...row, source_activity: { version: 1, windowMs: 250, bins: BINS_10S } })).toEqual({});
    expect(speakerSourceHints({ ...row, source_activity: { version: 1, windowMs: 500, bins: "mmx" } })).toEqual({});
    expect(speakerSourceHints({ ...row, word_timestamps: null })).toEqual({});
    // the bins' own length is what they are checked against, not the row's duration
    expect(speakerSourceHints({ ...row, duration_seconds: 60 })["1"]).toMatchObject({ source: "microphone" });
  });
});

describe("1:1 name suggestion", () => {
  const me: AttendeeName = { id: "me@example.com", name: "Mia Lund", email: "me@example.com", source: "account" };
  const ana: AttendeeName = { id: "ana@example.com", name: "Ana Berg", email: "ana@example.com", source: "calendar" };
  const mic: SpeakerSourceHint = { source: "microphone", confidence: "likely", evidenceMs: 5000, coverage: 1 };
  const computer: SpeakerSourceHint = { source: "system_audio", confidence: "likely", evidenceMs: 5000, coverage: 1 };
  const unsure: SpeakerSourceHint = { source: "uncertain", confidence: "unknown", evidenceMs: 1000, coverage: 0.5 };
  const base: OneToOneInput = {
    speakers: ["1", "2"],
    attendees: [ana, me],
    sourceHints: { "1": computer, "2": mic },
    account: { email: " ME@example.com ", displayName: "Mia" },
    currentNames: {},
  };

  it("puts the user on the microphone speaker and the other person on the computer speaker", () => {
    expect(suggestOneToOneNames(base)).toEqual({ "1": "Ana Berg", "2": "Mia Lund" });
  });

  it.each<[string, Partial<OneToOneInput>]>([
    ["a shared microphone", { sharedMicrophone: true }],
    ["three speakers", { speakers: ["1", "2", "3"] }],
    ["three attendees", { attendees: [ana, me, { ...ana, id: "x", email: "x@example.com", name: "Xi" }] }],
    ["an attendee without a name", { attendees: [{ ...ana, name: " " }, me] }],
    ["two attendees of the same name", { attendees: [{ ...ana, name: "MIA LUND" }, me] }],
    ["no attendee who is the user", { attendees: [ana, { ...me, email: "other@example.com" }] }],
    ["both attendees the user", { attendees: [{ ...ana, email: "me@example.com" }, me] }],
    ["no account", { account: undefined }],
    ["a speaker not likely on either source", { sourceHints: { "1": computer, "2": unsure } }],
    ["both speakers on the microphone", { sourceHints: { "1": mic, "2": mic } }],
  ])("offers nothing with %s", (_name, change) => {
    expect(suggestOneToOneNames({ ...base, ...change })).toEqual({});
  });

  it("keeps names already given", () => {
    expect(suggestOneToOneNames({ ...base, currentNames: { "2": "Mia L." } })).toEqual({ "1": "Ana Berg" });
    expect(suggestOneToOneNames({ ...base, currentNames: { "1": "A", "2": "M" } })).toEqual({});
    expect(suggestOneToOneNames({ ...base, currentNames: { "1": "  " } })).toEqual({ "1": "Ana Berg", "2": "Mia Lund" });
  });
});
