// The import queue against scripted services: duplicates, the three analysis workers, the order of
// sending, parts that are never sent twice, request ids that change after an ended job, the poll,
// and updates from the poll and a run that merge instead of overwriting each other.
import { afterEach, describe, expect, it, vi } from "vitest";
import type { ImportAnalysis, ImportFile } from "../src/audioImport/analysis";
import {
  ImportQueue,
  entriesToSend,
  importFileKey,
  mergeEntry,
  newImportFiles,
  partsToSend,
  type ImportPart,
  type ImportQueueEntry,
  type ImportQueueServices,
  type JobCheck,
} from "../src/audioImport/queue";
import { makeLocaleBundle } from "../src/i18n/locale";

const en = makeLocaleBundle("en", "en");
const text = (m: ImportQueueEntry["message"] | null) => (m === null ? null : typeof m === "function" ? m(en) : m);

function file(name: string, size = 1000, lastModified = 1): ImportFile {
  return { name, size, lastModified, type: "", slice: () => new Blob() } as unknown as ImportFile;
}

class JobEnded extends Error {
  code = "job_ended";
}

interface Deferred<T> {
  promise: Promise<T>;
  settled: boolean;
  resolve(value: T): void;
  reject(reason: unknown): void;
}
function deferred<T>(): Deferred<T> {
  let resolve!: (value: T) => void;
  let reject!: (reason: unknown) => void;
  const d = { settled: false } as Deferred<T>;
  d.promise = new Promise<T>((res, rej) => {
    resolve = res;
    reject = rej;
  });
  d.resolve = (value) => {
    d.settled = true;
    resolve(value);
  };
  d.reject = (reason) => {
    d.settled = true;
    reject(reason);
  };
  return d;
}

const ready = (extra: Partial<ImportAnalysis> = {}): ImportAnalysis => ({
  status: "ready",
  duration: 60,
  compress: false,
  message: "Ready to upload",
  ...extra,
});

/** Services whose answers each test sets; every call is recorded. */
function services(overrides: Partial<ImportQueueServices> = {}) {
  let n = 0;
  const calls: { op: string; args: unknown[] }[] = [];
  const record =
    <A extends unknown[], R>(op: string, fn: (...args: A) => R) =>
    (...args: A): R => {
      calls.push({ op, args });
      return fn(...args);
    };
  const base: ImportQueueServices = {
    analyse: async () => ready(),
    stage: async () => "work-1",
    compress: async () => [],
    discard: async () => {},
    uploadFile: async () => ({ jobId: "job-whole" }),
    uploadPart: async (part) => ({ jobId: `job-${part.index + 1}` }),
    checkJob: async () => ({ state: "waiting" }),
    isJobEnded: (failure) => failure instanceof JobEnded,
    registerPlayback: () => {},
    partName: (name, index, count) => `${name} ${index + 1}/${count}.ogg`,
    uuid: () => `${String(++n).padStart(8, "0")}-uuid`,
  };
  const merged = { ...base, ...overrides };
  const recorded = Object.fromEntries(
    Object.entries(merged).map(([op, fn]) => [op, op === "uuid" || op === "isJobEnded" || op === "partName" ? fn : record(op, fn as never)]),
  ) as unknown as ImportQueueServices;
  return { services: recorded, calls, of: (op: string) => calls.filter((c) => c.op === op).map((c) => c.args) };
}

const twoParts = [
  { path: "/imports/w/compressed.part1.ogg", bytes: 100, durationSeconds: 10_797, mimeType: "audio/ogg" as const, extension: "ogg" as const },
  { path: "/imports/w/compressed.part2.ogg", bytes: 50, durationSeconds: 3_603, mimeType: "audio/ogg" as const, extension: "ogg" as const },
];

let queue: ImportQueue | undefined;
afterEach(() => {
  queue?.dispose();
  queue = undefined;
  vi.useRealTimers();
});

describe("pure queue rules", () => {
  const entry = (id: string, status: ImportQueueEntry["status"], f = file(`${id}.mp3`)): ImportQueueEntry => ({
    id, requestId: `desktop-import-${id}`, file: f, duration: 1, status, message: "", compress: false,
  });

  it("a file already queued or repeated in its batch is added once; another size or time is another file", () => {
    const queued = [entry("a", "ready", file("talk.mp3", 10, 5))];
    const batch = [file("talk.mp3", 10, 5), file("new.mp3"), file("new.mp3"), file("talk.mp3", 11, 5), file("talk.mp3", 10, 6)];
    expect(newImportFiles(queued, batch).map(importFileKey)).toEqual(["new.mp3:1000:1", "talk.mp3:11:5", "talk.mp3:10:6"]);
  });

  it("merging by id keeps the other fields and leaves a removed entry removed", () => {
    const list = [entry("a", "queued"), entry("b", "uploading")];
    const withJob = mergeEntry(list, "a", { jobId: "j1" });
    const after = mergeEntry(withJob, "a", (e) => ({ status: e.jobId ? "done" : "error" }));
    expect(after[0]).toMatchObject({ id: "a", jobId: "j1", status: "done", requestId: "desktop-import-a" });
    expect(after[1]).toBe(list[1]);
    expect(mergeEntry(list, "gone", { status: "done" })).toEqual(list);
  });

  it("a run takes ready and failed entries in order; parts queued or done are never sent again", () => {
    const list = [entry("a", "done"), entry("b", "error"), entry("c", "invalid"), entry("d", "ready"), entry("e", "queued")];
    expect(entriesToSend(list).map((e) => e.id)).toEqual(["b", "d"]);
    const part = (index: number, state: ImportPart["state"]): ImportPart => ({
      index, count: 4, path: "", bytes: 1, durationSeconds: 1, requestId: "r", state,
    });
    expect(partsToSend([part(0, "done"), part(1, "error"), part(2, "queued"), part(3, "pending")]).map((p) => p.index)).toEqual([1, 3]);
  });
});

describe("adding files", () => {
  it("analyses at most three at a time, in the given order, and says when nothing was new", async () => {
    let running = 0;
    let most = 0;
    const gates: Deferred<ImportAnalysis>[] = [];
    const s = services({
      analyse: () => {
        running++;
        most = Math.max(most, running);
        const gate = deferred<ImportAnalysis>();
        gates.push(gate);
        return gate.promise.finally(() => running--);
      },
    });
    queue = new ImportQueue(s.services);
    const names = ["1.mp3", "2.mp3", "3.mp3", "4.mp3", "5.mp3"];
    const adding = queue.addFiles(names.map((n) => file(n)));
    expect(queue.isBusy).toBe(true);
    expect(queue.snapshot().entries.map((e) => [e.file.name, e.status, text(e.message)])).toEqual(
      names.map((n) => [n, "reading", "Checking audio…"]),
    );
    await vi.waitFor(() => expect(gates).toHaveLength(3));
    while (gates.some((g) => !g.settled)) {
      for (const g of gates) g.resolve(ready());
      await new Promise((r) => setTimeout(r, 0));
    }
    await adding;
    expect(most).toBe(3);
    expect(queue.snapshot().entries.map((e) => e.status)).toEqual(["ready", "ready", "ready", "ready", "ready"]);
    expect(queue.snapshot().entries[0]!.requestId).toBe(`desktop-import-${queue.snapshot().entries[0]!.id}`);

    await queue.addFiles([file("2.mp3"), file("2.mp3")]);
    expect(queue.snapshot().entries).toHaveLength(5);
    expect(text(queue.snapshot().statusMessage)).toBe("These files are already in the queue.");
    expect(queue.isBusy).toBe(false);
  });

  it("an add or upload while another run is busy does nothing", async () => {
    const gate = deferred<ImportAnalysis>();
    const s = services({ analyse: () => gate.promise });
    queue = new ImportQueue(s.services);
    const adding = queue.addFiles([file("a.mp3")]);
    await queue.addFiles([file("b.mp3")]);
    await queue.upload();
    expect(queue.snapshot().entries.map((e) => e.file.name)).toEqual(["a.mp3"]);
    gate.resolve(ready());
    await adding;
    expect(s.of("uploadFile")).toHaveLength(0);
  });
});

describe("sending whole files", () => {
  it("sends in queue order; an answer with a transcript is done, registered for playback and reported", async () => {
    const completed = vi.fn();
    const s = services({
      uploadFile: async (f, _d, _r, onJobId) => {
        onJobId(`job-${f.name}`);
        return f.name === "a.mp3" ? { jobId: `job-${f.name}`, transcriptionId: "tr-a" } : { jobId: `job-${f.name}` };
      },
    });
    queue = new ImportQueue(s.services, completed);
    await queue.addFiles([file("a.mp3"), file("b.mp3")]);
    await queue.upload();
    const [a, b] = queue.snapshot().entries;
    expect(s.of("uploadFile").map(([f, d, r]) => [(f as ImportFile).name, d, r])).toEqual([
      ["a.mp3", 60, a!.requestId],
      ["b.mp3", 60, b!.requestId],
    ]);
    expect([a!.status, text(a!.message), b!.status, text(b!.message), b!.jobId]).toEqual([
      "done", "Transcript ready in Library", "queued", "Uploaded · transcribing…", "job-b.mp3",
    ]);
    expect(s.of("registerPlayback")).toEqual([["tr-a", a!.file, 0]]);
    expect(completed).toHaveBeenCalledTimes(1);
    expect(text(queue.snapshot().statusMessage)).toBe(
      "Uploads finished. Queued files continue transcribing; you can add more files or retry failed uploads.",
    );
  });

  it("a failure marks only that entry; an ended job gives the entry a new request id, other failures keep it", async () => {
    const s = services({
      uploadFile: async (f) => {
        if (f.name === "ended.mp3") throw new JobEnded("This transcription failed. Try the file again.");
        if (f.name === "put.mp3") throw "Audio upload failed (500).";
        return { jobId: "job-ok" };
      },
    });
    queue = new ImportQueue(s.services);
    await queue.addFiles([file("ended.mp3"), file("put.mp3"), file("ok.mp3")]);
    const before = queue.snapshot().entries.map((e) => e.requestId);
    await queue.upload();
    const [ended, put, ok] = queue.snapshot().entries;
    expect([ended!.status, text(ended!.message)]).toEqual(["error", "This transcription failed. Try the file again."]);
    expect(ended!.requestId).not.toBe(before[0]);
    expect(ended!.requestId).toMatch(/^desktop-import-\d{8}-uuid$/);
    expect([put!.status, text(put!.message), put!.requestId]).toEqual(["error", "Audio upload failed (500).", before[1]]);
    expect(ok!.status).toBe("queued");
    expect(text(queue.snapshot().statusMessage)).toContain("Uploads finished.");
  });
});

describe("sending compressed files", () => {
  const compressedAnalysis = ready({ duration: 14_400, compress: true, partCount: 2 });

  it("stages, compresses with progress, sends each part under its own id; an ended part alone is sent again", async () => {
    const progress: string[] = [];
    let failPart2 = true;
    const s = services({
      analyse: async () => compressedAnalysis,
      stage: async (_f, onProgress) => {
        onProgress(400);
        progress.push(text(queue!.snapshot().entries[0]!.message)!);
        return "work-1";
      },
      compress: async ({ onProgress }) => {
        onProgress(7_200);
        progress.push(text(queue!.snapshot().entries[0]!.message)!);
        return twoParts;
      },
      uploadPart: async (part) => {
        progress.push(text(queue!.snapshot().entries[0]!.message)!);
        if (part.index === 1 && failPart2) throw new JobEnded("This transcription failed. Try the file again.");
        return part.index === 0 ? { jobId: "job-1", transcriptionId: "tr-1" } : { jobId: "job-2b", transcriptionId: "tr-2" };
      },
    });
    const completed = vi.fn();
    queue = new ImportQueue(s.services, completed);
    await queue.addFiles([file("long.wav", 800)]);
    await queue.upload();
    const entry = queue.snapshot().entries[0]!;
    expect(progress).toEqual(["Preparing the file… 50 %", "Compressing… 50 %", "Uploading part 1 of 2…", "Uploading part 2 of 2…"]);
    expect(s.of("compress")[0]![0]).toMatchObject({ id: "work-1", expectedDurationSeconds: 14_400, partSeconds: 10_797 });
    expect(s.of("uploadPart").map(([p, r, n]) => [(p as ImportPart).index, r, n])).toEqual([
      [0, `${entry.requestId}-part-1`, "long.wav 1/2.ogg"],
      [1, `${entry.requestId}-part-2`, "long.wav 2/2.ogg"],
    ]);
    expect(entry.status).toBe("error");
    expect(entry.parts!.map((p) => p.state)).toEqual(["done", "error"]);
    const suffixed = entry.parts![1]!.requestId;
    expect(suffixed).toMatch(new RegExp(`^${entry.requestId}-part-2-[0-9]{8}$`));
    expect(entry.workId).toBe("work-1"); // the parts are still needed
    expect(s.of("discard")).toEqual([]);

    failPart2 = false;
    await queue.upload();
    const done = queue.snapshot().entries[0]!;
    expect(s.of("stage")).toHaveLength(1);
    expect(s.of("compress")).toHaveLength(1);
    expect(s.of("uploadPart").slice(2).map(([p, r]) => [(p as ImportPart).index, r])).toEqual([[1, suffixed]]);
    expect([done.status, text(done.message), done.workId]).toEqual(["done", "Transcript ready in Library", undefined]);
    expect(s.of("discard")).toEqual([["work-1"]]);
    // the second part plays the user's file from where it starts; each part knows where it ends
    expect(s.of("registerPlayback").map(([t, , o, p]) => [t, o, p])).toEqual([["tr-1", 0, 10_797], ["tr-2", 10_797, 3_603]]);
    expect(completed).toHaveBeenCalledTimes(2);
  });

  it("a failed compression discards the staged copy and shows the program's text; the next run stages again", async () => {
    const failure = "Parlune cannot compress this audio format. Convert it to MP3 or M4A and try again.";
    let attempt = 0;
    const s = services({
      analyse: async () => compressedAnalysis,
      stage: async () => `work-${++attempt}`,
      compress: async () => {
        if (attempt === 1) throw failure;
        return twoParts.slice(0, 1);
      },
    });
    queue = new ImportQueue(s.services);
    await queue.addFiles([file("odd.mov")]);
    await queue.upload();
    const entry = queue.snapshot().entries[0]!;
    expect([entry.status, text(entry.message), entry.workId, entry.parts]).toEqual(["error", failure, undefined, undefined]);
    expect(s.of("discard")).toEqual([["work-1"]]);
    await queue.upload();
    expect(s.of("stage")).toHaveLength(2);
    expect(queue.snapshot().entries[0]!.status).toBe("queued");
    expect(text(queue.snapshot().entries[0]!.message)).toBe("Uploaded · transcribing…");
  });

  it("a part that fails without an ended job keeps its request id and stops the entry's run", async () => {
    let sent = 0;
    const s = services({
      analyse: async () => compressedAnalysis,
      compress: async () => twoParts,
      uploadPart: async () => {
        if (++sent === 1) throw "Meeting upload was interrupted after 0.0 MB.";
        return { jobId: "x" };
      },
    });
    queue = new ImportQueue(s.services);
    await queue.addFiles([file("a.mp3"), file("b.mp3")]);
    await queue.upload();
    const [a, b] = queue.snapshot().entries;
    expect(a!.parts!.map((p) => [p.state, p.requestId])).toEqual([
      ["pending", `${a!.requestId}-part-1`],
      ["pending", `${a!.requestId}-part-2`],
    ]);
    expect(a!.status).toBe("error");
    // the next entry is still sent
    expect(b!.status).toBe("queued");
    expect(s.of("uploadPart").map(([p]) => (p as ImportPart).path)).toEqual([twoParts[0]!.path, twoParts[0]!.path, twoParts[1]!.path]);
  });

  it("removing an entry discards its staged copy; queued entries and busy cards refuse removal", async () => {
    const s = services({
      analyse: async (f) => (f.name === "big.mp3" ? compressedAnalysis : ready()),
      compress: async () => twoParts,
      uploadPart: async (part) => {
        if (part.index === 1) throw "Upload failed.";
        return { jobId: "q" };
      },
    });
    queue = new ImportQueue(s.services);
    await queue.addFiles([file("big.mp3"), file("small.mp3")]);
    await queue.upload();
    const [big, small] = queue.snapshot().entries;
    expect([big!.status, small!.status]).toEqual(["error", "queued"]);
    queue.remove(small!.id);
    queue.remove(big!.id);
    expect(queue.snapshot().entries.map((e) => e.file.name)).toEqual(["small.mp3"]);
    expect(s.of("discard")).toEqual([["work-1"]]);
  });
});

describe("the poll", () => {
  it("follows parts: a completed part is done, a failed one gets a suffixed id and its text once nothing else runs", async () => {
    const checks = new Map<string, JobCheck>([
      ["job-1", { state: "completed", transcriptionId: "tr-1" }],
      ["job-2", { state: "waiting" }],
    ]);
    const s = services({
      analyse: async () => ready({ duration: 14_400, compress: true }),
      compress: async () => twoParts,
      checkJob: async (jobId) => checks.get(jobId)!,
    });
    const completed = vi.fn();
    queue = new ImportQueue(s.services, completed);
    await queue.addFiles([file("long.mp3")]);
    await queue.upload();
    await queue.poll();
    let entry = queue.snapshot().entries[0]!;
    expect([entry.status, entry.parts!.map((p) => p.state)]).toEqual(["queued", ["done", "queued"]]);
    expect(s.of("registerPlayback").map(([t, , o, p]) => [t, o, p])).toEqual([["tr-1", 0, 10_797]]);

    checks.set("job-2", { state: "failed", error: "" });
    await queue.poll();
    entry = queue.snapshot().entries[0]!;
    expect([entry.status, text(entry.message)]).toEqual(["error", "Transcription failed. Retry this file."]);
    expect(entry.parts![1]).toMatchObject({ state: "error", jobId: undefined });
    expect(entry.parts![1]!.requestId).toMatch(new RegExp(`^${entry.requestId}-part-2-\\d{8}$`));
    expect(s.of("checkJob").map(([j]) => j)).toEqual(["job-1", "job-2", "job-2"]);
    expect(completed).toHaveBeenCalledTimes(1);

    // the retry sends only part 2, and a completed part 2 finishes the entry and discards the copy
    s.services.uploadPart = async () => ({ jobId: "job-2c", transcriptionId: "tr-2" });
    await queue.upload();
    expect(queue.snapshot().entries[0]!.status).toBe("done");
    expect(s.of("discard")).toEqual([["work-1"]]);
  });

  it("follows whole files: a failed job rotates the request id and keeps the job's text", async () => {
    const s = services({ checkJob: async () => ({ state: "failed", error: "audio_too_short" }) });
    queue = new ImportQueue(s.services);
    await queue.addFiles([file("a.mp3")]);
    await queue.upload();
    const first = queue.snapshot().entries[0]!.requestId;
    await queue.poll();
    const entry = queue.snapshot().entries[0]!;
    expect([entry.status, entry.message, entry.jobId]).toEqual(["error", "audio_too_short", undefined]);
    expect(entry.requestId).not.toBe(first);
    expect(entry.requestId).toMatch(/^desktop-import-/);
  });

  it("the finished run's sentence stays while a file transcribes and gives way to the summary once none does", async () => {
    const FINISHED = "Uploads finished. Queued files continue transcribing; you can add more files or retry failed uploads.";
    const jobs = new Map<string, JobCheck>([["job-a.mp3", { state: "waiting" }], ["job-b.mp3", { state: "waiting" }]]);
    const s = services({
      uploadFile: async (f) => ({ jobId: `job-${f.name}` }),
      checkJob: async (jobId) => jobs.get(jobId)!,
    });
    queue = new ImportQueue(s.services);
    await queue.addFiles([file("a.mp3"), file("b.mp3")]);
    await queue.upload();
    expect(text(queue.snapshot().statusMessage)).toBe(FINISHED);
    jobs.set("job-a.mp3", { state: "completed", transcriptionId: "tr-a" });
    await queue.poll();
    expect(text(queue.snapshot().statusMessage)).toBe(FINISHED);
    jobs.set("job-b.mp3", { state: "failed", error: "audio_too_short" });
    await queue.poll();
    expect(queue.snapshot().entries.map((e) => e.status)).toEqual(["done", "error"]);
    expect(queue.snapshot().statusMessage).toBeNull();

    // a run whose files are all done when it ends never claims that some still transcribe
    queue.dispose();
    queue = new ImportQueue(services({ uploadFile: async () => ({ jobId: "job-c", transcriptionId: "tr-c" }) }).services);
    await queue.addFiles([file("c.mp3")]);
    await queue.upload();
    expect(queue.snapshot().statusMessage).toBeNull();
  });

  it("runs every 8 s from the start, skips a round while the last one runs, and drops answers after the card is gone", async () => {
    vi.useFakeTimers();
    const pending: Deferred<JobCheck>[] = [];
    const s = services({
      checkJob: () => {
        const d = deferred<JobCheck>();
        pending.push(d);
        return d.promise;
      },
    });
    queue = new ImportQueue(s.services);
    await queue.addFiles([file("a.mp3")]);
    await queue.upload();
    queue.start();
    await vi.advanceTimersByTimeAsync(7_999);
    expect(pending).toHaveLength(0);
    await vi.advanceTimersByTimeAsync(1);
    expect(pending).toHaveLength(1);
    await vi.advanceTimersByTimeAsync(16_000); // the first round still runs
    expect(pending).toHaveLength(1);
    queue.dispose();
    pending[0]!.resolve({ state: "completed", transcriptionId: "late" });
    await vi.advanceTimersByTimeAsync(8_000);
    expect(queue.snapshot().entries[0]!.status).toBe("queued");
    expect(s.of("registerPlayback")).toEqual([]);
  });

  it("a job completed by the poll while a run sends another file stays done (updates merge by id)", async () => {
    const slow = deferred<{ jobId: string; transcriptionId?: string }>();
    const s = services({
      uploadFile: (f) => (f.name === "second.mp3" ? slow.promise : Promise.resolve({ jobId: `job-${f.name}` })),
      checkJob: async () => ({ state: "completed", transcriptionId: "tr-first" }),
    });
    queue = new ImportQueue(s.services);
    await queue.addFiles([file("first.mp3")]);
    await queue.upload();
    await queue.addFiles([file("second.mp3")]);
    const run = queue.upload();
    await vi.waitFor(() => expect(s.of("uploadFile")).toHaveLength(2));
    await queue.poll();
    expect(queue.snapshot().entries.map((e) => e.status)).toEqual(["done", "uploading"]);
    slow.resolve({ jobId: "job-second" });
    await run;
    expect(queue.snapshot().entries.map((e) => [e.status, e.jobId])).toEqual([["done", "job-first.mp3"], ["queued", "job-second"]]);
  });
});
