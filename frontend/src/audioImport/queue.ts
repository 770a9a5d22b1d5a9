// The import queue of the main window: entries added by picker or drop, analysed by up to three
// workers, sent one after another (whole, or staged and compressed by the program into parts that
// are each their own job), followed by a poll until their transcripts are ready. One add or upload
// run at a time; every update merges into the current entry by id, so the poll and a run never undo
// each other's fields. Nothing of the queue is stored.
import type { CompressedPart } from "../platform/bridge";
import { JOB_POLL_INTERVAL_MS, type ImportUploadResult, type JobCheck } from "../transcription/jobs";
import {
  IMPORT_PART_SECONDS,
  progressPercent,
  type ImportAnalysis,
  type ImportFile,
  type ImportMessage,
} from "./analysis";
import { errorText } from "../errors/errorText";

export type ImportStatus = "reading" | "ready" | "preparing" | "uploading" | "queued" | "done" | "error" | "invalid";
export type ImportPartState = "pending" | "queued" | "done" | "error";

export interface ImportPart {
  index: number;
  count: number;
  path: string;
  bytes: number;
  durationSeconds: number;
  requestId: string;
  state: ImportPartState;
  jobId?: string;
  /** The text of the part's failed job, shown when no other part is still transcribing. */
  error?: string;
}

export interface ImportQueueEntry {
  id: string;
  requestId: string;
  file: ImportFile;
  duration: number;
  status: ImportStatus;
  message: ImportMessage;
  compress: boolean;
  partCount?: number;
  estimatedBytes?: number;
  workId?: string;
  parts?: ImportPart[];
  jobId?: string;
}

export type { ImportUploadResult, JobCheck };

/** What the queue needs from the program, the job protocol and the playback store. */
export interface ImportQueueServices {
  analyse(file: ImportFile): Promise<ImportAnalysis>;
  stage(file: ImportFile, onProgress: (bytesCopied: number) => void): Promise<string>;
  compress(request: {
    id: string;
    expectedDurationSeconds: number;
    partSeconds: number;
    onProgress: (seconds: number) => void;
  }): Promise<CompressedPart[]>;
  discard(workId: string): Promise<void>;
  uploadFile(file: ImportFile, durationSeconds: number, requestId: string, onJobId: (jobId: string) => void): Promise<ImportUploadResult>;
  uploadPart(part: ImportPart, requestId: string, name: string): Promise<ImportUploadResult>;
  checkJob(jobId: string): Promise<JobCheck>;
  /** Whether a failure says that the request id's job has ended (a new request id is needed). */
  isJobEnded(failure: unknown): boolean;
  /** `partSeconds`: the length of the part the transcript was made of, when the file was split. */
  registerPlayback(transcriptionId: string, file: ImportFile, offsetSeconds: number, partSeconds?: number): void;
  partName(fileName: string, index: number, count: number): string;
  uuid(): string;
}

export const ANALYSIS_WORKERS = 3;
export const POLL_INTERVAL_MS = JOB_POLL_INTERVAL_MS;
export const FAILED_JOB_TEXT = "Transcription failed. Retry this file.";

/** The key that tells the same file apart from another: name, size and modification time. */
export function importFileKey(file: Pick<ImportFile, "name" | "size" | "lastModified">): string {
  return `${file.name}:${file.size}:${file.lastModified}`;
}

/** The files of a batch that are new to the queue (repeats within the batch count once). */
export function newImportFiles<F extends ImportFile>(queue: readonly ImportQueueEntry[], files: readonly F[]): F[] {
  const seen = new Set(queue.map((entry) => importFileKey(entry.file)));
  const fresh: F[] = [];
  for (const file of files) {
    const key = importFileKey(file);
    if (seen.has(key)) continue;
    seen.add(key);
    fresh.push(file);
  }
  return fresh;
}

/** The queue with `patch` merged into the entry of that id (unchanged when the entry is gone). */
export function mergeEntry(
  queue: readonly ImportQueueEntry[],
  id: string,
  patch: Partial<ImportQueueEntry> | ((entry: ImportQueueEntry) => Partial<ImportQueueEntry>),
): ImportQueueEntry[] {
  return queue.map((entry) => (entry.id === id ? { ...entry, ...(typeof patch === "function" ? patch(entry) : patch) } : entry));
}

/** The parts with `patch` merged into the part of that index. */
export function mergePart(parts: readonly ImportPart[], index: number, patch: Partial<ImportPart>): ImportPart[] {
  return parts.map((part) => (part.index === index ? { ...part, ...patch } : part));
}

/** Entries an upload run takes, in queue order. */
export function entriesToSend(queue: readonly ImportQueueEntry[]): ImportQueueEntry[] {
  return queue.filter((entry) => entry.status === "ready" || entry.status === "error");
}

/** Parts a run (still) has to send: queued and done parts are never sent again. */
export function partsToSend(parts: readonly ImportPart[]): ImportPart[] {
  return parts.filter((part) => part.state !== "queued" && part.state !== "done");
}

/** Seconds of the user's file before this part starts. */
export function partOffset(parts: readonly ImportPart[], index: number): number {
  return parts.filter((part) => part.index < index).reduce((sum, part) => sum + part.durationSeconds, 0);
}

export function suffixedPartRequestId(entryRequestId: string, index: number, uuid: string): string {
  return `${entryRequestId}-part-${index + 1}-${uuid.slice(0, 8)}`;
}

export interface QueueCounts {
  ready: number;
  retry: number;
  queued: number;
  completed: number;
}

export function queueCounts(queue: readonly ImportQueueEntry[]): QueueCounts {
  const count = (status: ImportStatus) => queue.filter((entry) => entry.status === status).length;
  return { ready: count("ready"), retry: count("error"), queued: count("queued"), completed: count("done") };
}

const noop = (): void => {};

export const QUEUE_MESSAGES = {
  checking: ((b) => b.t.audioImport.checking) as ImportMessage,
  uploadingSecurely: ((b) => b.t.audioImport.uploadingSecurely) as ImportMessage,
  transcriptReady: ((b) => b.t.audioImport.transcriptReady) as ImportMessage,
  uploadedTranscribing: ((b) => b.t.audioImport.uploadedTranscribing) as ImportMessage,
  alreadyQueued: ((b) => b.t.audioImport.alreadyQueued) as ImportMessage,
  uploadingInOrder: ((b) => b.t.audioImport.uploadingInOrder) as ImportMessage,
  finished: ((b) => b.t.audioImport.finished) as ImportMessage,
  copying: (percent: number): ImportMessage => (b) => b.f(b.t.audioImport.copying, { percent }),
  compressing: (percent: number): ImportMessage => (b) => b.f(b.t.audioImport.compressing, { percent }),
  uploadingPart: (index: number, count: number): ImportMessage => (b) =>
    b.f(b.t.audioImport.uploadingPart, { index, count }),
};

export interface ImportQueueSnapshot {
  entries: readonly ImportQueueEntry[];
  busy: boolean;
  statusMessage: ImportMessage | null;
}

/** The queue of one card; `subscribe` gets every change. */
export class ImportQueue {
  private entries: ImportQueueEntry[] = [];
  private busy = false;
  private statusMessage: ImportMessage | null = null;
  private listeners = new Set<() => void>();
  private pollTimer: ReturnType<typeof setInterval> | undefined;
  private polling = false;
  private disposed = false;
  private snapshotCache: ImportQueueSnapshot | undefined;

  constructor(
    private readonly services: ImportQueueServices,
    private readonly onCompleted: () => void = noop,
  ) {}

  snapshot(): ImportQueueSnapshot {
    this.snapshotCache ??= { entries: this.entries, busy: this.busy, statusMessage: this.statusMessage };
    return this.snapshotCache;
  }

  entry(id: string): ImportQueueEntry | undefined {
    return this.entries.find((entry) => entry.id === id);
  }

  subscribe(listener: () => void): () => void {
    this.listeners.add(listener);
    return () => this.listeners.delete(listener);
  }

  get isBusy(): boolean {
    return this.busy;
  }

  private changed(): void {
    // "Queued files continue transcribing" holds only while one does; then the summary speaks
    if (this.statusMessage === QUEUE_MESSAGES.finished && !this.busy && !this.entries.some((entry) => entry.status === "queued")) {
      this.statusMessage = null;
    }
    this.snapshotCache = undefined;
    for (const listener of [...this.listeners]) listener();
  }

  private setBusy(busy: boolean, statusMessage?: ImportMessage | null): void {
    this.busy = busy;
    if (statusMessage !== undefined) this.statusMessage = statusMessage;
    this.changed();
  }

  private update(id: string, patch: Partial<ImportQueueEntry> | ((entry: ImportQueueEntry) => Partial<ImportQueueEntry>)): void {
    if (this.disposed) return;
    this.entries = mergeEntry(this.entries, id, patch);
    this.changed();
  }

  private updatePart(id: string, index: number, patch: Partial<ImportPart>): void {
    this.update(id, (entry) => ({ parts: mergePart(entry.parts ?? [], index, patch) }));
  }

  /** Starts the 8 s poll of queued jobs. */
  start(): void {
    if (this.pollTimer !== undefined || this.disposed) return;
    this.pollTimer = setInterval(() => void this.poll(), POLL_INTERVAL_MS);
  }

  /** The card went away: the poll stops and answers that still arrive are dropped. */
  dispose(): void {
    this.disposed = true;
    if (this.pollTimer !== undefined) clearInterval(this.pollTimer);
    this.pollTimer = undefined;
    this.listeners.clear();
  }

  async addFiles(files: readonly ImportFile[]): Promise<void> {
    if (files.length === 0 || this.busy) return;
    this.setBusy(true, null);
    try {
      const fresh = newImportFiles(this.entries, files);
      if (fresh.length === 0) {
        this.statusMessage = QUEUE_MESSAGES.alreadyQueued;
        return;
      }
      const added: ImportQueueEntry[] = fresh.map((file) => {
        const id = this.services.uuid();
        return {
          id,
          requestId: `desktop-import-${id}`,
          file,
          duration: 0,
          status: "reading",
          message: QUEUE_MESSAGES.checking,
          compress: false,
        };
      });
      this.entries = [...this.entries, ...added];
      this.changed();
      let next = 0;
      const worker = async () => {
        while (next < added.length) {
          const entry = added[next++]!;
          const analysis = await this.services.analyse(entry.file);
          this.update(entry.id, analysis);
        }
      };
      await Promise.all(Array.from({ length: Math.min(ANALYSIS_WORKERS, added.length) }, worker));
    } finally {
      this.setBusy(false);
    }
  }

  /** Removes one entry (not while busy, not while its job is transcribing) and its staged copy. */
  remove(id: string): void {
    const entry = this.entry(id);
    if (!entry || this.busy || entry.status === "queued") return;
    this.entries = this.entries.filter((item) => item.id !== id);
    this.changed();
    if (entry.workId) void this.services.discard(entry.workId).catch(noop);
  }

  clearCompleted(): void {
    if (this.busy) return;
    this.entries = this.entries.filter((entry) => entry.status !== "done");
    this.changed();
  }

  /** Sends every ready or failed entry, one after the other. */
  async upload(): Promise<void> {
    if (this.busy) return;
    const batch = entriesToSend(this.entries);
    this.setBusy(true, QUEUE_MESSAGES.uploadingInOrder);
    try {
      for (const { id } of batch) {
        if (this.disposed) return;
        const entry = this.entry(id);
        if (!entry) continue;
        if (entry.compress) await this.sendCompressedEntry(id);
        else await this.sendWholeEntry(id);
      }
    } finally {
      this.setBusy(false, QUEUE_MESSAGES.finished);
    }
  }

  private async sendWholeEntry(id: string): Promise<void> {
    const entry = this.entry(id)!;
    this.update(id, { status: "uploading", message: QUEUE_MESSAGES.uploadingSecurely });
    try {
      const result = await this.services.uploadFile(entry.file, entry.duration, entry.requestId, (jobId) => this.update(id, { jobId }));
      if (this.disposed) return;
      if (result.transcriptionId) {
        this.update(id, { jobId: result.jobId, status: "done", message: QUEUE_MESSAGES.transcriptReady });
        this.services.registerPlayback(result.transcriptionId, entry.file, 0);
        this.onCompleted();
      } else {
        this.update(id, { jobId: result.jobId, status: "queued", message: QUEUE_MESSAGES.uploadedTranscribing });
      }
    } catch (failure) {
      // An ended job is never uploaded into again: the next run asks under a new request id.
      const rotate = this.services.isJobEnded(failure)
        ? { requestId: `desktop-import-${this.services.uuid()}`, jobId: undefined }
        : {};
      this.update(id, { ...rotate, status: "error", message: errorText(failure, String(failure)) });
    }
  }

  private async sendCompressedEntry(id: string): Promise<void> {
    const doneBefore = (this.entry(id)?.parts ?? []).filter((part) => part.state === "done").length;
    try {
      await this.sendCompressedImport(id);
      const parts = this.entry(id)?.parts ?? [];
      const allDone = parts.length > 0 && parts.every((part) => part.state === "done");
      if (allDone) {
        this.update(id, { status: "done", message: QUEUE_MESSAGES.transcriptReady });
        this.discardStaged(id);
      } else {
        this.update(id, { status: "queued", message: QUEUE_MESSAGES.uploadedTranscribing });
      }
    } catch (failure) {
      this.update(id, { status: "error", message: errorText(failure, String(failure)) });
    }
    // a part's transcript that came back now is in the library, even when a later part failed
    const doneAfter = (this.entry(id)?.parts ?? []).filter((part) => part.state === "done").length;
    if (!this.disposed && doneAfter > doneBefore) this.onCompleted();
  }

  private discardStaged(id: string): void {
    const workId = this.entry(id)?.workId;
    if (!workId) return;
    this.update(id, { workId: undefined });
    void this.services.discard(workId).catch(noop);
  }

  private async sendCompressedImport(id: string): Promise<void> {
    const entry = this.entry(id)!;
    const { file, duration } = entry;
    if (!entry.parts || entry.parts.length === 0) {
      this.update(id, { status: "preparing", message: QUEUE_MESSAGES.copying(0) });
      const workId = await this.services.stage(file, (copied) =>
        this.update(id, { message: QUEUE_MESSAGES.copying(progressPercent(copied, file.size)) }),
      );
      this.update(id, { workId, message: QUEUE_MESSAGES.compressing(0) });
      let answered: CompressedPart[];
      try {
        answered = await this.services.compress({
          id: workId,
          expectedDurationSeconds: duration,
          partSeconds: IMPORT_PART_SECONDS,
          onProgress: (seconds) => this.update(id, { message: QUEUE_MESSAGES.compressing(progressPercent(seconds, duration)) }),
        });
      } catch (failure) {
        await this.services.discard(workId).catch(noop);
        this.update(id, { workId: undefined });
        throw failure;
      }
      const requestId = this.entry(id)?.requestId ?? entry.requestId;
      const parts: ImportPart[] = answered.map((part, index) => ({
        index,
        count: answered.length,
        path: part.path,
        bytes: part.bytes,
        durationSeconds: part.durationSeconds,
        requestId: `${requestId}-part-${index + 1}`,
        state: "pending",
      }));
      this.update(id, { parts });
    }
    for (const { index } of partsToSend(this.entry(id)?.parts ?? [])) {
      if (this.disposed) return;
      const current = this.entry(id);
      const part = current?.parts?.find((item) => item.index === index);
      if (!current || !part || part.state === "queued" || part.state === "done") continue;
      this.update(id, {
        status: "uploading",
        message: part.count > 1 ? QUEUE_MESSAGES.uploadingPart(index + 1, part.count) : QUEUE_MESSAGES.uploadingSecurely,
      });
      let result: ImportUploadResult;
      try {
        result = await this.services.uploadPart(part, part.requestId, this.services.partName(file.name, index, part.count));
      } catch (failure) {
        if (this.services.isJobEnded(failure)) {
          this.updatePart(id, index, {
            requestId: suffixedPartRequestId(current.requestId, index, this.services.uuid()),
            jobId: undefined,
            state: "error",
          });
        }
        throw failure;
      }
      this.updatePart(id, index, { jobId: result.jobId, state: result.transcriptionId ? "done" : "queued", error: undefined });
      if (result.transcriptionId) {
        this.registerPart(id, index, result.transcriptionId, file);
      }
    }
  }

  private registerPart(id: string, index: number, transcriptionId: string, file: ImportFile): void {
    const parts = this.entry(id)?.parts ?? [];
    const part = parts.find((item) => item.index === index);
    this.services.registerPlayback(transcriptionId, file, partOffset(parts, index), part?.durationSeconds);
  }

  /** One round of job checks; a round that finds the previous one running does nothing. */
  async poll(): Promise<void> {
    if (this.polling || this.disposed) return;
    this.polling = true;
    try {
      for (const entry of this.entries.filter((item) => item.status === "queued")) {
        if (this.disposed) return;
        if (entry.parts && entry.parts.length > 0) await this.pollParts(entry.id);
        else if (entry.jobId) await this.pollWhole(entry.id, entry.jobId);
      }
    } finally {
      this.polling = false;
    }
  }

  private async pollWhole(id: string, jobId: string): Promise<void> {
    let check: JobCheck;
    try {
      check = await this.services.checkJob(jobId);
    } catch {
      return;
    }
    const entry = this.entry(id);
    if (this.disposed || !entry || entry.status !== "queued") return;
    if (check.state === "completed") {
      this.update(id, { status: "done", message: QUEUE_MESSAGES.transcriptReady });
      this.services.registerPlayback(check.transcriptionId, entry.file, 0);
      this.onCompleted();
    } else if (check.state === "failed") {
      this.update(id, {
        status: "error",
        jobId: undefined,
        requestId: `desktop-import-${this.services.uuid()}`,
        message: check.error || FAILED_JOB_TEXT,
      });
    }
  }

  private async pollParts(id: string): Promise<void> {
    const waiting = (this.entry(id)?.parts ?? []).filter((part) => part.state === "queued" && part.jobId);
    for (const { index, jobId } of waiting) {
      let check: JobCheck;
      try {
        check = await this.services.checkJob(jobId!);
      } catch {
        continue;
      }
      const entry = this.entry(id);
      if (this.disposed || !entry) return;
      if (check.state === "completed") {
        this.updatePart(id, index, { state: "done" });
        this.registerPart(id, index, check.transcriptionId, entry.file);
        this.onCompleted();
      } else if (check.state === "failed") {
        this.updatePart(id, index, {
          state: "error",
          jobId: undefined,
          requestId: suffixedPartRequestId(entry.requestId, index, this.services.uuid()),
          error: check.error || FAILED_JOB_TEXT,
        });
      }
    }
    const entry = this.entry(id);
    if (!entry || entry.status !== "queued") return;
    const parts = entry.parts ?? [];
    if (parts.length > 0 && parts.every((part) => part.state === "done")) {
      this.update(id, { status: "done", message: QUEUE_MESSAGES.transcriptReady });
      this.discardStaged(id);
    } else if (!parts.some((part) => part.state === "queued")) {
      const failed = parts.find((part) => part.state === "error");
      if (failed) this.update(id, { status: "error", message: failed.error || FAILED_JOB_TEXT });
    }
  }
}
