// The signed-in account of the main window: the stored session restored at start, sign-in through
// the system browser or an e-mail link, the sign-in callback from deep links, and sign-out.
import type { Session } from "@supabase/supabase-js";
import { isDesktopApp } from "../bridge/client";
import { errorText } from "../errors/errorText";
import { formatText } from "../i18n/locale";
import { en } from "../i18n/tables/en";
import { AppWindow, deepLinksAtStart, listen, openUrl, type UnlistenFn } from "../bridge/framework";
import type { BackendClient } from "../backend/client";
import { flushAnalyticsBeforeSignOut } from "../analytics/analytics";
import { AUTH_CALLBACK_URL, failureText, parseAuthCallback } from "./callback";
import { APP_EVENTS } from "../shared/events";

export const SIGN_IN_DEBOUNCE_MS = 1_500;

export interface AuthState {
  session: Session | null;
  loading: boolean;
  error: string;
}

let lastAttemptAt = 0;

export function resetSignInDebounceForTests(): void {
  lastAttemptAt = 0;
}

/** Runs a sign-in that opens the browser, at most once per 1.5 s; a failed producer frees the next click. */
export async function launchBrowserSignIn(produceUrl: () => Promise<string | null | undefined | void>): Promise<void> {
  const now = Date.now();
  if (lastAttemptAt !== 0 && now - lastAttemptAt < SIGN_IN_DEBOUNCE_MS) return;
  lastAttemptAt = now;
  let url: string | null | undefined | void;
  try {
    url = await produceUrl();
  } catch (error) {
    lastAttemptAt = 0;
    throw error;
  }
  if (!url) return;
  try {
    await openUrl(url);
  } catch (error) {
    throw new Error(formatText(en.auth.browserFailed, { reason: errorText(error) }));
  }
}

function redirectTarget(): string {
  return isDesktopApp() ? AUTH_CALLBACK_URL : window.location.origin;
}

export function signInWithProvider(client: BackendClient, provider: "google" | "apple"): Promise<void> {
  const desktop = isDesktopApp();
  return launchBrowserSignIn(async () => {
    const { data, error } = await client.auth.signInWithOAuth({
      provider,
      options: { redirectTo: redirectTarget(), skipBrowserRedirect: desktop },
    });
    if (error) throw error;
    return desktop ? data.url : undefined;
  });
}

export async function sendMagicLink(client: BackendClient, email: string): Promise<void> {
  const { error } = await client.auth.signInWithOtp({ email, options: { emailRedirectTo: redirectTarget() } });
  if (error) throw error;
}

async function bringMainWindowForward(): Promise<void> {
  if (!isDesktopApp()) return;
  const main = new AppWindow("main");
  await main.show();
  await main.unminimize();
  await main.setFocus();
}

/** Completes when the URL was ignored or a session was stored; the session itself reaches the
 *  state through the client's auth-state notices. */
export async function handleAuthCallback(client: BackendClient, url: string): Promise<void> {
  const callback = parseAuthCallback(url);
  if (callback.kind === "ignore") return;
  if (callback.kind === "error") throw new Error(callback.description);
  const run = exchanges.then(() => exchangeKeepingVerifier(client, callback.code));
  exchanges = run.catch(() => {});
  await run;
  await bringMainWindowForward();
}

let exchanges: Promise<void> = Promise.resolve();

interface VerifierStore {
  storageKey?: unknown;
  storage?: { getItem(key: string): unknown; setItem(key: string, value: string): unknown };
}

/**
 * Exchanges one code. The client forgets its code verifier after any exchange, also a failed one;
 * when a stale link arrives together with the fresh one, the fresh exchange still needs it, so a
 * failed exchange puts the verifier back unless a newer sign-in stored another meanwhile.
 * Exchanges run one after the other for that reason.
 */
async function exchangeKeepingVerifier(client: BackendClient, code: string): Promise<void> {
  const inner = client.auth as unknown as VerifierStore;
  const key = typeof inner.storageKey === "string" ? `${inner.storageKey}-code-verifier` : undefined;
  let verifier: unknown = null;
  try {
    verifier = key && inner.storage ? await inner.storage.getItem(key) : null;
  } catch {
    verifier = null;
  }
  const { error } = await client.auth.exchangeCodeForSession(code);
  if (!error) return;
  try {
    if (key && inner.storage && typeof verifier === "string" && (await inner.storage.getItem(key)) == null) {
      await inner.storage.setItem(key, verifier);
    }
  } catch {
    // the next sign-in makes a new verifier
  }
  throw error;
}

export async function signOut(client: BackendClient): Promise<void> {
  await flushAnalyticsBeforeSignOut();
  const { error } = await client.auth.signOut({ scope: "local" });
  if (error) throw error;
}

/**
 * Keeps an AuthState for one mounted application: the stored session, every auth-state change, and
 * the sign-in links that started the program or arrive from a second launch. The returned function
 * ends every subscription; answers arriving after it change nothing.
 */
export function startAuthSession(client: BackendClient, onState: (state: AuthState) => void): {
  stop(): void;
  setError(text: string): void;
} {
  let state: AuthState = { session: null, loading: true, error: "" };
  let active = true;
  const update = (change: Partial<AuthState>) => {
    if (!active) return;
    state = { ...state, ...change };
    onState(state);
  };
  onState(state);

  client.auth
    .getSession()
    .then(({ data }) => update({ session: data.session ?? null, loading: false }))
    .catch(() => update({ session: null, loading: false }));

  const { data: subscription } = client.auth.onAuthStateChange((_event, session) => update({ session: session ?? null }));

  let unlisten: UnlistenFn | undefined;
  const handleAll = async (urls: unknown) => {
    const list = Array.isArray(urls) ? urls.filter((u): u is string => typeof u === "string") : [];
    const outcomes = await Promise.allSettled(list.map((url) => handleAuthCallback(client, url)));
    const failed = outcomes.find((outcome): outcome is PromiseRejectedResult => outcome.status === "rejected");
    if (failed) update({ error: failureText(failed.reason) });
  };

  if (isDesktopApp()) {
    void (async () => {
      try {
        await handleAll((await deepLinksAtStart()) ?? []);
      } catch (error) {
        update({ error: failureText(error) });
      }
      try {
        const stop = await listen<unknown>(APP_EVENTS.deepLink, (event) => {
          if (active) void handleAll(event.payload);
        });
        if (active) unlisten = stop;
        else stop();
      } catch (error) {
        update({ error: failureText(error) });
      }
    })();
  }

  return {
    stop() {
      active = false;
      subscription.subscription.unsubscribe();
      unlisten?.();
    },
    setError(text: string) {
      update({ error: text });
    },
  };
}
