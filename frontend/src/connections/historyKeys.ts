// Personal read-only history keys: the server function that lists, creates and revokes them, the
// account check every call makes, and the rules of a key's status and of a new key's token. A new
// token is a bearer secret: nothing here stores, logs or puts it into an error text.
import { FunctionError, backendClient, currentSession, invokeFunction, type BackendClient } from "../backend/client";

export const HISTORY_KEYS_FUNCTION = "history-api-keys";
export const HISTORY_KEY_LIMIT = 10;
export const EXPIRY_CHOICES = [7, 30, 90] as const;
export const DEFAULT_EXPIRY_DAYS = 30;
export const KEY_NAME_MAX = 80;
const CALL_TIMEOUT_MS = 20_000;

/** Three lower-case letters, "_", then exactly 64 lower-case hexadecimal digits. */
const TOKEN_FORMAT = /^[a-z]{3}_[0-9a-f]{64}$/;

export interface HistoryKey {
  id: string;
  name: string;
  token_prefix: string;
  expires_at: string;
  revoked_at: string | null;
}

export type HistoryKeyStatus = "active" | "expired" | "revoked";

export function keyStatus(key: HistoryKey, now: number = Date.now()): HistoryKeyStatus {
  if (key.revoked_at) return "revoked";
  const expires = Date.parse(key.expires_at);
  // an expiry that cannot be read gives no access the user could rely on
  return Number.isFinite(expires) && expires > now ? "active" : "expired";
}

export function activeKeyCount(keys: readonly HistoryKey[], now: number = Date.now()): number {
  return keys.filter((key) => keyStatus(key, now) === "active").length;
}

/** Milliseconds until the nearest active key expires, or null when none will. */
export function nextExpiryIn(keys: readonly HistoryKey[], now: number = Date.now()): number | null {
  let nearest: number | null = null;
  for (const key of keys) {
    if (keyStatus(key, now) !== "active") continue;
    const left = Date.parse(key.expires_at) - now;
    if (nearest === null || left < nearest) nearest = left;
  }
  return nearest;
}

export function isHistoryToken(value: unknown): value is string {
  return typeof value === "string" && TOKEN_FORMAT.test(value);
}

/** A key row as listed, or undefined when the row lacks an id. */
export function toHistoryKey(row: unknown): HistoryKey | undefined {
  if (!row || typeof row !== "object") return undefined;
  const r = row as Record<string, unknown>;
  if (typeof r.id !== "string" || r.id === "") return undefined;
  const text = (value: unknown) => (typeof value === "string" ? value : "");
  return {
    id: r.id,
    name: text(r.name),
    token_prefix: text(r.token_prefix),
    expires_at: text(r.expires_at),
    revoked_at: typeof r.revoked_at === "string" && r.revoked_at !== "" ? r.revoked_at : null,
  };
}

/** The list of an answer's `keys`, or undefined when it has none. */
export function keysOf(answer: unknown): HistoryKey[] | undefined {
  const keys = answer && typeof answer === "object" ? (answer as { keys?: unknown }).keys : undefined;
  if (!Array.isArray(keys)) return undefined;
  return keys.map(toHistoryKey).filter((key): key is HistoryKey => key !== undefined);
}

export type HistoryKeysCode = "account_changed" | "request_failed" | "invalid_response";

/** A failure of a key operation. Its code is for the program only; each operation shows its own text. */
export class HistoryKeysError extends Error {
  /** `answered`: the service answered (with an error status or an error field), rather than the
   *  request failing on its way. */
  constructor(
    readonly code: HistoryKeysCode,
    readonly answered = false,
  ) {
    super(code);
    this.name = "HistoryKeysError";
  }
}

export type HistoryKeysBody = { action: "create"; name: string; expires_in_days: number } | { action: "revoke"; id: string };

function hasError(answer: unknown): boolean {
  return !!answer && typeof answer === "object" && "error" in answer && (answer as { error?: unknown }).error != null;
}

/** One call of the function without the account check: a GET without a body, else a POST. */
export async function requestHistoryKeys(body?: HistoryKeysBody, client: BackendClient = backendClient()): Promise<unknown> {
  let answer: unknown;
  try {
    answer = await invokeFunction<unknown>(HISTORY_KEYS_FUNCTION, body ? { method: "POST", body, timeoutMs: CALL_TIMEOUT_MS } : { method: "GET", timeoutMs: CALL_TIMEOUT_MS }, client);
  } catch (error) {
    throw new HistoryKeysError("request_failed", error instanceof FunctionError && error.status !== null);
  }
  if (hasError(answer)) throw new HistoryKeysError("request_failed", true);
  return answer;
}

/** The call for `userId`'s panel: fails with `account_changed` when the session is another user's. */
export async function callHistoryKeys(userId: string, body?: HistoryKeysBody, client: BackendClient = backendClient()): Promise<unknown> {
  const session = await currentSession(client);
  if (!session || session.user.id !== userId) throw new HistoryKeysError("account_changed");
  const answer = await requestHistoryKeys(body, client);
  // the session may have changed while the call ran: its answer is not this user's to show
  const after = await currentSession(client);
  if (!after || after.user.id !== userId) throw new HistoryKeysError("account_changed");
  return answer;
}

export async function listHistoryKeys(userId: string, client?: BackendClient): Promise<HistoryKey[]> {
  const keys = keysOf(await callHistoryKeys(userId, undefined, client));
  if (!keys) throw new HistoryKeysError("invalid_response");
  return keys;
}

export interface CreatedKey {
  key: HistoryKey;
  token: string;
}

export async function createHistoryKey(userId: string, name: string, days: number, client?: BackendClient): Promise<CreatedKey> {
  const answer = (await callHistoryKeys(userId, { action: "create", name: name.trim(), expires_in_days: days }, client)) as { key?: unknown; token?: unknown } | null;
  const key = toHistoryKey(answer?.key);
  if (!key || !isHistoryToken(answer?.token)) throw new HistoryKeysError("invalid_response");
  return { key, token: answer!.token as string };
}

export async function revokeHistoryKey(userId: string, id: string, client?: BackendClient): Promise<void> {
  await callHistoryKeys(userId, { action: "revoke", id }, client);
}

/** The list after a create: the new key first (a key the list already held moves up). */
export function withCreatedKey(keys: readonly HistoryKey[], key: HistoryKey): HistoryKey[] {
  return [key, ...keys.filter((k) => k.id !== key.id)];
}

export function withRevokedKey(keys: readonly HistoryKey[], id: string, now: number = Date.now()): HistoryKey[] {
  const at = new Date(now).toISOString();
  return keys.map((key) => (key.id === id ? { ...key, revoked_at: at } : key));
}
