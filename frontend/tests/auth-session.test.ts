// The account session against the fake backend through the real backend client: provider sign-in
// through the browser and the deep-link callback (running program and cold start), the e-mail link,
// a session that survives a restart, links that must not sign anyone in, attribution, and sign-out
// with its bounded analytics flush. No token, code or key may reach the console.
import http from "node:http";
import { afterAll, afterEach, beforeAll, beforeEach, describe, expect, it, vi } from "vitest";
import { createFakeBackend, type FakeBackend } from "../../tools/fake-backend/server";
import { createBackendClient, setBackendClient, type BackendClient } from "../src/backend/client";
import { forgetAttributedUsersForTests, recordSignupAttribution, SIGNUP_ATTRIBUTION_KEY_PREFIX } from "../src/auth/attribution";
import { AUTH_CALLBACK_URL } from "../src/auth/callback";
import { resetSignInDebounceForTests, sendMagicLink, signInWithProvider, signOut, startAuthSession, type AuthState } from "../src/auth/session";
import { ANALYTICS_BUFFER_KEY, setAnalyticsQueueForTests, trackEvent } from "../src/analytics/analytics";
import { installNative, type NativeStub } from "./support/native";

// The checks wait for a state; the ceiling is for a hang, not for a slow machine.
const waitUntil = <T>(check: () => T) => vi.waitFor(check, { timeout: 20_000, interval: 20 });

let backend: FakeBackend;
const secrets: string[] = [];
const consoleLines: string[] = [];

beforeAll(async () => {
  backend = await createFakeBackend({});
  secrets.push(backend.anonKey);
  for (const method of ["log", "info", "warn", "error", "debug"] as const) {
    vi.spyOn(console, method).mockImplementation((...args: unknown[]) => {
      consoleLines.push(args.map((a) => (a instanceof Error ? `${a.name}: ${a.message}` : typeof a === "string" ? a : JSON.stringify(a))).join(" "));
    });
  }
});
afterAll(async () => {
  await backend.close();
  vi.restoreAllMocks();
  // nothing secret was written to the console in any test of this file
  const leaks = secrets.filter((secret) => secret.length >= 8 && consoleLines.some((line) => line.includes(secret)));
  expect(leaks).toEqual([]);
});

let native: NativeStub;
let startLinks: string[] | null;
let clients: BackendClient[];

function newClient(): BackendClient {
  const client = createBackendClient({ backendUrl: backend.url, anonKey: backend.anonKey, speechUrl: "" }, { storage: localStorage });
  clients.push(client);
  return client;
}

function answerWindowAndLinks() {
  native = installNative((call) => {
    if (call.cmd === "plugin:deep-link|get_current") return { value: startLinks };
    if (call.cmd === "plugin:app|version") return { value: "0.4.33" };
    if (call.cmd === "get_runtime_capabilities") {
      return { value: { platform: "linux", globalShortcut: true, textInjection: true, microphone: true, systemAudio: true } };
    }
    return { value: null };
  });
}

beforeEach(() => {
  localStorage.clear();
  startLinks = null;
  clients = [];
  resetSignInDebounceForTests();
  forgetAttributedUsersForTests();
  setAnalyticsQueueForTests(undefined);
  backend.setNextOAuthUser(null);
  answerWindowAndLinks();
});
afterEach(async () => {
  for (const client of clients) client.auth.stopAutoRefresh();
  setBackendClient(undefined);
});

/** Follows the authorize address as a browser would and gives the address it redirects to. */
function browserRedirect(url: string): Promise<string> {
  return new Promise((resolve, reject) => {
    http.get(url, (res) => {
      res.resume();
      const location = res.headers.location;
      if (res.statusCode === 302 && location) resolve(location);
      else reject(new Error(`authorize answered ${res.statusCode}`));
    }).on("error", reject);
  });
}

function track(client: BackendClient) {
  const states: AuthState[] = [];
  const session = startAuthSession(client, (state) => states.push(state));
  const latest = () => states[states.length - 1];
  return { states, latest, session };
}

const openedUrls = () => native.calls.filter((c) => c.cmd === "plugin:opener|open_url").map((c) => String(c.args.url));
const windowCalls = () => native.calls.filter((c) => c.cmd.startsWith("plugin:window|")).map((c) => `${c.cmd}:${c.args.label}`);
const tokenRequests = () => backend.requests({ path: "/auth/v1/token" });

function remember(state: AuthState) {
  const session = state.session;
  if (session) secrets.push(session.access_token, session.refresh_token);
}

describe("provider sign-in through the browser", () => {
  it("a running program receives the callback as a deep-link event, exchanges the code and comes to the front", async () => {
    const client = newClient();
    const { latest, states } = track(client);
    await waitUntil(() => expect(latest().loading).toBe(false));
    expect(states[0]).toEqual({ session: null, loading: true, error: "" });
    expect(latest().session).toBeNull();

    await signInWithProvider(client, "google");
    const [authorize] = openedUrls();
    const address = new URL(authorize);
    expect(address.origin + address.pathname).toBe(`${backend.url}/auth/v1/authorize`);
    expect(address.searchParams.get("provider")).toBe("google");
    expect(address.searchParams.get("redirect_to")).toBe(AUTH_CALLBACK_URL);
    expect(address.searchParams.get("code_challenge_method")).toBe("s256");
    expect(address.searchParams.get("code_challenge")).toMatch(/^[A-Za-z0-9_-]{43}$/);

    const callback = await browserRedirect(authorize);
    const code = new URL(callback).searchParams.get("code")!;
    secrets.push(code);
    const before = windowCalls().length;
    native.emit("deep-link://new-url", [callback]);
    await waitUntil(() => expect(latest().session?.user.email).toBe("google-user@example.test"));
    remember(latest());
    await waitUntil(() => expect(windowCalls().slice(before)).toEqual(["plugin:window|show:main", "plugin:window|unminimize:main", "plugin:window|set_focus:main"]));
    expect(latest().error).toBe("");

    // a restart: a new client on the same storage finds the session without signing in again
    const restarted = track(newClient());
    await waitUntil(() => expect(restarted.latest().loading).toBe(false));
    expect(restarted.latest().session?.user.id).toBe(latest().session!.user.id);
    expect(restarted.states.some((s) => s.loading === false && s.session === null)).toBe(false);
  });

  it("a cold start finds the callback that started the program", async () => {
    const first = newClient();
    await signInWithProvider(first, "apple");
    const callback = await browserRedirect(openedUrls()[0]);
    first.auth.stopAutoRefresh();
    // the browser's link starts a new process: a new page on the same storage
    startLinks = ["parlune://something/else", callback];
    answerWindowAndLinks();
    const { latest } = track(newClient());
    await waitUntil(() => expect(latest().session?.user.email).toBe("apple-user@example.test"));
    remember(latest());
    expect(latest().error).toBe("");
  });

  it("a refused provider sign-in shows the provider's message as plain text and tries no exchange", async () => {
    backend.setNextOAuthUser({ error_description: "The user <b>denied</b> access" });
    const client = newClient();
    const { latest } = track(client);
    await waitUntil(() => expect(latest().loading).toBe(false));
    await signInWithProvider(client, "google");
    const callback = await browserRedirect(openedUrls()[0]);
    const exchanges = tokenRequests().length;
    native.emit("deep-link://new-url", [callback]);
    await waitUntil(() => expect(latest().error).toBe("Error: The user <b>denied</b> access"));
    expect(tokenRequests().length).toBe(exchanges);
    expect(latest().session).toBeNull();
  });

  it("of two links delivered at once, the stale one's failure is shown and the fresh one signs in", async () => {
    const client = newClient();
    const { latest } = track(client);
    await waitUntil(() => expect(latest().loading).toBe(false));
    await signInWithProvider(client, "google");
    const fresh = await browserRedirect(openedUrls()[0]);
    native.emit("deep-link://new-url", ["parlune://auth/callback?code=00000000-0000-4000-8000-000000000000", fresh]);
    await waitUntil(() => expect(latest().session).not.toBeNull());
    await waitUntil(() => expect(latest().error).toMatch(/^Auth\w*Error: /));
    remember(latest());
  });
});

describe("links that sign nobody in", () => {
  it("tokens in a link's fragment leave the user signed out, with no exchange and no message", async () => {
    const { session } = backend.createUser({ email: "victim-of-forgery@example.test" });
    secrets.push(session.access_token, session.refresh_token);
    const client = newClient();
    const { latest } = track(client);
    await waitUntil(() => expect(latest().loading).toBe(false));
    const requests = backend.requests().length;
    native.emit("deep-link://new-url", [
      `parlune://auth/callback#access_token=${session.access_token}&refresh_token=${session.refresh_token}&token_type=bearer`,
      "parlune://elsewhere/callback?code=abc",
    ]);
    await new Promise((resolve) => setTimeout(resolve, 200));
    expect(latest()).toMatchObject({ session: null, error: "" });
    expect(backend.requests().length).toBe(requests);
    expect(localStorage.length).toBe(0);
  });

  it("a link that does not parse is shown as a failure", async () => {
    const { latest } = track(newClient());
    await waitUntil(() => expect(latest().loading).toBe(false));
    native.emit("deep-link://new-url", ["::::"]);
    await waitUntil(() => expect(latest().error).toMatch(/^TypeError: /));
  });
});

describe("e-mail link", () => {
  it("sends a link back to the program, which signs in when it is opened", async () => {
    const client = newClient();
    const { latest } = track(client);
    await waitUntil(() => expect(latest().loading).toBe(false));
    await sendMagicLink(client, "mail-user@example.test");
    const mail = backend.mails().find((m) => m.email === "mail-user@example.test")!;
    expect(mail.link.startsWith(`${AUTH_CALLBACK_URL}?code=`)).toBe(true);
    secrets.push(new URL(mail.link).searchParams.get("code")!);
    native.emit("deep-link://new-url", [mail.link]);
    await waitUntil(() => expect(latest().session?.user.email).toBe("mail-user@example.test"));
    remember(latest());
  });

  it("a refused address fails with the client's own error", async () => {
    await expect(sendMagicLink(newClient(), "not-an-address")).rejects.toMatchObject({ name: expect.stringMatching(/^Auth/) });
  });
});

describe("signup attribution", () => {
  const env = (now = Date.now()) => ({
    isDesktop: () => true,
    storage: () => localStorage,
    now: () => now,
    appVersion: async () => "0.4.33",
    locale: () => "de-AT",
  });

  it("an account created five minutes ago sends one row, then marks it; a later launch sends nothing", async () => {
    const { user, session } = backend.createUser({ email: "new@example.test", provider: "google", created_at: new Date(Date.now() - 300_000).toISOString() });
    const client = newClient();
    await client.auth.setSession({ access_token: session.access_token, refresh_token: session.refresh_token });
    const { data } = await client.auth.getSession();
    remember({ session: data.session, loading: false, error: "" });
    await recordSignupAttribution(client, data.session!, env());
    const rows = backend.rows("signup_attribution").filter((r) => r.user_id === user.id);
    expect(rows).toEqual([expect.objectContaining({ platform: "linux", app_version: "0.4.33", signup_method: "google", device_locale: "de-AT", region: "AT" })]);
    expect(localStorage.getItem(SIGNUP_ATTRIBUTION_KEY_PREFIX + user.id)).toBe("1");
    forgetAttributedUsersForTests();
    const before = backend.requests({ path: "/rest/v1/signup_attribution" }).length;
    await recordSignupAttribution(client, data.session!, env());
    expect(backend.requests({ path: "/rest/v1/signup_attribution" }).length).toBe(before);
  });

  it("an account created two hours ago sends nothing and is marked; a failed upsert leaves the mark unset", async () => {
    const { user, session } = backend.createUser({ email: "old@example.test", created_at: new Date(Date.now() - 7_200_000).toISOString() });
    const client = newClient();
    await client.auth.setSession({ access_token: session.access_token, refresh_token: session.refresh_token });
    const { data } = await client.auth.getSession();
    remember({ session: data.session, loading: false, error: "" });
    await recordSignupAttribution(client, data.session!, env());
    expect(backend.rows("signup_attribution").filter((r) => r.user_id === user.id)).toEqual([]);
    expect(localStorage.getItem(SIGNUP_ATTRIBUTION_KEY_PREFIX + user.id)).toBe("1");

    const fresh = backend.createUser({ email: "fresh@example.test", created_at: new Date().toISOString() });
    await client.auth.setSession({ access_token: fresh.session.access_token, refresh_token: fresh.session.refresh_token });
    const current = (await client.auth.getSession()).data.session!;
    remember({ session: current, loading: false, error: "" });
    backend.addFault({ path: "/rest/v1/signup_attribution", status: 500, body: "{}" });
    await expect(recordSignupAttribution(client, current, env())).resolves.toBeUndefined();
    expect(localStorage.getItem(SIGNUP_ATTRIBUTION_KEY_PREFIX + fresh.user.id)).toBeNull();
    backend.clearFaults();
  });
});

describe("sign-out", () => {
  it("flushes the queued usage events, ends only this computer's session and empties the queue", async () => {
    const { session } = backend.createUser({ email: "leaving@example.test" });
    secrets.push(session.access_token, session.refresh_token);
    const client = newClient();
    setBackendClient(client);
    await client.auth.setSession({ access_token: session.access_token, refresh_token: session.refresh_token });
    remember({ session: (await client.auth.getSession()).data.session, loading: false, error: "" });
    const { latest } = track(client);
    await waitUntil(() => expect(latest().session).not.toBeNull());
    for (let n = 0; n < 3; n++) trackEvent("sign_out_probe", { n });
    await signOut(client);
    const sent = backend.store.events.filter((e) => e.event === "sign_out_probe");
    expect(sent.map((e) => e.props.n)).toEqual([0, 1, 2]);
    expect(sent.every((e) => e.app_version === "0.4.33" && e.platform === "linux")).toBe(true);
    expect(localStorage.getItem(ANALYTICS_BUFFER_KEY)).toBeNull();
    await waitUntil(() => expect(latest().session).toBeNull());
    expect(backend.requests({ path: "/auth/v1/logout" }).at(-1)?.query.scope).toBe("local");
  });

  it("with a backend that does not answer gives the flush up and still leaves the queue empty", async () => {
    const { session } = backend.createUser({ email: "offline@example.test" });
    secrets.push(session.access_token, session.refresh_token);
    const client = newClient();
    setBackendClient(client);
    await client.auth.setSession({ access_token: session.access_token, refresh_token: session.refresh_token });
    remember({ session: (await client.auth.getSession()).data.session, loading: false, error: "" });
    for (let n = 0; n < 10; n++) trackEvent("offline_probe", { n });
    // The answer would come long after the test's own time limit, so sign-out can end only through
    // its bound; the stalled send ends when the backend closes after the last test.
    backend.addFault({ path: "/rest/v1/rpc/track_events", delayMs: 600_000, times: 0 });
    await signOut(client);
    backend.clearFaults();
    expect(backend.requests({ path: "/rest/v1/rpc/track_events" }).length).toBeGreaterThan(0);
    expect(localStorage.getItem(ANALYTICS_BUFFER_KEY)).toBeNull();
  });
});
