// The job protocol against the fake backend through the real backend client, with the program's
// side of the bridge played by a stub that uploads the way the program does: the request body and
// its key order, what each caller does for each job status, the error mapping of meeting uploads,
// request-id rotation, single flight, the network retry, the page's own upload and its address
// checks, and the completion step. Tokens of the prepare answer never reach the console.
import { readFileSync } from "node:fs";
import { URL as FileUrl } from "node:url";
import { afterAll, afterEach, beforeAll, beforeEach, describe, expect, it, vi } from "vitest";
import { createFakeBackend, type FakeBackend } from "../../tools/fake-backend/server";
import { createBackendClient, setBackendClient, type BackendClient } from "../src/backend/client";
import {
  checkImportJob,
  checkMeetingJob,
  checkUploadAddresses,
  directUpload,
  importPartRequestId,
  isMeetingUploadInFlight,
  JobEndedError,
  meetingFileName,
  meetingPrepareRequest,
  MeetingUploadError,
  newImportRequestId,
  prepareRequest,
  recoveryRequestId,
  setJobProtocolDependencies,
  toMeetingUploadError,
  uploadImportFile,
  uploadImportPart,
  uploadMeeting,
} from "../src/transcription";
import { findMeetingEntry, readMeetingEntries, saveMeetingEntry, type MeetingRecoveryEntry } from "../src/meetings/recoveryEntries";
import { KEPT_MEETING_AUDIO_KEY } from "../src/localAudio/retention";
import { en } from "../src/i18n/tables/en";
import { installNative, type NativeStub, type PostedCall } from "./support/native";

let backend: FakeBackend;
let client: BackendClient;
let userId: string;
let native: NativeStub;
const consoleLines: string[] = [];
const secrets = new Set<string>();
const pauses: number[] = [];

const SAVED = en.errors.meetingSaved;
const WAV = new Uint8Array(2048).map((_, i) => i % 251);

beforeAll(async () => {
  backend = await createFakeBackend({});
  for (const method of ["log", "info", "warn", "error", "debug"] as const) {
    vi.spyOn(console, method).mockImplementation((...args: unknown[]) => {
      consoleLines.push(args.map((a) => (typeof a === "string" ? a : JSON.stringify(a))).join(" "));
    });
  }
});

afterAll(async () => {
  await backend.close();
  vi.restoreAllMocks();
  const leaks = [...secrets].filter((secret) => secret.length >= 8 && consoleLines.some((line) => line.includes(secret)));
  expect(leaks).toEqual([]);
});

/** The program's side: prepares the WAV as it is and uploads it by PUT plus completion, as the back end does. */
function programAnswers(overrides: Partial<Record<string, (call: PostedCall) => unknown>> = {}) {
  return async (call: PostedCall) => {
    const own = overrides[call.cmd];
    if (own) {
      try {
        return { value: await own(call) };
      } catch (error) {
        return { error: String(error) };
      }
    }
    const args = call.args as Record<string, string>;
    switch (call.cmd) {
      case "prepare_meeting_upload":
        return { value: { path: args.path, bytes: WAV.length, mimeType: "audio/wav", warnings: [], extension: "wav", optimized: false } };
      case "upload_meeting_audio": {
        secrets.add(args.completionToken);
        const put = await fetch(args.uploadUrl, { method: "PUT", headers: { "Content-Type": args.mimeType, "x-upsert": "true" }, body: WAV });
        if (!put.ok) return { error: `Meeting upload failed (${put.status}). The original audio remains safe on this PC.` };
        const done = await fetch(args.completionUrl, {
          method: "POST",
          headers: { "Content-Type": "application/json", "x-parlune-job-token": args.completionToken },
          body: JSON.stringify({ jobId: args.jobId }),
        });
        return done.ok ? { value: null } : { error: `Meeting transcription could not start (${done.status}, x). Your original recording is saved on this device; retry.` };
      }
      case "retain_meeting_audio":
        return { value: `/data/playback/${args.transcriptionId}.wav` };
      default:
        return { value: null };
    }
  };
}

async function signIn(): Promise<string> {
  const { user, session } = backend.createUser({});
  secrets.add(session.access_token);
  await client.auth.setSession({ access_token: session.access_token, refresh_token: session.refresh_token });
  return user.id as string;
}

function entry(fields: Partial<MeetingRecoveryEntry> = {}): MeetingRecoveryEntry {
  return {
    id: "0f3c2a1e-8d4b-4c5a-9e6f-112233445566",
    userId,
    createdAt: "2026-03-04T09:35:00.000Z",
    recordingStartedAt: "2026-03-04T09:05:06.789Z",
    recordingEndedAt: "2026-03-04T09:35:00.000Z",
    recordingTimeSource: "capture",
    durationSeconds: 6,
    bytes: WAV.length,
    mimeType: "audio/wav",
    path: "/data/meeting-recovery/m.wav",
    status: "ready",
    microphoneName: "Mic",
    systemAudioName: "Speakers",
    warnings: [],
    ...fields,
  };
}

function prepareBodies(): Record<string, unknown>[] {
  return backend.requests({ method: "POST", path: "/functions/v1/prepare-transcription" }).map((r) => JSON.parse(r.bodyText ?? "{}"));
}

beforeEach(async () => {
  localStorage.clear();
  backend.clearFaults();
  backend.store.table("transcription_jobs").length = 0;
  backend.store.requests.length = 0;
  pauses.length = 0;
  client = createBackendClient({ backendUrl: backend.url, anonKey: backend.anonKey, speechUrl: "" }, { storage: localStorage });
  setBackendClient(client);
  setJobProtocolDependencies({ client: () => client, backendUrl: () => backend.url, pause: async (ms) => void pauses.push(ms) });
  userId = await signIn();
  native = installNative(programAnswers());
});

afterEach(() => {
  native.uninstall();
  for (const column of ["recording_started_at", "recording_ended_at"]) backend.setColumnMissing("transcriptions", column, false);
});

describe("the prepare request", () => {
  it("sends a meeting's keys in their order with its request id, file name, times and source activity", async () => {
    const bins = "0msb0msb0msb";
    saveMeetingEntry(entry({ sourceActivity: { version: 1, windowMs: 500, bins } }));
    await uploadMeeting(entry({ sourceActivity: { version: 1, windowMs: 500, bins } }));
    const [body] = prepareBodies();
    expect(JSON.stringify(body)).toBe(
      JSON.stringify({
        requestId: "desktop-meeting-0f3c2a1e-8d4b-4c5a-9e6f-112233445566-0",
        language: "auto",
        smartNotesLanguage: "auto",
        desktopOnly: false,
        durationSeconds: 6,
        source: "recording",
        mimeType: "audio/wav",
        originalFilename: "Parlune Desktop meeting started 2026-03-04T09-05-06-789Z.wav",
        recordingStartedAt: "2026-03-04T09:05:06.789Z",
        recordingEndedAt: "2026-03-04T09:35:00.000Z",
        recordingTimeSource: "capture",
        sourceActivity: { version: 1, windowMs: 500, bins },
      }),
    );
  });

  it.each([
    // case, fields, expected body keys / values; the fault each row catches in its name
    ["no start: name from createdAt, no time keys", { recordingStartedAt: undefined, recordingEndedAt: undefined, recordingTimeSource: undefined },
      { originalFilename: "Parlune Desktop meeting 2026-03-04T09-35-00-000Z.wav" }, ["recordingStartedAt", "recordingEndedAt", "recordingTimeSource"]],
    ["activity of the wrong length is left out", { sourceActivity: { version: 1, windowMs: 500, bins: "0m" } as never }, {}, ["sourceActivity"]],
    ["a zero-length recording still asks for 0.1 s", { durationSeconds: 0 }, { durationSeconds: 0.1 }, []],
    ["the attempt counter is part of the id", { attempt: 3 }, { requestId: "desktop-meeting-0f3c2a1e-8d4b-4c5a-9e6f-112233445566-3" }, []],
  ])("%s", (_name, fields, values, absent) => {
    const body = meetingPrepareRequest(entry(fields as Partial<MeetingRecoveryEntry>), { mimeType: "audio/wav", extension: "wav" }) as unknown as Record<string, unknown>;
    expect(body).toMatchObject(values);
    for (const key of absent) expect(key in body).toBe(false);
  });

  it("names ids and files of the other callers", () => {
    expect(newImportRequestId()).toMatch(/^desktop-import-[0-9a-f-]{36}$/);
    expect(importPartRequestId("desktop-import-abc", 2)).toBe("desktop-import-abc-part-2");
    expect(importPartRequestId("desktop-import-abc", 2, true)).toMatch(/^desktop-import-abc-part-2-[0-9a-f-]{8}$/);
    expect(recoveryRequestId("b1", 2)).toBe("desktop-recovery-b1-2");
    expect(meetingFileName({ recordingStartedAt: "2026-03-04T09:05:06.789Z", createdAt: "x" }, "mp4")).toBe("Parlune Desktop meeting started 2026-03-04T09-05-06-789Z.mp4");
    expect(Object.keys(prepareRequest({ requestId: "r", desktopOnly: true, durationSeconds: 2, source: "recording", mimeType: "audio/webm", originalFilename: "f" })))
      .toEqual(["requestId", "language", "smartNotesLanguage", "desktopOnly", "durationSeconds", "source", "mimeType", "originalFilename"]);
  });
});

type Outcome = "uploaded" | "no upload" | "ended";
// status of an existing job for the request id → what each caller does
const matrix: [string, { meeting: Outcome; file: Outcome; part: Outcome }][] = [
  ["awaiting_upload", { meeting: "uploaded", file: "uploaded", part: "uploaded" }],
  ["completed", { meeting: "no upload", file: "no upload", part: "no upload" }],
  ["submitted", { meeting: "no upload", file: "no upload", part: "no upload" }],
  ["processing", { meeting: "no upload", file: "no upload", part: "no upload" }],
  ["failed", { meeting: "ended", file: "ended", part: "ended" }],
  ["cancelled", { meeting: "ended", file: "ended", part: "ended" }],
  ["canceled", { meeting: "ended", file: "ended", part: "ended" }],
];

describe("status by caller", () => {
  const file = () => Object.assign(new Blob([WAV], { type: "audio/wav" }), { name: "talk.wav" });
  const part = { path: "/data/audio-import/x/compressed.part1.ogg", bytes: 100, durationSeconds: 3, mimeType: "audio/ogg" as const, extension: "ogg" as const };

  it.each(matrix)("a job in %s", async (status, expected) => {
    const transcription = status === "completed" ? { transcription_id: crypto.randomUUID() } : {};
    const ids = { meeting: "desktop-meeting-0f3c2a1e-8d4b-4c5a-9e6f-112233445566-0", file: "desktop-import-f", part: "desktop-import-f-part-1" };
    if (status !== "awaiting_upload") for (const id of Object.values(ids)) backend.seedJob(userId, id, { status, ...transcription });

    saveMeetingEntry(entry());
    const meeting = await uploadMeeting(entry()).then(() => findMeetingEntry(entry().id)?.status, (e: MeetingUploadError) => e);
    const whole = await uploadImportFile(file(), 3, ids.file).then(() => "done", (e: Error) => e);
    const piece = await uploadImportPart(part, ids.part, "talk (part 1 of 1).ogg").then(() => "done", (e: Error) => e);

    const uploads = native.calls.filter((c) => c.cmd === "upload_meeting_audio").map((c) => c.args.path);
    const puts = backend.requests({ method: "PUT" }).length;
    const seen: Record<string, Outcome> = {
      meeting: meeting instanceof MeetingUploadError ? (meeting.code === "job_failed" ? "ended" : ("error " + meeting.message) as Outcome)
        : uploads.includes(entry().path) ? "uploaded" : "no upload",
      file: whole instanceof JobEndedError ? "ended" : whole instanceof Error ? (("error " + whole.message) as Outcome) : puts > uploads.length ? "uploaded" : "no upload",
      part: piece instanceof JobEndedError ? "ended" : piece instanceof Error ? (("error " + piece.message) as Outcome) : uploads.includes(part.path) ? "uploaded" : "no upload",
    };
    expect(seen).toEqual(expected);
    if (expected.meeting === "uploaded" || expected.meeting === "no upload") expect(findMeetingEntry(entry().id)?.status).toBe("queued");
    if (expected.meeting === "ended") {
      expect(findMeetingEntry(entry().id)).toMatchObject({ status: "failed", attempt: 1, error: en.errors.meetingAttemptEnded, errorCode: "job_failed" });
      expect(findMeetingEntry(entry().id)?.jobId).toBeUndefined();
    }
    if (expected.file === "ended") expect((whole as Error).message).toBe(en.errors.importFailed);
  });

  it("never uploads into an ended job even when its answer carries upload addresses", async () => {
    backend.addFault({
      path: "/functions/v1/prepare-transcription",
      times: 0,
      status: 200,
      body: {
        jobId: "j1", status: "failed", uploadUrl: `${backend.url}/storage/v1/object/upload/sign/transcription-audio/x?token=t`,
        completionUrl: `${backend.url}/functions/v1/submit-transcription`, completionToken: "secret-token-xyz",
      },
    });
    const file = Object.assign(new Blob([WAV], { type: "audio/wav" }), { name: "talk.wav" });
    await expect(uploadImportFile(file, 3, "desktop-import-ended")).rejects.toThrow(new JobEndedError(en.errors.importFailed));
    expect(backend.requests({ method: "PUT" })).toHaveLength(0);
    expect(backend.requests({ path: "/functions/v1/submit-transcription" })).toHaveLength(0);
  });
});

describe("meeting upload errors", () => {
  const couldNotStart = `Parlune could not start transcription. ${SAVED} Check your connection and retry.`;
  const signInAgain = `Sign in again to transcribe this meeting. ${SAVED}`;
  // fault on prepare-transcription → text and code the entry keeps
  it.each([
    ["401 with the unauthorized code", { status: 401, body: { error: "unauthorized" } }, signInAgain, "unauthorized"],
    ["401 without a body", { status: 401, body: "" }, signInAgain, "unauthorized"],
    ["403 whose body says unauthorized", { status: 403, body: { error: "unauthorized" } }, signInAgain, "unauthorized"],
    ["500 with a code", { status: 500, body: { error: "quota_exceeded" } }, couldNotStart, "quota_exceeded"],
    ["a dropped connection, twice", { drop: true, times: 2 }, couldNotStart, undefined],
  ])("%s", async (_name, fault, text, code) => {
    backend.addFault({ path: "/functions/v1/prepare-transcription", ...fault });
    saveMeetingEntry(entry({ jobId: "kept-job" }));
    const error = await uploadMeeting(entry()).catch((e: unknown) => e);
    expect(error).toBeInstanceOf(MeetingUploadError);
    expect(error).toMatchObject({ message: text, code });
    // a failed upload keeps the job id it had, so a job that completed server-side is still found
    expect(findMeetingEntry(entry().id)).toMatchObject({ status: "failed", error: text, jobId: "kept-job" });
    if (code === undefined) expect(findMeetingEntry(entry().id)?.errorCode).toBeUndefined();
  });

  it.each([
    ["an upload error of the program stands as it is", "Meeting upload was interrupted after 1.0 MB. Parlune kept the local audio and can resume on Retry. x", undefined],
    ["a MeetingUploadError passes unchanged", new MeetingUploadError("own", "c"), "c"],
    ["a non-2xx text", "Edge Function returned a non-2xx status code", undefined],
  ])("%s", (_name, error, code) => {
    const mapped = toMeetingUploadError(error);
    expect(mapped.code).toBe(code);
    if (typeof error === "string" && /non-2xx/.test(error)) expect(mapped.message).toBe(couldNotStart);
    else if (typeof error === "string") expect(mapped.message).toBe(error);
    else expect(mapped).toBe(error);
  });

  it("retries a dropped prepare once after 1.5 s and goes on with that answer", async () => {
    backend.addFault({ path: "/functions/v1/prepare-transcription", drop: true, times: 1 });
    saveMeetingEntry(entry());
    await uploadMeeting(entry());
    expect(pauses).toEqual([1500]);
    expect(prepareBodies().at(-1)?.requestId).toBe("desktop-meeting-0f3c2a1e-8d4b-4c5a-9e6f-112233445566-0");
    expect(findMeetingEntry(entry().id)?.status).toBe("queued");
  });

  it("does not retry an answered failure", async () => {
    backend.addFault({ path: "/functions/v1/prepare-transcription", status: 500 });
    saveMeetingEntry(entry());
    await uploadMeeting(entry()).catch(() => {});
    expect(pauses).toEqual([]);
  });

  it("refuses a recording of another account before touching it", async () => {
    saveMeetingEntry(entry({ userId: "someone-else" }));
    await expect(uploadMeeting(entry({ userId: "someone-else" }))).rejects.toThrow(en.errors.meetingOtherAccount);
    expect(findMeetingEntry(entry().id)?.status).toBe("ready");
    expect(native.calls).toHaveLength(0);
  });

  it("fails a prepare answer without upload addresses as not ready", async () => {
    backend.addFault({ path: "/functions/v1/prepare-transcription", status: 200, body: { jobId: "j9", status: "awaiting_upload" } });
    saveMeetingEntry(entry());
    await expect(uploadMeeting(entry())).rejects.toThrow(en.errors.meetingUploadNotReady);
    expect(findMeetingEntry(entry().id)).toMatchObject({ status: "failed", jobId: "j9" });
  });
});

describe("request-id rotation and single flight", () => {
  it("starts a new attempt after a cancelled job and then uploads under -1", async () => {
    backend.seedJob(userId, "desktop-meeting-0f3c2a1e-8d4b-4c5a-9e6f-112233445566-0", { status: "cancelled" });
    saveMeetingEntry(entry());
    await expect(uploadMeeting(entry())).rejects.toMatchObject({ code: "job_failed" });
    await uploadMeeting(entry());
    expect(prepareBodies().map((b) => b.requestId)).toEqual([
      "desktop-meeting-0f3c2a1e-8d4b-4c5a-9e6f-112233445566-0",
      "desktop-meeting-0f3c2a1e-8d4b-4c5a-9e6f-112233445566-1",
    ]);
    expect(findMeetingEntry(entry().id)).toMatchObject({ status: "queued", attempt: 1 });
  });

  it("raises the attempt when the job check finds the job failed", async () => {
    saveMeetingEntry(entry());
    backend.scriptNextJob([{ status: "failed", error_code: "stt_error", error_detail: "The audio could not be decoded." }]);
    await uploadMeeting(entry());
    expect(await checkMeetingJob(entry())).toEqual({ state: "failed", error: "The audio could not be decoded." });
    expect(findMeetingEntry(entry().id)).toMatchObject({ status: "failed", attempt: 1, error: "The audio could not be decoded." });
    expect(findMeetingEntry(entry().id)?.jobId).toBeUndefined();
  });

  it("runs one upload per entry however often it is asked, and the check waits for it", async () => {
    let release!: () => void;
    const held = new Promise<void>((resolve) => (release = resolve));
    native.respond = programAnswers({
      prepare_meeting_upload: async (call) => {
        await held;
        return { path: call.args.path, bytes: WAV.length, mimeType: "audio/wav", warnings: [], extension: "wav", optimized: false };
      },
    });
    saveMeetingEntry(entry());
    const first = uploadMeeting(entry());
    const second = uploadMeeting(entry());
    expect(second).toBe(first);
    expect(isMeetingUploadInFlight(entry().id)).toBe(true);
    expect(await checkMeetingJob(entry())).toEqual({ state: "waiting" });
    release();
    await first;
    expect(isMeetingUploadInFlight(entry().id)).toBe(false);
    expect(native.calls.filter((c) => c.cmd === "prepare_meeting_upload")).toHaveLength(1);
    expect(native.calls.filter((c) => c.cmd === "upload_meeting_audio")).toHaveLength(1);
  });
});

describe("the meeting job check", () => {
  it("finishes a completed meeting: recording times, playback copy, local files and entry gone", async () => {
    saveMeetingEntry(entry());
    const jobId = await uploadMeeting(entry());
    const done = await checkMeetingJob(entry());
    expect(done.state).toBe("completed");
    const transcriptionId = (done as { transcriptionId: string }).transcriptionId;
    expect(backend.rows("transcription_jobs").find((r) => r.id === jobId)?.status).toBe("completed");
    const patch = backend.requests({ method: "PATCH", path: "/rest/v1/transcriptions" })[0];
    expect(patch?.query).toMatchObject({ id: `eq.${transcriptionId}`, user_id: `eq.${userId}`, recording_started_at: "is.null" });
    expect(backend.rows("transcriptions").find((r) => r.id === transcriptionId)).toMatchObject({
      recording_started_at: "2026-03-04T09:05:06.789Z", recording_ended_at: "2026-03-04T09:35:00.000Z", recording_time_source: "capture",
    });
    expect(native.calls.map((c) => c.cmd).filter((c) => /meeting_audio/.test(c))).toEqual(["upload_meeting_audio", "retain_meeting_audio", "delete_meeting_audio"]);
    expect(JSON.parse(localStorage.getItem(KEPT_MEETING_AUDIO_KEY) ?? "[]")[0]).toMatchObject({ transcriptionId, path: `/data/playback/${transcriptionId}.wav` });
    expect(readMeetingEntries()).toEqual([]);
  });

  it.each([["recording_started_at"], ["recording_ended_at"]])("completes on a server without the column %s", async (column) => {
    backend.setColumnMissing("transcriptions", column);
    saveMeetingEntry(entry());
    await uploadMeeting(entry());
    expect((await checkMeetingJob(entry())).state).toBe("completed");
    expect(readMeetingEntries()).toEqual([]);
  });

  it("keeps the entry and the audio when the recording time cannot be saved, and finishes on the next check", async () => {
    saveMeetingEntry(entry());
    await uploadMeeting(entry());
    backend.addFault({ method: "PATCH", path: "/rest/v1/transcriptions", status: 500, body: { code: "XX000", message: "boom" } });
    await expect(checkMeetingJob(entry())).rejects.toThrow(en.errors.meetingTimeNotSaved);
    expect(findMeetingEntry(entry().id)?.status).toBe("queued");
    expect(native.calls.some((c) => c.cmd === "delete_meeting_audio")).toBe(false);
    expect((await checkMeetingJob(entry())).state).toBe("completed");
  });

  it("keeps the entry when its local files cannot be deleted", async () => {
    native.respond = programAnswers({ delete_meeting_audio: () => Promise.reject("Parlune refused an invalid recovery path.") });
    saveMeetingEntry(entry());
    await uploadMeeting(entry());
    await expect(checkMeetingJob(entry())).rejects.toBe("Parlune refused an invalid recovery path.");
    expect(findMeetingEntry(entry().id)).toBeDefined();
  });

  it("finds the job of a lost answer by its request id", async () => {
    const job = backend.seedJob(userId, "desktop-meeting-0f3c2a1e-8d4b-4c5a-9e6f-112233445566-0", { status: "processing" });
    backend.store.jobs.get(job.id)!.script = ["processing", "processing", "processing"];
    saveMeetingEntry(entry({ status: "failed" }));
    expect(await checkMeetingJob(entry())).toEqual({ state: "waiting" });
    expect(findMeetingEntry(entry().id)).toMatchObject({ jobId: job.id, status: "queued" });
  });

  it("waits while no job exists yet", async () => {
    saveMeetingEntry(entry());
    expect(await checkMeetingJob(entry())).toEqual({ state: "waiting" });
  });
});

describe("the page's own upload", () => {
  const addresses = () => ({
    uploadUrl: `${backend.url}/storage/v1/object/upload/sign/transcription-audio/a.wav?token=x`,
    completionUrl: `${backend.url}/functions/v1/submit-transcription`,
  });

  it("sends an imported file whole with its three headers, then the completion with the job token", async () => {
    const file = Object.assign(new Blob([WAV], { type: "audio/wav" }), { name: "talk.wav" });
    const jobs: string[] = [];
    const { jobId } = await uploadImportFile(file, 3, "desktop-import-whole", (id) => jobs.push(id));
    expect(jobs).toEqual([jobId]);
    const put = backend.requests({ method: "PUT" })[0]!;
    const headers = Object.fromEntries(put.headers);
    expect(headers).toMatchObject({ "content-type": "audio/wav", "cache-control": "no-cache", "x-upsert": "true" });
    expect(put.bodyBytes).toBe(WAV.length);
    const done = backend.requests({ path: "/functions/v1/submit-transcription" })[0]!;
    expect(JSON.parse(done.bodyText!)).toEqual({ jobId });
    expect(Object.fromEntries(done.headers)["x-parlune-job-token"]).toBeTruthy();
    expect((await checkImportJob(jobId)).state).toBe("completed");
  });

  it.each([
    ["PUT", { method: "PUT", path: "/storage/v1/object/upload/sign/*", status: 500 }, "Audio upload failed (500)."],
    ["completion", { path: "/functions/v1/submit-transcription", status: 503 }, "Parlune could not start transcription (503)."],
  ])("reports a failed %s with its status", async (_name, fault, text) => {
    backend.addFault(fault);
    const file = Object.assign(new Blob([WAV], { type: "audio/wav" }), { name: "talk.wav" });
    await expect(uploadImportFile(file, 3, `desktop-import-${_name}`)).rejects.toThrow(text);
  });

  it("gives up on a PUT that stalls and reports a network failure", async () => {
    setJobProtocolDependencies({ uploadStallMs: 300 });
    backend.addFault({ method: "PUT", path: "/storage/v1/object/upload/sign/*", delayMs: 5_000 });
    const request = { ...addresses(), completionToken: "tok", jobId: "j", mimeType: "audio/wav", body: new Blob([WAV]) };
    await expect(directUpload(request)).rejects.toMatchObject({ name: "NetworkError", message: en.runtimeErrors.offline });
    setJobProtocolDependencies({ uploadStallMs: 120_000 });
    expect(backend.requests({ path: "/functions/v1/submit-transcription" })).toHaveLength(0);
  });

  it.each([
    // upload address, completion address: each row is one way a wrong peer could receive the file or the token
    ["another host", "http://127.0.0.2:1/storage/v1/object/upload/sign/a", null],
    ["another port", (u: string) => u.replace(/:(\d+)/, (_m, p) => `:${Number(p) + 1}`) + "/storage/v1/object/upload/sign/a", null],
    ["a path outside signed uploads", (u: string) => `${u}/storage/v1/object/transcription-audio/a`, null],
    ["a dot segment", (u: string) => `${u}/storage/v1/object/upload/sign/%2e%2e/%2e%2e/rest/v1/x`, null],
    ["credentials in the address", (u: string) => u.replace("//", "//user:pw@") + "/storage/v1/object/upload/sign/a", null],
    ["another completion function", null, (u: string) => `${u}/functions/v1/prepare-transcription`],
    ["plain http off this computer", "http://backend.example/storage/v1/object/upload/sign/a", null],
  ])("refuses %s", (_name, upload, completion) => {
    const base = backend.url;
    const u = typeof upload === "function" ? upload(base) : upload ?? addresses().uploadUrl;
    const c = typeof completion === "function" ? completion(base) : addresses().completionUrl;
    expect(() => checkUploadAddresses(u, c)).toThrow(/Parlune refused an untrusted (upload|completion) URL\./);
  });

  // The case table the program's address check passes too.
  const addressTable = JSON.parse(readFileSync(new FileUrl("../../tests/cases/upload_addresses.json", import.meta.url), "utf8")) as {
    backend: string;
    cases: { kind: "upload" | "completion"; address: string; outcome: "ok" | "invalid" | "untrusted" }[];
  };
  it.each(addressTable.cases.map((c) => [c.kind, c.address, c.outcome] as const))("%s address %j is %s", (kind, address, outcome) => {
    const good = {
      upload: `${addressTable.backend}/storage/v1/object/upload/sign/transcription-audio/u/job.wav`,
      completion: `${addressTable.backend}/functions/v1/submit-transcription`,
    };
    const check = () => checkUploadAddresses(kind === "upload" ? address : good.upload, kind === "completion" ? address : good.completion, addressTable.backend);
    if (outcome === "ok") expect(check).not.toThrow();
    else if (outcome === "invalid") expect(check).toThrow(new Error(`Invalid ${kind} URL.`));
    else expect(check).toThrow(new Error(`Parlune refused an untrusted ${kind} URL.`));
  });

  it("holds https to the configured origin, and accepts the right addresses", () => {
    const ok = { u: "https://api.parlune.app/storage/v1/object/upload/sign/b/a.wav?token=t", c: "https://api.parlune.app/functions/v1/submit-transcription" };
    expect(() => checkUploadAddresses(ok.u, ok.c, "https://api.parlune.app")).not.toThrow();
    expect(() => checkUploadAddresses(ok.u.replace("https", "http"), ok.c, "https://api.parlune.app")).toThrow();
    expect(() => checkUploadAddresses(addresses().uploadUrl, addresses().completionUrl)).not.toThrow();
  });

  it("refuses a file above 50 MB before asking the server", async () => {
    const big = Object.assign(new Blob([new Uint8Array(52_428_801)]), { name: "big.wav" });
    await expect(uploadImportFile(big, 3, "desktop-import-big")).rejects.toThrow(en.errors.fileTooLarge);
    expect(prepareBodies()).toHaveLength(0);
  });
});
