// The library's reads of `transcriptions`: the first page with its count, further pages and the
// server-side search (one list query), the full fetch of one transcript, and the recovered
// dictations with their per-user cache. A server that lacks newer columns is asked again without
// them; every other failure reaches the caller as the client gave it.
import { backendClient, currentSession, type BackendClient } from "../../backend/client";
import { currentTexts } from "../../i18n/locale";
import {
  ACTIVITY_COLUMNS,
  EDITED_COLUMN,
  FULL_BASE_COLUMNS,
  isFullTranscript,
  LIST_BASE_COLUMNS,
  PAGE_SIZE,
  RECORDING_COLUMNS,
  type LibrarySnapshot,
  type RecoveredDictationRow,
  type TranscriptRow,
} from "./rows";

const client: () => BackendClient = backendClient;

interface QueryError {
  code?: string;
  message?: string;
}

const MISSING_COLUMN_CODES = new Set(["42703", "PGRST204"]);

/** The server lacks one of the columns: its error names it. */
export function namesMissingColumn(error: unknown, columns: readonly string[]): boolean {
  if (typeof error !== "object" || error === null) return false;
  const { code, message } = error as QueryError;
  if (!MISSING_COLUMN_CODES.has(code ?? "")) return false;
  return columns.some((column) => (message ?? "").includes(column));
}

/** The client's error as something to throw: its own object when it is an Error, else an Error with its message and code. */
function failure(error: unknown): Error {
  if (error instanceof Error) return error;
  const e = (error ?? {}) as QueryError;
  return Object.assign(new Error(e.message ?? String(error)), error);
}

async function signedInUser(message: string, expected?: string): Promise<string> {
  const session = await currentSession(client());
  const user = session?.user.id;
  if (!user || (expected !== undefined && user !== expected)) throw new Error(message);
  return user;
}

// ---- search --------------------------------------------------------------------------------------

export const MAX_SEARCH_LENGTH = 200;

/** The search text with the characters of the filter syntax taken out; "" means no filter. */
export function cleanSearchText(search: string | null | undefined): string {
  return Array.from((search ?? "").replace(/[%*"\\]/g, " ").replace(/\s+/g, " ").trim())
    .slice(0, MAX_SEARCH_LENGTH)
    .join("")
    .trim();
}

/** The or-filter matching title or transcript, ignoring letter case; undefined without a search. */
export function searchFilter(search: string | null | undefined): string | undefined {
  const text = cleanSearchText(search);
  if (text === "") return undefined;
  const pattern = `"%${text}%"`;
  return `title.ilike.${pattern},transcript.ilike.${pattern}`;
}

// ---- list query ----------------------------------------------------------------------------------

/** The last row shown: a further page starts after it in (created_at, id) order. */
export type PageCursor = Pick<TranscriptRow, "created_at" | "id">;

const quoted = (value: string) => `"${value.replace(/["\\]/g, (c) => `\\${c}`)}"`;

/** Rows after the cursor: older, or of the same time with a smaller id (rows of one transaction share their time). */
export function afterCursorFilter(cursor: PageCursor): string {
  const at = quoted(cursor.created_at);
  return `created_at.lt.${at},and(created_at.eq.${at},id.lt.${quoted(cursor.id)})`;
}

interface ListOptions {
  search?: string;
  before?: PageCursor;
  limit: number;
  count: boolean;
}

async function listQuery(user: string, options: ListOptions): Promise<{ rows: TranscriptRow[]; count: number | null }> {
  const run = async (columns: string) => {
    let query = client()
      .from("transcriptions")
      .select(columns, options.count ? { count: "exact" } : undefined)
      .eq("user_id", user)
      .eq("desktop_only", false);
    const filter = searchFilter(options.search);
    if (filter) query = query.or(filter);
    if (options.before) query = query.or(afterCursorFilter(options.before));
    return await query.order("created_at", { ascending: false }).order("id", { ascending: false }).limit(options.limit);
  };
  let answer = await run(`${LIST_BASE_COLUMNS},${RECORDING_COLUMNS.join(",")}`);
  if (answer.error && namesMissingColumn(answer.error, RECORDING_COLUMNS)) answer = await run(LIST_BASE_COLUMNS);
  if (answer.error) throw failure(answer.error);
  const rows = Array.isArray(answer.data) ? (answer.data as unknown as TranscriptRow[]) : [];
  return { rows, count: typeof answer.count === "number" ? answer.count : null };
}

export interface FirstPage {
  library: TranscriptRow[];
  libraryTotal: number;
}

/** The newest 100 rows of the user and how many rows the user has. */
export async function loadLibraryFirstPage(user: string): Promise<FirstPage> {
  const { rows, count } = await listQuery(user, { limit: PAGE_SIZE, count: true });
  return { library: rows, libraryTotal: count ?? rows.length ?? 0 };
}

export async function refreshLibraryFirstPage(options: { userId?: string } = {}): Promise<FirstPage> {
  const user = await signedInUser(currentTexts.errors.signInLibrary, options.userId);
  return loadLibraryFirstPage(user);
}

export interface LibraryPage {
  items: TranscriptRow[];
  hasMore: boolean;
}

/** One page of 100 rows after `before` (the last row shown), matching `search` when given. */
export async function loadLibraryPage(options: { before?: PageCursor; search?: string } = {}): Promise<LibraryPage> {
  const user = await signedInUser(currentTexts.errors.signInLibrary);
  const { rows } = await listQuery(user, { search: options.search, before: options.before, limit: PAGE_SIZE + 1, count: false });
  return { items: rows.slice(0, PAGE_SIZE), hasMore: rows.length > PAGE_SIZE };
}

// ---- one transcript ------------------------------------------------------------------------------

const FULL_WITH_RECORDING = `${FULL_BASE_COLUMNS},${RECORDING_COLUMNS.join(",")}`;
const FULL_WITH_ACTIVITY = `${FULL_WITH_RECORDING},${ACTIVITY_COLUMNS.join(",")}`;

/** The whole row of one of the user's transcripts. */
export async function loadTranscript(id: string): Promise<TranscriptRow> {
  const user = await signedInUser(currentTexts.errors.signInTranscript);
  const run = (columns: string) => client().from("transcriptions").select(columns).eq("id", id).eq("user_id", user).single();
  let answer = await run(`${FULL_WITH_ACTIVITY},${EDITED_COLUMN}`);
  if (answer.error && namesMissingColumn(answer.error, [EDITED_COLUMN])) answer = await run(FULL_WITH_ACTIVITY);
  if (answer.error && namesMissingColumn(answer.error, ["source_activity"])) answer = await run(FULL_WITH_RECORDING);
  if (answer.error && namesMissingColumn(answer.error, RECORDING_COLUMNS)) answer = await run(FULL_BASE_COLUMNS);
  if (answer.error) throw failure(answer.error);
  return answer.data as unknown as TranscriptRow;
}

/** The row itself when it is full, else its full fetch. */
export async function ensureFullTranscript(row: TranscriptRow): Promise<TranscriptRow> {
  return isFullTranscript(row) ? row : loadTranscript(row.id);
}

// ---- recovered dictations ------------------------------------------------------------------------

let recoveredCache: { userId: string; rows: RecoveredDictationRow[] } | null = null;
let recoveredGeneration = 0;

function recoveredRow(value: unknown): RecoveredDictationRow | null {
  if (typeof value !== "object" || value === null) return null;
  const v = value as Record<string, unknown>;
  if (typeof v.id !== "string" || typeof v.created_at !== "string") return null;
  return {
    id: v.id,
    created_at: v.created_at,
    duration_seconds: typeof v.duration_seconds === "number" ? v.duration_seconds : 0,
    transcript: typeof v.transcript === "string" ? v.transcript : "",
  };
}

/** Dictations re-submitted from backups; asked once per user until the cache is invalidated. */
export async function loadRecoveredDictations(user: string): Promise<RecoveredDictationRow[]> {
  if (recoveredCache?.userId === user) return recoveredCache.rows;
  const generation = recoveredGeneration;
  const { data, error } = await client().rpc("get_desktop_recovery_transcriptions", { p_limit: 100 });
  if (error) throw failure(error);
  const rows = (Array.isArray(data) ? data : []).map(recoveredRow).filter((r): r is RecoveredDictationRow => r !== null);
  // an invalidation while the call ran means the answer may already be out of date
  if (generation === recoveredGeneration) recoveredCache = { userId: user, rows };
  return rows;
}

export function invalidateRecoveredDictations(): void {
  recoveredGeneration += 1;
  recoveredCache = null;
}

// ---- snapshot ------------------------------------------------------------------------------------

/**
 * The library's first page and the recovered dictations, loaded together; either failing fails the
 * load. With `userId`, the session must still be that user's.
 */
export async function loadLibrarySnapshot(options: { userId?: string } = {}): Promise<LibrarySnapshot> {
  const user = await signedInUser(currentTexts.errors.signInAccount, options.userId);
  const [page, recoveredDictations] = await Promise.all([loadLibraryFirstPage(user), loadRecoveredDictations(user)]);
  return { ...page, recoveredDictations };
}
