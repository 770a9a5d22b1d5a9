// The backend learns the length of every finished dictation exactly once: a record waits in local
// storage until `complete-dictation-session` has taken it. Beside it, the warm-up wakes that
// function ahead of a likely dictation, at most once per 240 s.
import { currentSession, FunctionError, invokeFunction } from "../backend/client";
import { PAGE_EVENTS } from "../shared/events";

export const USAGE_KEY_PREFIX = "parlune.dictation-usage.v1.";
export const USAGE_REPORT_TIMEOUT_MS = 25_000;
export const USAGE_FLUSH_INTERVAL_MS = 60_000;
export const WARMUP_SPACING_MS = 240_000;
export const WARMUP_TIMEOUT_MS = 8_000;

export interface DictationUsageRecord {
  userId: string;
  sessionId: string;
  durationSeconds: number;
}

export interface UsageEnvironment {
  storage(): Storage;
  signedInUserId(): Promise<string | null>;
  /** Rejects with an error carrying the HTTP `status` when the backend answered one. */
  report(record: { sessionId: string; durationSeconds: number }): Promise<void>;
  dispatch(userId: string): void;
}

export function pageUsageEnvironment(): UsageEnvironment {
  return {
    storage: () => window.localStorage,
    signedInUserId: async () => (await currentSession())?.user.id ?? null,
    report: async (record) => {
      await invokeFunction("complete-dictation-session", { body: { ...record }, timeoutMs: USAGE_REPORT_TIMEOUT_MS });
    },
    dispatch: (userId) => window.dispatchEvent(new CustomEvent(PAGE_EVENTS.usageSettled, { detail: userId })),
  };
}

/** Stores the record (throws when local storage refuses) and starts a flush for its user. */
export function queueDictationUsage(record: DictationUsageRecord, env: UsageEnvironment = pageUsageEnvironment()): void {
  env.storage().setItem(USAGE_KEY_PREFIX + record.sessionId, JSON.stringify(record));
  void flushDictationUsage(record.userId, env);
}

const running = new Map<string, Promise<void>>();

export function flushDictationUsage(userId: string, env: UsageEnvironment = pageUsageEnvironment()): Promise<void> {
  const existing = running.get(userId);
  if (existing) return existing;
  const flush = runFlush(userId, env)
    .catch(() => {})
    .finally(() => running.delete(userId));
  running.set(userId, flush);
  return flush;
}

function readRecord(raw: string | null): DictationUsageRecord | null {
  if (!raw) return null;
  try {
    const value = JSON.parse(raw) as Partial<DictationUsageRecord> | null;
    if (typeof value !== "object" || value === null) return null;
    if (typeof value.userId !== "string" || typeof value.sessionId !== "string" || value.sessionId === "") return null;
    if (typeof value.durationSeconds !== "number" || !Number.isFinite(value.durationSeconds) || value.durationSeconds < 0) return null;
    return value as DictationUsageRecord;
  } catch {
    return null;
  }
}

async function runFlush(userId: string, env: UsageEnvironment): Promise<void> {
  if ((await env.signedInUserId()) !== userId) return;
  const storage = env.storage();
  const keys: string[] = [];
  for (let i = 0; i < storage.length; i++) {
    const key = storage.key(i);
    if (key !== null && key.startsWith(USAGE_KEY_PREFIX)) keys.push(key);
  }
  let settled = false;
  for (const key of keys) {
    const record = readRecord(storage.getItem(key));
    if (!record || record.userId !== userId) continue;
    try {
      await env.report({ sessionId: record.sessionId, durationSeconds: record.durationSeconds });
      storage.removeItem(key);
      settled = true;
    } catch (error) {
      const status = error instanceof FunctionError ? error.status : (error as { status?: unknown })?.status;
      if (status === 404 || status === 409) {
        storage.removeItem(key);
        continue;
      }
      break;
    }
  }
  if (settled) env.dispatch(userId);
}

export interface WarmupOptions {
  functionsUrl: string;
  anonKey: string;
  getAccessToken(): Promise<string | null | undefined> | string | null | undefined;
  timeoutMs?: number;
  now?: () => number;
  fetch?: typeof fetch;
}

export class DictationWarmup {
  private lastUse: number | undefined;
  private inFlight: Promise<boolean> | undefined;
  private readonly now: () => number;

  constructor(private readonly options: WarmupOptions) {
    this.now = options.now ?? (() => Date.now());
  }

  warm(options: { force?: boolean } = {}): Promise<boolean> {
    if (!this.options.functionsUrl) return Promise.resolve(false);
    if (this.inFlight) return this.inFlight;
    if (!options.force && this.lastUse !== undefined && this.now() - this.lastUse < WARMUP_SPACING_MS) return Promise.resolve(false);
    const run = this.send().finally(() => {
      if (this.inFlight === run) this.inFlight = undefined;
    });
    this.inFlight = run;
    return run;
  }

  noteUsed(): void {
    this.lastUse = this.now();
  }

  reset(): void {
    this.lastUse = undefined;
  }

  private async send(): Promise<boolean> {
    let token: string | null | undefined;
    try {
      token = await this.options.getAccessToken();
    } catch {
      token = null;
    }
    if (!token) return false;
    this.lastUse = this.now();
    const request = this.options.fetch ?? fetch;
    const controller = new AbortController();
    const timer = setTimeout(() => controller.abort(), this.options.timeoutMs ?? WARMUP_TIMEOUT_MS);
    try {
      await request(`${this.options.functionsUrl.replace(/\/+$/, "")}/create-dictation-session`, {
        method: "GET",
        headers: { Authorization: `Bearer ${token}`, apikey: this.options.anonKey },
        cache: "no-store",
        signal: controller.signal,
      });
      return true;
    } catch {
      return false;
    } finally {
      clearTimeout(timer);
    }
  }
}
