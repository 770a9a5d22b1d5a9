// The main window's one client of the backend platform. Sessions persist in the web view's local
// storage, refresh themselves, and arrive only through the sign-in callback (PKCE code exchange);
// the client's session operations run one at a time inside this page.
import { createClient, processLock, type Session, type SupabaseClient, type SupabaseClientOptions } from "@supabase/supabase-js";
import { buildSettings, type BuildSettings } from "../config/settings";
import { pageStorage } from "../shared/storage";
import { errorText } from "../errors/errorText";
import { sessionStorageKey } from "./storedSession";

export type BackendClient = SupabaseClient;

export interface BackendClientOverrides {
  storage?: Storage;
  fetch?: typeof fetch;
  /** Only where the platform has no WebSocket of its own (Node). */
  realtimeTransport?: unknown;
}

export function backendConfigured(settings: BuildSettings = buildSettings()): boolean {
  return settings.anonKey !== "";
}

export function createBackendClient(settings: BuildSettings, overrides: BackendClientOverrides = {}): BackendClient {
  const storage = overrides.storage ?? (typeof window !== "undefined" ? pageStorage() : undefined);
  const options: SupabaseClientOptions<"public"> = {
    auth: {
      persistSession: true,
      autoRefreshToken: true,
      detectSessionInUrl: false,
      flowType: "pkce",
      lock: processLock,
      // the client's own default, named here because the start-up reads the stored user by it
      storageKey: sessionStorageKey(settings),
      ...(storage ? { storage } : {}),
    },
  };
  if (overrides.fetch) options.global = { fetch: overrides.fetch };
  if (overrides.realtimeTransport) options.realtime = { transport: overrides.realtimeTransport as never };
  // Without a key the client still needs a value; every call then fails at the backend, and the
  // shell shows its setup banner because `configured` is false.
  return createClient(settings.backendUrl, settings.anonKey || "unconfigured", options);
}

let shared: BackendClient | undefined;

/** The page's client, created on first use with the build settings. */
export function backendClient(): BackendClient {
  shared ??= createBackendClient(buildSettings());
  return shared;
}

/** Installs the page's client (tests run against a fake backend). */
export function setBackendClient(client: BackendClient | undefined): void {
  shared = client;
}

/** The stored session, or null; a failure to read it counts as signed out. */
export async function currentSession(client: BackendClient = backendClient()): Promise<Session | null> {
  try {
    const { data } = await client.auth.getSession();
    return data.session ?? null;
  } catch {
    return null;
  }
}

export interface FunctionCall {
  method?: "GET" | "POST";
  body?: Record<string, unknown>;
  timeoutMs: number;
}

/** The failure of a server-function call: the client's message and the HTTP status when one came. */
export class FunctionError extends Error {
  constructor(message: string, readonly status: number | null) {
    super(message);
    this.name = "FunctionError";
  }
}

/** Calls a server function with the signed-in user's credentials; rejects with a FunctionError. */
export async function invokeFunction<T>(name: string, call: FunctionCall, client: BackendClient = backendClient()): Promise<T> {
  let answer: { data: unknown; error: unknown };
  try {
    answer = await client.functions.invoke(name, {
      method: call.method ?? "POST",
      ...(call.body ? { body: call.body } : {}),
      timeout: call.timeoutMs,
    });
  } catch (error) {
    throw new FunctionError(errorText(error), null);
  }
  if (answer.error) {
    const error = answer.error as { message?: unknown; context?: unknown };
    const context = error.context as { status?: unknown } | undefined;
    const status = typeof context?.status === "number" ? context.status : null;
    throw new FunctionError(errorText(error), status);
  }
  return answer.data as T;
}

