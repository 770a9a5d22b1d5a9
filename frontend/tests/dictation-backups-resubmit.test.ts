// Re-submitting dictation backups against the fake backend through the real backend client: the
// account check, the request id across broken-off uploads and ended jobs, the upload and completion
// failures, the job check, and the poll's rounds with their one notice.
import { afterAll, beforeAll, beforeEach, describe, expect, it, vi } from "vitest";
import { IDBFactory } from "fake-indexeddb";
import { createFakeBackend, type FakeBackend } from "../../tools/fake-backend/server";
import { createBackendClient, setBackendClient, type BackendClient } from "../src/backend/client";
import { setJobProtocolDependencies } from "../src/transcription";
import { createLocalObjectStore } from "../src/history/localObjectStore";
import { BACKUP_STORE_CONFIG, readBackup, saveBackup, setBackupStore, type DictationBackup } from "../src/backups/store";
import { checkBackupJob, downloadBackupAudio, recoveryPrepareRequest, resubmitBackup } from "../src/backups/resubmit";
import { BackupPoller, type BackupPollDependencies, type RecoveredText } from "../src/backups/poll";
import { recoveredNoticeContent, showRecoveredNotice } from "../src/backups/useBackupPoll";
import type { QuickDictation } from "../src/history/quickDictations";
import { companionNotices } from "../src/shared/companionNotices";
import { en } from "../src/i18n/tables/en";
import { deferred } from "./support/deferred";
import { storableBlob } from "./support/storableBlob";

let backend: FakeBackend;
let client: BackendClient;
let userId: string;
const consoleLines: string[] = [];
const secrets = new Set<string>();

const AUDIO = new Uint8Array(3000).map((_, i) => (i * 7) % 256);
const PUT_PATH = "/storage/v1/object/upload/sign/*";
const SUBMIT_PATH = "/functions/v1/submit-transcription";
const PREPARE_PATH = "/functions/v1/prepare-transcription";
/** Waits end near the test's own time limit: a loaded machine can take seconds per request. */
const UNTIL = { timeout: 25_000, interval: 20 };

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
  // the prepare answer carries the upload and completion tokens: none of them reaches the console
  for (const job of backend.store.jobs.values()) for (const token of [job.completionToken, job.uploadToken, job.objectToken]) secrets.add(token);
  expect([...secrets].filter((secret) => consoleLines.some((line) => line.includes(secret)))).toEqual([]);
});

async function signIn(): Promise<string> {
  const { user, session } = backend.createUser({});
  secrets.add(session.access_token);
  await client.auth.setSession({ access_token: session.access_token, refresh_token: session.refresh_token });
  return user.id as string;
}

function record(fields: Partial<DictationBackup> = {}): DictationBackup {
  return {
    id: crypto.randomUUID(),
    userId,
    createdAt: "2026-03-05T10:07:09.123Z",
    durationSeconds: 3.2,
    mimeType: "audio/webm",
    audio: storableBlob([AUDIO], "audio/webm"),
    status: "failed",
    error: "Dictation could not be completed.",
    ...fields,
  };
}

async function stored(backup: DictationBackup): Promise<DictationBackup> {
  await saveBackup(backup);
  return backup;
}

/** The stored record as a later list shows it. */
async function listed(backup: DictationBackup): Promise<DictationBackup> {
  return (await readBackup(backup.id))!;
}

function prepareBodies(): Record<string, unknown>[] {
  return backend.requests({ method: "POST", path: PREPARE_PATH }).map((r) => JSON.parse(r.bodyText ?? "{}"));
}
const puts = () => backend.requests({ method: "PUT" }).length;

beforeEach(async () => {
  localStorage.clear();
  backend.clearFaults();
  backend.store.table("transcription_jobs").length = 0;
  backend.store.requests.length = 0;
  const factory = new IDBFactory();
  setBackupStore(createLocalObjectStore(BACKUP_STORE_CONFIG, () => factory));
  client = createBackendClient({ backendUrl: backend.url, anonKey: backend.anonKey, speechUrl: "" }, { storage: localStorage });
  setBackendClient(client);
  setJobProtocolDependencies({ client: () => client, backendUrl: () => backend.url, pause: async () => {} });
  userId = await signIn();
});

describe("re-submitting a backup", () => {
  it("sends the request of a backup, uploads the recording with its headers and queues the job", async () => {
    const backup = await stored(record());
    const jobId = await resubmitBackup(backup);
    expect(prepareBodies()).toEqual([
      {
        requestId: `desktop-recovery-${backup.id}-0`,
        language: "auto",
        smartNotesLanguage: "auto",
        desktopOnly: true,
        durationSeconds: 3.2,
        source: "recording",
        mimeType: "audio/webm",
        originalFilename: "Parlune recovery 2026-03-05T10-07-09-123Z.webm",
      },
    ]);
    const [put] = backend.requests({ method: "PUT" });
    const header = (name: string) => put!.headers.find(([key]) => key.toLowerCase() === name)?.[1];
    expect([header("content-type"), header("cache-control"), header("x-upsert"), put!.bodyBytes]).toEqual(["audio/webm", "no-cache", "true", AUDIO.length]);
    const after = await readBackup(backup.id);
    expect(after).toMatchObject({ status: "queued", jobId });
    expect(after && "error" in after).toBe(false);
  });

  it("under another account is refused and the record is left as it was", async () => {
    const backup = await stored(record({ userId: crypto.randomUUID() }));
    await expect(resubmitBackup(backup)).rejects.toThrow("This recovery copy belongs to a different Parlune account.");
    expect(await readBackup(backup.id)).toMatchObject({ status: "failed", error: backup.error });
    expect(prepareBodies()).toEqual([]);
  });

  it.each([
    { name: "an upload that broke off", fault: { method: "PUT", path: PUT_PATH, drop: true }, advance: false, secondPuts: 2 },
    { name: "a completion whose answer was lost, the job now processing", fault: { method: "POST", path: SUBMIT_PATH, swallowAnswer: true }, advance: true, secondPuts: 1 },
  ])("after $name, Retry sends the same request id and uploads only when the job lacks the audio", async ({ fault, advance, secondPuts }) => {
    const backup = await stored(record());
    backend.addFault(fault);
    await expect(resubmitBackup(backup)).rejects.toThrow(en.runtimeErrors.offline);
    expect(await readBackup(backup.id)).toMatchObject({ status: "failed", error: en.runtimeErrors.offline });
    const [job] = backend.store.table("transcription_jobs");
    if (advance) backend.advanceJob(job!.id as string);
    const jobId = await resubmitBackup(await listed(backup));
    expect(jobId).toBe(job!.id);
    expect(prepareBodies().map((b) => b.requestId)).toEqual([`desktop-recovery-${backup.id}-0`, `desktop-recovery-${backup.id}-0`]);
    expect(puts()).toBe(secondPuts);
    expect(await readBackup(backup.id)).toMatchObject({ status: "queued", jobId });
  });

  it.each([
    { name: "PUT answered 500", fault: { method: "PUT", path: PUT_PATH, status: 500 }, error: "Recovery upload failed (500)." },
    { name: "completion answered 502", fault: { method: "POST", path: SUBMIT_PATH, status: 502 }, error: "Recovery submission failed (502)." },
    { name: "prepare answering without a job", fault: { method: "POST", path: PREPARE_PATH, status: 200, body: { status: "awaiting_upload" } }, error: "Could not prepare the recovery upload." },
    { name: "prepare answering without addresses", fault: { method: "POST", path: PREPARE_PATH, status: 200, body: { jobId: "j1", status: "awaiting_upload" } }, error: "The recovery job is not ready for upload." },
    {
      name: "addresses outside the backend",
      fault: { method: "POST", path: PREPARE_PATH, status: 200, body: { jobId: "j1", status: "awaiting_upload", uploadUrl: "https://elsewhere.example/storage/v1/object/upload/sign/x", completionUrl: "https://elsewhere.example/functions/v1/submit-transcription", completionToken: "secret-token-1" } },
      error: "Parlune refused an untrusted upload URL.",
    },
  ])("$name leaves the record failed with that text", async ({ fault, error }) => {
    const backup = await stored(record());
    backend.addFault(fault);
    await expect(resubmitBackup(backup)).rejects.toThrow(error);
    expect(await readBackup(backup.id)).toMatchObject({ status: "failed", error });
    if (error.startsWith("Parlune refused")) expect(puts()).toBe(0);
  });

  it.each([
    { name: "without upload fields", withFields: false },
    { name: "even with upload fields", withFields: true },
  ])("prepare answering a cancelled job $name: no upload, the attempt counted, the next Retry a new job", async ({ withFields }) => {
    const backup = await stored(record({ attempt: 0 }));
    if (withFields) {
      const seeded = backend.seedJob(userId, `desktop-recovery-${backup.id}-0`, { status: "cancelled" });
      const answer = {
        jobId: seeded.id,
        status: "cancelled",
        uploadUrl: `${backend.url}/storage/v1/object/upload/sign/transcription-audio/${userId}/${seeded.id}.webm?token=t`,
        completionUrl: `${backend.url}${SUBMIT_PATH}`,
        completionToken: "ended-job-token",
      };
      backend.addFault({ method: "POST", path: PREPARE_PATH, status: 200, body: answer });
    } else {
      backend.seedJob(userId, `desktop-recovery-${backup.id}-0`, { status: "cancelled" });
    }
    await expect(resubmitBackup(backup)).rejects.toThrow(en.errors.recoveryJobFailed);
    expect(puts()).toBe(0);
    const after = await readBackup(backup.id);
    expect(after).toMatchObject({ status: "failed", error: en.errors.recoveryJobFailed, attempt: 1 });
    expect(after && "jobId" in after).toBe(false);
    await resubmitBackup(await listed(backup));
    expect(prepareBodies().at(-1)?.requestId).toBe(`desktop-recovery-${backup.id}-1`);
    expect(puts()).toBe(1);
  });
});

describe("a re-submission whose last storage write fails", () => {
  /** The page's store, but the next write of a record that turns "queued" fails as a broken database's would. */
  function storeFailingQueuedWrite(factory: IDBFactory): { armed: { value: boolean } } {
    const real = createLocalObjectStore(BACKUP_STORE_CONFIG, () => factory);
    const armed = { value: true };
    setBackupStore({
      runRequest(mode, build) {
        if (mode === "readwrite" && armed.value) {
          let written: unknown;
          const spy = { put: (value: unknown) => ((written = value), {}), delete: () => ({}), get: () => ({}) };
          build(spy as unknown as IDBObjectStore);
          if ((written as { status?: string } | undefined)?.status === "queued") {
            armed.value = false;
            return Promise.reject(new Error(BACKUP_STORE_CONFIG.requestError));
          }
        }
        return real.runRequest(mode, build);
      },
    });
    return { armed };
  }

  it.each([
    { name: "after the upload", advance: false },
    { name: "when the job already had the audio", advance: true },
  ])("$name leaves the record failed with the storage's text, and Retry reaches the same job", async ({ advance }) => {
    const backup = await stored(record());
    if (advance) {
      // a first run whose completion answer was lost: the job has the audio and is processing
      backend.addFault({ method: "POST", path: SUBMIT_PATH, swallowAnswer: true });
      await expect(resubmitBackup(backup)).rejects.toThrow();
      backend.advanceJob(backend.store.table("transcription_jobs")[0]!.id as string);
    }
    const current = await listed(backup);
    const { armed } = storeFailingQueuedWrite(new IDBFactory());
    await saveBackup(current);
    await expect(resubmitBackup(await listed(backup))).rejects.toThrow(BACKUP_STORE_CONFIG.requestError);
    expect(armed.value).toBe(false);
    expect(await readBackup(backup.id)).toMatchObject({ status: "failed", error: BACKUP_STORE_CONFIG.requestError });
    const jobId = await resubmitBackup(await listed(backup));
    expect(backend.store.table("transcription_jobs").map((job) => job.id)).toEqual([jobId]);
    expect(puts()).toBe(1);
    expect(await readBackup(backup.id)).toMatchObject({ status: "queued", jobId });
  });
});

describe("checking a re-submitted backup", () => {
  it("a job that failed marks the record failed with its detail and attempt 1, and the next Retry sends attempt 1", async () => {
    const backup = await stored(record());
    backend.scriptNextJob([{ status: "failed", error_code: "stt_error", error_detail: "The audio could not be decoded." }]);
    await resubmitBackup(backup);
    const queued = (await readBackup(backup.id))!;
    expect(await checkBackupJob(queued)).toEqual({ state: "failed", error: "The audio could not be decoded." });
    const after = (await readBackup(backup.id))!;
    expect(after).toMatchObject({ status: "failed", error: "The audio could not be decoded.", attempt: 1 });
    expect("jobId" in after).toBe(false);
    await resubmitBackup(await listed(backup));
    expect(prepareBodies().map((b) => b.requestId)).toEqual([`desktop-recovery-${backup.id}-0`, `desktop-recovery-${backup.id}-1`]);
  });

  it.each([
    { name: "a blank transcript", transcript: "  " },
    { name: "no transcript", transcript: null },
  ])("a job that finished with $name ends the record failed with no speech recognized, keeping its audio; Retry makes a new job", async ({ transcript }) => {
    const backup = await stored(record());
    await resubmitBackup(backup);
    const queued = (await readBackup(backup.id))!;
    backend.advanceJob(queued.jobId!);
    backend.advanceJob(queued.jobId!);
    const job = backend.store.table("transcription_jobs").find((r) => r.id === queued.jobId)!;
    expect(job.status).toBe("completed");
    backend.updateRows("transcriptions", { id: job.transcription_id }, { transcript });
    expect(await checkBackupJob(queued)).toEqual({ state: "failed", error: en.errors.noSpeechRecognized });
    const after = (await readBackup(backup.id))!;
    expect(after).toMatchObject({ status: "failed", error: en.errors.noSpeechRecognized, attempt: 1 });
    expect("jobId" in after).toBe(false);
    expect("audio" in after).toBe(true);
    await resubmitBackup(await listed(backup));
    expect(prepareBodies().map((b) => b.requestId)).toEqual([`desktop-recovery-${backup.id}-0`, `desktop-recovery-${backup.id}-1`]);
    expect(puts()).toBe(2);
  });

  it("a completed job answers its transcript; without a job the check waits", async () => {
    const backup = await stored(record());
    backend.configure({ recoveryResultAsList: true });
    try {
      await resubmitBackup(backup);
      const result = await checkBackupJob((await readBackup(backup.id))!);
      expect(result).toMatchObject({ state: "completed", text: "Hello world. This is a dictation test.", durationSeconds: 3.2 });
    } finally {
      backend.configure({ recoveryResultAsList: false });
    }
    expect(await checkBackupJob(record({ status: "queued" }))).toEqual({ state: "waiting" });
  });
});

describe("the backup poll", () => {
  interface Harness {
    poller: BackupPoller;
    history: QuickDictation[];
    notices: RecoveredText[][];
    refreshes: number;
    ticks: (() => void)[];
  }
  function harness(overrides: Partial<BackupPollDependencies> = {}): Harness {
    const h: Harness = { history: [], notices: [], refreshes: 0, ticks: [] } as unknown as Harness;
    h.poller = new BackupPoller({
      check: checkBackupJob,
      saveHistory: async (entry) => void h.history.push(entry),
      keepAudio: async () => undefined,
      deleteBackup: async (id) => {
        const { deleteBackup } = await import("../src/backups/store");
        await deleteBackup(id);
      },
      refresh: () => void (h.refreshes += 1),
      notify: (texts) => void h.notices.push(texts),
      setInterval: (handler) => h.ticks.push(handler),
      clearInterval: () => {},
      ...overrides,
    });
    return h;
  }

  async function queuedBackups(count: number): Promise<DictationBackup[]> {
    const out: DictationBackup[] = [];
    for (let i = 0; i < count; i += 1) {
      const backup = await stored(record({ createdAt: `2026-03-05T10:0${i}:00.000Z` }));
      await resubmitBackup(backup);
      out.push((await readBackup(backup.id))!);
    }
    return out;
  }

  it("two completions in one round store both texts under the records' ids, delete the records and give one notice", async () => {
    const [older, newer] = await queuedBackups(2);
    const h = harness();
    // each completes at its first check; give them texts and times of their own
    for (const [backup, text, at] of [[older!, "Older text.", "2026-03-05T10:00:05.000Z"], [newer!, "Newer text.", "2026-03-05T10:01:05.000Z"]] as const) {
      backend.advanceJob(backup.jobId!);
      backend.advanceJob(backup.jobId!);
      const job = backend.store.table("transcription_jobs").find((r) => r.id === backup.jobId)!;
      backend.updateRows("transcriptions", { id: job.transcription_id }, { transcript: text, created_at: at });
    }
    h.poller.setList([older!, newer!]);
    await vi.waitFor(() => expect(h.notices).toHaveLength(1), UNTIL);
    // each entry names the server's transcription it came from, which the library then lists as this entry
    const transcriptionOf = (backup: DictationBackup) => backend.store.table("transcription_jobs").find((r) => r.id === backup.jobId)!.transcription_id;
    expect(h.history.map((e) => [e.id, e.text, e.recoveredFrom]).sort()).toEqual(
      [[older!.id, "Older text.", transcriptionOf(older!)], [newer!.id, "Newer text.", transcriptionOf(newer!)]].sort(),
    );
    expect(await readBackup(older!.id)).toBeUndefined();
    expect(await readBackup(newer!.id)).toBeUndefined();
    expect(h.refreshes).toBe(1);
    // the same records again (the list not yet reloaded) are never announced twice
    await h.poller.round();
    expect(h.notices).toHaveLength(1);

    const copied: string[] = [];
    const opened: string[] = [];
    const shown: { id: string; title: string; secondary?: string }[] = [];
    const listener = (event: Event) => {
      const detail = (event as CustomEvent).detail;
      if (detail) shown.push(detail);
    };
    window.addEventListener("companion-notice", listener);
    try {
      showRecoveredNotice(h.notices[0]!, { openQuickDictations: () => opened.push("open"), copy: async (text) => void copied.push(text) });
      expect(shown.at(-1)).toMatchObject({ kind: "dictation", title: "2 recovered dictations are ready", detail: en.dictation.recoveredDetail, action: "Open Quick dictations", secondary: "Copy newest" });
      companionNotices.respond(shown.at(-1)!.id, "secondary");
      await vi.waitFor(() => expect(copied).toEqual(["Newer text."]), UNTIL);
      expect(opened).toEqual([]);
      // a copy that fails opens the library instead
      showRecoveredNotice([{ text: "Only.", createdAt: "2026-03-05T10:00:00.000Z" }], { openQuickDictations: () => opened.push("open"), copy: async () => Promise.reject(new Error("no clipboard")) });
      expect(shown.at(-1)).toMatchObject({ title: "Recovered dictation is ready", secondary: "Copy text" });
      companionNotices.respond(shown.at(-1)!.id, "secondary");
      await vi.waitFor(() => expect(opened).toEqual(["open"]), UNTIL);
    } finally {
      window.removeEventListener("companion-notice", listener);
    }
    expect(recoveredNoticeContent(1).title).toBe("Recovered dictation is ready");
  });

  /** Runs the record's job to its end with this transcript. */
  function finishJob(backup: DictationBackup, transcript: string): void {
    backend.advanceJob(backup.jobId!);
    backend.advanceJob(backup.jobId!);
    const job = backend.store.table("transcription_jobs").find((r) => r.id === backup.jobId)!;
    backend.updateRows("transcriptions", { id: job.transcription_id }, { transcript });
  }

  it("a job finished without text ends the round's record failed: refreshed, no notice, not polled again", async () => {
    const [backup] = await queuedBackups(1);
    finishJob(backup!, "");
    const h = harness();
    h.poller.setList([backup!]);
    await vi.waitFor(() => expect(h.refreshes).toBe(1), UNTIL);
    expect(h.notices).toEqual([]);
    expect(h.history).toEqual([]);
    const after = (await readBackup(backup!.id))!;
    expect(after).toMatchObject({ status: "failed", error: en.errors.noSpeechRecognized });
    // the reloaded list holds no queued record: the poll stops
    const checks: string[] = [];
    const cleared: unknown[] = [];
    const again = harness({ check: async (r) => (checks.push(r.id), { state: "waiting" }), clearInterval: (handle) => void cleared.push(handle) });
    again.poller.setList([after]);
    await again.poller.round();
    expect([checks, again.ticks.length]).toEqual([[], 0]);
  });

  it.each([
    { name: "a sign-out", next: null },
    { name: "a switch to another account", next: "someone-else" },
  ])("a round that answers after $name changes nothing: no history, no notice; the record completes when its account is back", async ({ next }) => {
    const [backup] = await queuedBackups(1);
    finishJob(backup!, "The first user's words.");
    const gate = deferred<void>();
    let checked: Promise<unknown> = Promise.resolve();
    const h = harness({
      check: (r) => {
        const answer = gate.promise.then(() => checkBackupJob(r));
        checked = answer;
        return answer;
      },
    });
    h.poller.setAccount(userId);
    h.poller.setList([backup!]);
    h.poller.setAccount(next);
    if (next) h.poller.setList([]);
    gate.resolve();
    await checked;
    // what the round does with the answer starts at once: a history write would have happened by now
    await new Promise((resolve) => setTimeout(resolve, 0));
    expect([h.history, h.notices, h.refreshes]).toEqual([[], [], 0]);
    expect(await readBackup(backup!.id)).toMatchObject({ status: "queued", jobId: backup!.jobId });

    h.poller.setAccount(userId);
    h.poller.setList([backup!]);
    await vi.waitFor(() => expect(h.notices).toEqual([[{ text: "The first user's words.", createdAt: expect.any(String) }]]), UNTIL);
    expect(h.history.map((e) => [e.id, e.userId])).toEqual([[backup!.id, userId]]);
  });

  it("a failing history write leaves the record queued, gives no notice, and the next round completes it", async () => {
    const [backup] = await queuedBackups(1);
    let refuse = true;
    const h = harness({
      saveHistory: async (entry) => {
        if (refuse) throw new Error("Local dictation history failed.");
        h.history.push(entry);
      },
    });
    h.poller.setList([backup!]);
    await vi.waitFor(() => expect(backend.store.table("transcription_jobs")[0]?.status).toBe("completed"), UNTIL);
    await h.poller.round();
    expect(await readBackup(backup!.id)).toMatchObject({ status: "queued", jobId: backup!.jobId });
    expect([h.notices, h.refreshes]).toEqual([[], 0]);
    refuse = false;
    h.ticks[0]!();
    await vi.waitFor(() => expect(h.notices).toHaveLength(1), UNTIL);
    expect(h.history.map((e) => e.id)).toEqual([backup!.id]);
    expect(await readBackup(backup!.id)).toBeUndefined();
  });

  it("a job row that is gone only fails the check: the record stays queued and nothing is refreshed", async () => {
    const backup = await stored(record({ status: "queued", jobId: crypto.randomUUID() }));
    await expect(checkBackupJob(backup)).rejects.toThrow("Recovery job was not found.");
    const h = harness();
    h.poller.setList([backup]);
    await h.poller.round();
    expect(await readBackup(backup.id)).toMatchObject({ status: "queued", jobId: backup.jobId });
    expect([h.notices, h.refreshes, h.ticks.length]).toEqual([[], 0, 1]);
  });

  it("polls only queued records with a job, once at a time, and stops when none is left", async () => {
    const checks: string[] = [];
    let release!: () => void;
    const held = new Promise<void>((resolve) => (release = resolve));
    const cleared: unknown[] = [];
    const h = harness({
      check: async (r) => {
        checks.push(r.id);
        await held;
        return { state: "waiting" };
      },
      setInterval: (handler) => {
        h.ticks.push(handler);
        return h.ticks.length;
      },
      clearInterval: (handle) => void cleared.push(handle),
    });
    const queued = record({ status: "queued", jobId: "job-a" });
    h.poller.setList([queued, record({ status: "queued" }), record({ status: "failed", jobId: "job-b" })]);
    h.ticks[0]!();
    expect(checks).toEqual([queued.id]);
    release();
    await vi.waitFor(async () => {
      await h.poller.round();
      expect(checks).toEqual([queued.id, queued.id]);
    }, UNTIL);
    // the same records in a new list do not restart the poll; an empty one stops it
    h.poller.setList([{ ...queued }]);
    expect(h.ticks).toHaveLength(1);
    h.poller.setList([]);
    expect(cleared).toEqual([1]);
  });
});

describe("saving the audio", () => {
  it("downloads the recording under its recovery name and revokes the address a second later", () => {
    vi.useFakeTimers();
    const revoked: string[] = [];
    const created = vi.spyOn(URL, "createObjectURL").mockReturnValue("blob:recovery-1");
    const revoke = vi.spyOn(URL, "revokeObjectURL").mockImplementation((url) => void revoked.push(url));
    const clicks: { href: string; download: string }[] = [];
    const click = vi.spyOn(HTMLAnchorElement.prototype, "click").mockImplementation(function (this: HTMLAnchorElement) {
      clicks.push({ href: this.href, download: this.download });
    });
    try {
      const backup = record();
      downloadBackupAudio(backup);
      expect(created).toHaveBeenCalledWith(backup.audio);
      expect(clicks).toEqual([{ href: "blob:recovery-1", download: "Parlune recovery 2026-03-05T10-07-09-123Z.webm" }]);
      vi.advanceTimersByTime(999);
      expect(revoked).toEqual([]);
      vi.advanceTimersByTime(1);
      expect(revoked).toEqual(["blob:recovery-1"]);
      expect(recoveryPrepareRequest(backup).originalFilename).toBe("Parlune recovery 2026-03-05T10-07-09-123Z.webm");
    } finally {
      click.mockRestore();
      created.mockRestore();
      revoke.mockRestore();
      vi.useRealTimers();
    }
  });
});
