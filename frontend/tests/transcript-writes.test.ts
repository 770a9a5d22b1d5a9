// The details dialog's and the editor's writes against the fake backend through the real client:
// each write reaches only the signed-in user's row and a write that reached no row fails; the
// recording time is checked before any request; a server without the newer columns gets the
// write without them.
import { beforeEach, describe, expect, it } from "vitest";
import { useSignedInBackend } from "./support/signedInBackend";
import type { TranscriptRow } from "../src/library/data/rows";
import {
  changeSmartNotesLanguage,
  saveRecordingTime,
  saveSpeakerLabels,
  saveTranscriptText,
  saveTranscriptTitle,
} from "../src/library/detail/writes";
import { en } from "../src/i18n/tables/en";

const fake = useSignedInBackend();
let userId: string;
let otherId: string;

const TURNS = [
  { speaker: 0, startMs: 0, endMs: 1000, text: "Hello there." },
  { speaker: 1, startMs: 1000, endMs: 2000, text: "How are you?" },
];

beforeEach(async () => {
  localStorage.clear();
  fake.backend.clearFaults();
  for (const column of ["recording_started_at", "recording_ended_at", "recording_time_source", "transcript_edited_at"]) {
    fake.backend.setColumnMissing("transcriptions", column, false);
  }
  fake.backend.store.table("transcriptions").length = 0;
  otherId = fake.backend.createUser({}).user.id as string;
  userId = await fake.signInNewUser();
  fake.backend.seedRows("transcriptions", [
    { id: "mine", user_id: userId, title: "Old", transcript: "Hello there. How are you?", speaker_segments: TURNS, speaker_labels: { "0": "Ann" } },
    { id: "theirs", user_id: otherId, title: "Someone else's", transcript: "Hidden", speaker_labels: null },
  ]);
  fake.backend.store.requests.length = 0;
});

const stored = (id: string) => fake.backend.store.table("transcriptions").find((r) => r.id === id)!;
const patches = () => fake.backend.requests({ method: "PATCH", path: "/rest/v1/transcriptions" });

describe("title and speaker names", () => {
  it("saves the trimmed title as the user's own, limited to the user's row", async () => {
    await saveTranscriptTitle("mine", "  Weekly sync  ");
    expect(stored("mine")).toMatchObject({ title: "Weekly sync", title_user_edited: true });
    const [patch] = patches();
    expect(patch.query).toMatchObject({ id: "eq.mine", user_id: `eq.${userId}`, select: "id" });
  });

  it("refuses a blank title before any request", async () => {
    await expect(saveTranscriptTitle("mine", "   ")).rejects.toThrow(en.errors.titleRequired);
    expect(patches()).toHaveLength(0);
  });

  it.each([
    ["title", () => saveTranscriptTitle("theirs", "Mine now")],
    ["names", () => saveSpeakerLabels("theirs", { "0": "Eve" })],
    ["title of a row that is gone", () => saveTranscriptTitle("gone", "Anything")],
  ])("a write that reaches no row fails (%s)", async (_name, write) => {
    await expect(write()).rejects.toThrow(en.libraryDetail.notSaved);
    expect(stored("theirs")).toMatchObject({ title: "Someone else's", speaker_labels: null });
  });

  it("saves trimmed names, and a cleared name removes its label", async () => {
    await saveSpeakerLabels("mine", { "0": "  ", "1": " Bo " });
    expect(stored("mine").speaker_labels).toEqual({ "1": "Bo" });
  });
});

describe("recording time", () => {
  it.each([
    ["25 hours", "2026-03-01T08:00:00Z", "2026-03-02T09:00:00Z"],
    ["no zone", "2026-03-01T08:00:00", "2026-03-01T09:00:00Z"],
    ["end before start", "2026-03-01T09:00:00+01:00", "2026-03-01T07:30:00Z"],
    ["not a time", "soon Z", "2026-03-01T09:00:00Z"],
  ])("%s is refused before any request", async (_name, start, end) => {
    await expect(saveRecordingTime("mine", start, end)).rejects.toThrow(en.errors.recordingTimeRange);
    expect(patches()).toHaveLength(0);
  });

  it("writes both ends in UTC as a manual correction", async () => {
    await saveRecordingTime("mine", "2026-03-01T09:00:00+01:00", "2026-03-02T08:00:00Z");
    expect(stored("mine")).toMatchObject({
      recording_started_at: "2026-03-01T08:00:00.000Z",
      recording_ended_at: "2026-03-02T08:00:00.000Z",
      recording_time_source: "manual",
    });
  });

  it("tells a server without the columns from any other failure", async () => {
    fake.backend.setColumnMissing("transcriptions", "recording_time_source");
    await expect(saveRecordingTime("mine", "2026-03-01T08:00:00Z", "2026-03-01T09:00:00Z")).rejects.toThrow(en.errors.recordingTimeUnsupported);
    fake.backend.setColumnMissing("transcriptions", "recording_time_source", false);
    await expect(saveRecordingTime("theirs", "2026-03-01T08:00:00Z", "2026-03-01T09:00:00Z")).rejects.toThrow(en.errors.recordingTimeFailed);
  });
});

describe("corrected text", () => {
  const row = () => ({ ...(stored("mine") as unknown as TranscriptRow), transcript_edited_at: null, word_timestamps: null });
  const NOW = new Date("2026-03-05T12:00:00.000Z");

  it("turn mode writes the joined text, the turns left and the edit time", async () => {
    const saved = await saveTranscriptText(row(), { mode: "turns", drafts: ["", "How are you doing?"] }, NOW);
    const body = JSON.parse(patches()[0].bodyText!);
    expect(body).toEqual({
      transcript: "How are you doing?",
      transcript_edited_at: NOW.toISOString(),
      speaker_segments: [{ speaker: 1, startMs: 1000, endMs: 2000, text: "How are you doing?" }],
    });
    expect(saved).toEqual(body);
  });

  it("a server without the edit time takes the text on a second request and no time comes back", async () => {
    fake.backend.setColumnMissing("transcriptions", "transcript_edited_at");
    const saved = await saveTranscriptText(row(), { mode: "text", draft: " One text " }, NOW);
    const sent = patches().map((p) => JSON.parse(p.bodyText!));
    expect(sent).toEqual([{ transcript: "One text", transcript_edited_at: NOW.toISOString() }, { transcript: "One text" }]);
    expect(saved).toEqual({ transcript: "One text", transcript_edited_at: null });
    expect(stored("mine").transcript).toBe("One text");
  });

  it("refuses an empty result before any request, and fails on a row it cannot reach", async () => {
    await expect(saveTranscriptText(row(), { mode: "turns", drafts: [" ", ""] })).rejects.toThrow(en.errors.transcriptRequired);
    expect(patches()).toHaveLength(0);
    const theirs = { ...row(), id: "theirs" };
    await expect(saveTranscriptText(theirs, { mode: "text", draft: "Overwritten" })).rejects.toThrow(en.libraryDetail.notSaved);
    expect(stored("theirs").transcript).toBe("Hidden");
  });
});

describe("Smart Notes language", () => {
  it("asks the server once; the second change is refused", async () => {
    await changeSmartNotesLanguage("mine", "de");
    expect(stored("mine")).toMatchObject({ ai_insights_language: "de", ai_insights_language_regenerations: 1 });
    const [call] = fake.backend.requests({ method: "POST", path: "/functions/v1/retry-transcript-insights" });
    expect(JSON.parse(call.bodyText!)).toEqual({ transcriptionId: "mine", targetLanguage: "de" });
    await expect(changeSmartNotesLanguage("mine", "fr")).rejects.toThrow();
  });
});
