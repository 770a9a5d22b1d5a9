// The job protocol of every recording transcribed after the fact (meetings, imported files and
// their parts, dictation backups): the server function "prepare-transcription" creates or finds the
// job of a caller-chosen request id and answers where the audio goes; the audio is uploaded by the
// program or by this page; a completion call starts the transcription; the job row is polled until
// it completed or failed. Request ids are idempotency keys, and a job that ended is never resumed.
import type { BackendClient } from "../backend/client";
import { backendClient } from "../backend/client";
import { buildSettings } from "../config/settings";
import { currentTexts, formatText } from "../i18n/locale";
import { uploadMeetingAudio, type CompressedPart } from "../platform/bridge";
import { errorText } from "../errors/errorText";

export const JOB_POLL_INTERVAL_MS = 8_000;
export const NETWORK_RETRY_DELAY_MS = 1_500;
/** A small JSON call (prepare, completion, a job read) that has not answered by then is a network failure. */
export const JSON_CALL_TIMEOUT_MS = 30_000;
/** An upload from the page that made no progress for this long is a network failure. */
export const UPLOAD_STALL_TIMEOUT_MS = 120_000;
export const MAX_IMPORT_FILE_BYTES = 52_428_800;
export const SIGNED_UPLOAD_PATH = "/storage/v1/object/upload/sign/";
export const COMPLETION_PATH = "/functions/v1/submit-transcription";
export const JOB_TOKEN_HEADER = "x-parlune-job-token";

export const ENDED_STATUSES: ReadonlySet<string> = new Set(["failed", "cancelled", "canceled"]);
const RUNNING_STATUSES: ReadonlySet<string> = new Set(["submitted", "processing"]);

export type TranscriptionSource = "recording" | "import";

/** The body of "prepare-transcription"; the keys are sent in this order. */
export interface PrepareTranscriptionRequest {
  requestId: string;
  language: "auto";
  smartNotesLanguage: "auto";
  desktopOnly: boolean;
  durationSeconds: number;
  source: TranscriptionSource;
  mimeType: string;
  originalFilename: string;
  recordingStartedAt?: string;
  recordingEndedAt?: string;
  recordingTimeSource?: string;
  sourceActivity?: { version: 1; windowMs: 500; bins: string };
}

export interface PrepareTranscriptionAnswer {
  jobId?: string;
  status?: string;
  uploadUrl?: string;
  completionUrl?: string;
  completionToken?: string;
  uploadToken?: string;
  storagePath?: string;
  transcriptionId?: string;
}

export type JobCheck = { state: "waiting" } | { state: "failed"; error: string } | { state: "completed"; transcriptionId: string };

/** A failure of a meeting upload, with the user's text and a code. */
export class MeetingUploadError extends Error {
  constructor(
    message: string,
    readonly code?: string,
  ) {
    super(message);
    this.name = "MeetingUploadError";
  }
}

/** The job of this request id ended; the next attempt needs a new request id. */
export class JobEndedError extends Error {
  readonly code = "job_ended";
  constructor(message: string = currentTexts.errors.importFailed) {
    super(message);
    this.name = "JobEndedError";
  }
}

/** A failed server-function call: the client's message, the HTTP status and the body's `error` code when an answer came. */
export class FunctionCallError extends Error {
  constructor(
    message: string,
    readonly status: number | null,
    readonly code: string | undefined,
    readonly network: boolean,
  ) {
    super(message);
    this.name = network ? "FunctionsFetchError" : "FunctionsHttpError";
  }
}

/** A request of the page that got no answer, or stalled. */
export class NetworkFailure extends Error {
  constructor(message: string = currentTexts.runtimeErrors.offline) {
    super(message);
    this.name = "NetworkError";
  }
}

let client: () => BackendClient = () => backendClient();
let backendUrl: () => string = () => buildSettings().backendUrl;
let pause = (ms: number) => new Promise<void>((resolve) => setTimeout(resolve, ms));
let uploadStallMs = UPLOAD_STALL_TIMEOUT_MS;

/** Tests give the protocol their own backend, pause and stall time. */
export function setJobProtocolDependencies(deps: {
  client?: () => BackendClient;
  backendUrl?: () => string;
  pause?: (ms: number) => Promise<void>;
  uploadStallMs?: number;
}): void {
  if (deps.client) client = deps.client;
  if (deps.backendUrl) backendUrl = deps.backendUrl;
  if (deps.pause) pause = deps.pause;
  if (deps.uploadStallMs !== undefined) uploadStallMs = deps.uploadStallMs;
}

export function jobBackend(): BackendClient {
  return client();
}

/** A network failure: the client's fetch failure, or a message that says the request never got through. */
export function isNetworkFailure(error: unknown): boolean {
  if (error instanceof FunctionCallError) return error.network;
  if (error instanceof NetworkFailure) return true;
  const name = typeof error === "object" && error !== null ? (error as { name?: unknown }).name : undefined;
  if (name === "FunctionsFetchError") return true;
  const text = errorText(error).toLowerCase();
  return /failed to send a request|failed to fetch|load failed|network ?error/.test(text);
}

/** A signal that aborts after `ms`; `clear` once the call answered. */
export function timeoutSignal(ms: number): { signal: AbortSignal; clear(): void } {
  const controller = new AbortController();
  const timer = setTimeout(() => controller.abort(), ms);
  return { signal: controller.signal, clear: () => clearTimeout(timer) };
}

async function bodyCode(response: unknown): Promise<string | undefined> {
  if (typeof response !== "object" || response === null || typeof (response as Response).text !== "function") return undefined;
  try {
    const body = JSON.parse(await (response as Response).text()) as { error?: unknown };
    return typeof body?.error === "string" ? body.error : undefined;
  } catch {
    return undefined;
  }
}

/** Calls a server function with the signed-in user's credentials, bounded in time. */
export async function callFunction<T>(name: string, body: object): Promise<T> {
  const timer = timeoutSignal(JSON_CALL_TIMEOUT_MS);
  let answer: { data: unknown; error: unknown };
  try {
    answer = await jobBackend().functions.invoke(name, { method: "POST", body: body as Record<string, unknown>, signal: timer.signal });
  } catch (error) {
    throw new FunctionCallError(errorText(error), null, undefined, true);
  } finally {
    timer.clear();
  }
  if (answer.error) {
    const error = answer.error as { name?: unknown; context?: unknown };
    const response = error.context as { status?: unknown } | undefined;
    const status = error.name === "FunctionsHttpError" && typeof response?.status === "number" ? response.status : null;
    const network = error.name === "FunctionsFetchError" || (status === null && isNetworkFailure(error));
    throw new FunctionCallError(errorText(error), status, status === null ? undefined : await bodyCode(response), network);
  }
  return answer.data as T;
}

/** Calls a server function; a network failure is tried once more after 1.5 s, and that answer stands. */
export async function invokeWithNetworkRetry<T>(name: string, body: object): Promise<T> {
  try {
    return await callFunction<T>(name, body);
  } catch (error) {
    if (!isNetworkFailure(error)) throw error;
  }
  await pause(NETWORK_RETRY_DELAY_MS);
  return callFunction<T>(name, body);
}

/** The request body with its keys in the fixed order; the meeting-only keys only when present. */
export function prepareRequest(fields: Omit<PrepareTranscriptionRequest, "language" | "smartNotesLanguage">): PrepareTranscriptionRequest {
  const duration = Number.isFinite(fields.durationSeconds) ? fields.durationSeconds : 0;
  const request: PrepareTranscriptionRequest = {
    requestId: fields.requestId,
    language: "auto",
    smartNotesLanguage: "auto",
    desktopOnly: fields.desktopOnly,
    durationSeconds: Math.max(0.1, duration),
    source: fields.source,
    mimeType: fields.mimeType,
    originalFilename: fields.originalFilename,
  };
  if (fields.recordingStartedAt !== undefined) request.recordingStartedAt = fields.recordingStartedAt;
  if (fields.recordingEndedAt !== undefined) request.recordingEndedAt = fields.recordingEndedAt;
  if (fields.recordingTimeSource !== undefined) request.recordingTimeSource = fields.recordingTimeSource;
  if (fields.sourceActivity !== undefined) request.sourceActivity = fields.sourceActivity;
  return request;
}

// ---- request ids -------------------------------------------------------------------------------

export function meetingRequestId(entry: { id: string; attempt?: number }): string {
  return `desktop-meeting-${entry.id}-${entry.attempt ?? 0}`;
}

export function newImportRequestId(): string {
  return `desktop-import-${crypto.randomUUID()}`;
}

/** The request id of part n (from 1) of an imported file; `renewed` after that part's job ended or failed. */
export function importPartRequestId(fileRequestId: string, part: number, renewed = false): string {
  const base = `${fileRequestId}-part-${part}`;
  return renewed ? `${base}-${crypto.randomUUID().slice(0, 8)}` : base;
}

export function recoveryRequestId(backupId: string, attempt: number): string {
  return `desktop-recovery-${backupId}-${attempt}`;
}

const dashed = (time: string) => time.replace(/[:.]/g, "-");

/** "Parlune Desktop meeting started {ISO start}.{ext}", or with the creation time when the start is unknown. */
export function meetingFileName(entry: { recordingStartedAt?: string; createdAt: string }, extension: string): string {
  const start = entry.recordingStartedAt === undefined ? NaN : Date.parse(entry.recordingStartedAt);
  const time = Number.isFinite(start) ? `started ${dashed(new Date(start).toISOString())}` : dashed(entry.createdAt);
  return `Parlune Desktop meeting ${time}.${extension}`;
}

export function recoveryFileName(createdAt: string): string {
  return `Parlune recovery ${dashed(createdAt)}.webm`;
}

// ---- addresses ---------------------------------------------------------------------------------

function isLoopback(host: string): boolean {
  return host === "127.0.0.1" || host === "localhost" || host === "[::1]";
}

/**
 * Refuses upload and completion addresses that are not the configured backend's signed-upload path
 * and completion function over https, before the page sends a file or the job token there. A test
 * build whose backend is plain http on this computer is held to that same origin.
 */
export function checkUploadAddresses(uploadUrl: string, completionUrl: string, configured: string = backendUrl()): void {
  let backend: URL;
  try {
    backend = new URL(configured);
  } catch {
    throw new Error("Parlune refused an untrusted upload URL.");
  }
  const allowedScheme = (url: URL) => url.protocol === "https:" || (url.protocol === "http:" && backend.protocol === "http:" && isLoopback(backend.hostname));
  const check = (text: string, word: string, pathOk: (path: string) => boolean) => {
    let url: URL;
    try {
      url = new URL(text);
    } catch {
      throw new Error(`Invalid ${word} URL.`);
    }
    // The address as sent, up to its query (the parsed path has its dot segments resolved already):
    // a dot segment, an encoded ".", "/" or "\\", or a "\\", could make a server read another path;
    // the query and the fragment do not change the path.
    const afterScheme = text.slice(text.indexOf("//") + 2);
    const raw = afterScheme.slice(0, afterScheme.search(/[?#]|$/));
    const ambiguous = /%2e|%2f|%5c|\\/i.test(raw) || raw.split("/").some((part) => part === ".." || part === ".");
    if (!allowedScheme(url) || url.origin !== backend.origin || url.username !== "" || url.password !== "" || !pathOk(url.pathname) || ambiguous) {
      throw new Error(`Parlune refused an untrusted ${word} URL.`);
    }
  };
  check(uploadUrl, "upload", (path) => path.startsWith(SIGNED_UPLOAD_PATH) && path.length > SIGNED_UPLOAD_PATH.length);
  check(completionUrl, "completion", (path) => path === COMPLETION_PATH);
}

// ---- direct upload from the page ---------------------------------------------------------------

export interface DirectUpload {
  uploadUrl: string;
  completionUrl: string;
  completionToken: string;
  jobId: string;
  mimeType: string;
  body: Blob;
}

export interface DirectUploadTexts {
  uploadFailed(status: number): string;
  submitFailed(status: number): string;
}

export const IMPORT_UPLOAD_TEXTS: DirectUploadTexts = {
  uploadFailed: (status) => formatText(currentTexts.errors.uploadFailed, { status }),
  submitFailed: (status) => formatText(currentTexts.errors.transcriptionStartFailed, { status }),
};

/** PUT of the bytes; a request that makes no progress for the stall time fails as a network failure. */
function putBytes(url: string, body: Blob, headers: Record<string, string>, stallMs: number): Promise<number> {
  if (typeof XMLHttpRequest === "undefined") {
    const timer = timeoutSignal(stallMs);
    return fetch(url, { method: "PUT", headers, body, signal: timer.signal })
      .then((response) => response.status)
      .catch(() => {
        throw new NetworkFailure();
      })
      .finally(() => timer.clear());
  }
  return new Promise<number>((resolve, reject) => {
    const xhr = new XMLHttpRequest();
    let timer: ReturnType<typeof setTimeout> | undefined;
    const settle = (done: () => void) => {
      clearTimeout(timer);
      timer = undefined;
      done();
    };
    const arm = () => {
      clearTimeout(timer);
      timer = setTimeout(() => {
        xhr.abort();
        settle(() => reject(new NetworkFailure()));
      }, stallMs);
    };
    xhr.open("PUT", url);
    for (const [name, value] of Object.entries(headers)) xhr.setRequestHeader(name, value);
    xhr.upload.onprogress = arm;
    xhr.onprogress = arm;
    xhr.onload = () => settle(() => resolve(xhr.status));
    xhr.onerror = () => settle(() => reject(new NetworkFailure()));
    xhr.onabort = () => settle(() => reject(new NetworkFailure()));
    arm();
    xhr.send(body);
  });
}

/** The page's own upload: PUT to the signed address, then the completion call with the job token. */
export async function directUpload(request: DirectUpload, texts: DirectUploadTexts = IMPORT_UPLOAD_TEXTS): Promise<void> {
  checkUploadAddresses(request.uploadUrl, request.completionUrl);
  const typed = request.body.type === request.mimeType ? request.body : new Blob([request.body], { type: request.mimeType });
  const status = await putBytes(
    request.uploadUrl,
    typed,
    { "Content-Type": request.mimeType, "Cache-Control": "no-cache", "x-upsert": "true" },
    uploadStallMs,
  );
  if (status < 200 || status >= 300) throw new Error(texts.uploadFailed(status));
  const timer = timeoutSignal(JSON_CALL_TIMEOUT_MS);
  let response: Response;
  try {
    response = await fetch(request.completionUrl, {
      method: "POST",
      headers: { "Content-Type": "application/json", [JOB_TOKEN_HEADER]: request.completionToken },
      body: JSON.stringify({ jobId: request.jobId }),
      signal: timer.signal,
    });
  } catch {
    throw new NetworkFailure();
  } finally {
    timer.clear();
  }
  if (!response.ok) throw new Error(texts.submitFailed(response.status));
}

// ---- job rows ----------------------------------------------------------------------------------

export interface JobRow {
  status: string;
  transcription_id: string | null;
  error_code: string | null;
  error_detail: string | null;
}

/** A bounded read of one row or none; a read error raises its message. */
export async function readRow<T>(
  build: (client: BackendClient, signal: AbortSignal) => PromiseLike<{ data: T | null; error: { message: string } | null }>,
): Promise<T | null> {
  const timer = timeoutSignal(JSON_CALL_TIMEOUT_MS);
  try {
    const { data, error } = await build(jobBackend(), timer.signal);
    if (error) throw new Error(error.message || currentTexts.runtimeErrors.offline);
    return data ?? null;
  } finally {
    timer.clear();
  }
}

export async function readJobRow(jobId: string, notFound: string): Promise<JobRow> {
  const row = await readRow<JobRow>((c, signal) =>
    c.from("transcription_jobs").select("status,transcription_id,error_code,error_detail").eq("id", jobId).abortSignal(signal).maybeSingle(),
  );
  if (!row) throw new Error(notFound);
  return row;
}

/** The job row; a job still submitted or processing is reconciled once and read again. */
export async function readJobReconciled(jobId: string, notFound: string): Promise<JobRow> {
  const row = await readJobRow(jobId, notFound);
  if (!RUNNING_STATUSES.has(row.status)) return row;
  await callFunction("reconcile-transcription", { jobId }).catch(() => undefined);
  return readJobRow(jobId, notFound);
}

export function jobErrorText(row: JobRow, fallback: string): string {
  return row.error_detail || row.error_code || fallback;
}

/** The job check of imported files and dictation backups. */
export async function checkJob(jobId: string, texts: { notFound: string; failed: string }): Promise<JobCheck> {
  const row = await readJobReconciled(jobId, texts.notFound);
  if (ENDED_STATUSES.has(row.status)) return { state: "failed", error: jobErrorText(row, texts.failed) };
  if (row.status === "completed" && row.transcription_id) return { state: "completed", transcriptionId: row.transcription_id };
  return { state: "waiting" };
}

export function checkImportJob(jobId: string): Promise<JobCheck> {
  return checkJob(jobId, { notFound: "This upload job was not found.", failed: currentTexts.runtimeErrors.importFailed });
}

// ---- imports -----------------------------------------------------------------------------------

export interface ImportUploadResult {
  jobId: string;
  transcriptionId?: string;
}

function hasUploadFields(answer: PrepareTranscriptionAnswer): answer is PrepareTranscriptionAnswer & {
  uploadUrl: string;
  completionUrl: string;
  completionToken: string;
} {
  return Boolean(answer.uploadUrl && answer.completionUrl && answer.completionToken);
}

const PREPARE_FAILED = "Parlune could not prepare this upload.";

async function prepareImport(request: PrepareTranscriptionRequest): Promise<PrepareTranscriptionAnswer & { jobId: string }> {
  let answer: PrepareTranscriptionAnswer | null;
  try {
    answer = await invokeWithNetworkRetry<PrepareTranscriptionAnswer | null>("prepare-transcription", request);
  } catch (error) {
    throw new Error(errorText(error) || PREPARE_FAILED);
  }
  if (!answer?.jobId) throw new Error(PREPARE_FAILED);
  return answer as PrepareTranscriptionAnswer & { jobId: string };
}

/**
 * Sends an imported file whole. The caller checked and sniffed the file; `mimeType` is that type
 * (the file's own type when not given). A job of this request id that ended raises JobEndedError:
 * the caller takes a new request id for the next try.
 */
export async function uploadImportFile(
  file: Blob & { name: string },
  durationSeconds: number,
  requestId: string,
  onJobId?: (jobId: string) => void,
  options: { mimeType?: string } = {},
): Promise<ImportUploadResult> {
  if (file.size > MAX_IMPORT_FILE_BYTES) throw new Error(currentTexts.errors.fileTooLarge);
  const mimeType = options.mimeType || file.type || "application/octet-stream";
  const answer = await prepareImport(
    prepareRequest({ requestId, desktopOnly: false, durationSeconds, source: "import", mimeType, originalFilename: file.name }),
  );
  const status = answer.status ?? "";
  if (status === "completed") return { jobId: answer.jobId, ...(answer.transcriptionId ? { transcriptionId: answer.transcriptionId } : {}) };
  if (RUNNING_STATUSES.has(status)) {
    onJobId?.(answer.jobId);
    return { jobId: answer.jobId };
  }
  // an ended job is never uploaded into, whatever addresses came with it
  if (ENDED_STATUSES.has(status)) throw new JobEndedError(currentTexts.errors.importFailed);
  if (!hasUploadFields(answer)) throw new Error(currentTexts.errors.uploadNotReady);
  onJobId?.(answer.jobId);
  await directUpload({ ...answer, jobId: answer.jobId, mimeType, body: file });
  return { jobId: answer.jobId };
}

/** Sends one compressed part through the program; an ended job raises JobEndedError. */
export async function uploadImportPart(part: CompressedPart, requestId: string, name: string): Promise<ImportUploadResult> {
  const answer = await prepareImport(
    prepareRequest({ requestId, desktopOnly: false, durationSeconds: part.durationSeconds, source: "import", mimeType: "audio/ogg", originalFilename: name }),
  );
  const status = answer.status ?? "";
  if (status === "completed") return { jobId: answer.jobId, ...(answer.transcriptionId ? { transcriptionId: answer.transcriptionId } : {}) };
  if (RUNNING_STATUSES.has(status)) return { jobId: answer.jobId };
  if (ENDED_STATUSES.has(status)) throw new JobEndedError(currentTexts.errors.importFailed);
  if (!hasUploadFields(answer)) throw new Error(currentTexts.errors.uploadNotReady);
  await uploadMeetingAudio({
    path: part.path,
    uploadUrl: answer.uploadUrl,
    completionUrl: answer.completionUrl,
    completionToken: answer.completionToken,
    jobId: answer.jobId,
    mimeType: "audio/ogg",
    ...(answer.uploadToken !== undefined ? { uploadToken: answer.uploadToken } : {}),
    ...(answer.storagePath !== undefined ? { storagePath: answer.storagePath } : {}),
  });
  return { jobId: answer.jobId };
}
