// The dictation usage queue (each record reported once, kept until the backend took it) and the
// warm-up of the session function (at most once per 240 s, never without a signed-in user).
import { afterEach, beforeEach, describe, expect, it, vi } from "vitest";
import { FunctionError } from "../src/backend/client";
import { DictationWarmup, flushDictationUsage, queueDictationUsage, USAGE_KEY_PREFIX, type UsageEnvironment } from "../src/dictation/usage";

function usageEnv(answers: Record<string, number> = {}) {
  const reported: string[] = [];
  const settled: string[] = [];
  let user: string | null = "user-1";
  const env: UsageEnvironment = {
    storage: () => localStorage,
    signedInUserId: async () => user,
    report: async ({ sessionId, durationSeconds }) => {
      reported.push(`${sessionId}:${durationSeconds}`);
      const status = answers[sessionId];
      if (status) throw new FunctionError("Edge Function returned a non-2xx status code", status);
    },
    dispatch: (userId) => void settled.push(userId),
  };
  return { env, reported, settled, signIn: (id: string | null) => (user = id) };
}

const put = (sessionId: string, value: unknown) =>
  localStorage.setItem(USAGE_KEY_PREFIX + sessionId, typeof value === "string" ? value : JSON.stringify(value));
const keys = () => Object.keys(localStorage).filter((k) => k.startsWith(USAGE_KEY_PREFIX)).sort();

beforeEach(() => localStorage.clear());

describe("usage queue", () => {
  it("reports a queued record once and removes it, then announces the settled user", async () => {
    const u = usageEnv();
    queueDictationUsage({ userId: "user-1", sessionId: "s1", durationSeconds: 2.5 }, u.env);
    await flushDictationUsage("user-1", u.env);
    await flushDictationUsage("user-1", u.env);
    expect(u.reported).toEqual(["s1:2.5"]);
    expect(keys()).toEqual([]);
    expect(u.settled).toEqual(["user-1"]);
  });

  it("skips broken records and other users' records, leaving them in place", async () => {
    const u = usageEnv();
    put("bad-json", "{nope");
    put("empty", "");
    put("other", { userId: "user-2", sessionId: "other", durationSeconds: 1 });
    put("negative", { userId: "user-1", sessionId: "negative", durationSeconds: -1 });
    put("infinite", { userId: "user-1", sessionId: "infinite", durationSeconds: "1e999" });
    put("noid", { userId: "user-1", sessionId: "", durationSeconds: 1 });
    put("good", { userId: "user-1", sessionId: "good", durationSeconds: 0 });
    await flushDictationUsage("user-1", u.env);
    expect(u.reported).toEqual(["good:0"]);
    expect(keys()).toEqual(["bad-json", "empty", "infinite", "negative", "noid", "other"].map((k) => USAGE_KEY_PREFIX + k));
  });

  it("a 409 removes its key without an announcement; a 500 stops the flush and keeps what is left", async () => {
    const u = usageEnv({ gone: 409, broken: 500 });
    put("gone", { userId: "user-1", sessionId: "gone", durationSeconds: 1 });
    await flushDictationUsage("user-1", u.env);
    expect(keys()).toEqual([]);
    expect(u.settled).toEqual([]);
    put("broken", { userId: "user-1", sessionId: "broken", durationSeconds: 1 });
    put("later", { userId: "user-1", sessionId: "later", durationSeconds: 1 });
    await flushDictationUsage("user-1", u.env);
    // storage key order is insertion order here: the failed record stops the one after it
    expect(u.reported).toEqual(["gone:1", "broken:1"]);
    expect(keys()).toEqual([USAGE_KEY_PREFIX + "broken", USAGE_KEY_PREFIX + "later"]);
  });

  it("a 404 removes its key too and the flush goes on", async () => {
    const u = usageEnv({ unknown: 404 });
    put("unknown", { userId: "user-1", sessionId: "unknown", durationSeconds: 1 });
    put("known", { userId: "user-1", sessionId: "known", durationSeconds: 3 });
    await flushDictationUsage("user-1", u.env);
    expect(keys()).toEqual([]);
    expect(u.reported.sort()).toEqual(["known:3", "unknown:1"]);
    expect(u.settled).toEqual(["user-1"]);
  });

  it("a record left when its user signed out is reported after that user signs in again", async () => {
    const u = usageEnv();
    u.signIn(null);
    queueDictationUsage({ userId: "user-1", sessionId: "left", durationSeconds: 4 }, u.env);
    await flushDictationUsage("user-1", u.env);
    expect(u.reported).toEqual([]);
    u.signIn("user-2");
    await flushDictationUsage("user-1", u.env);
    await flushDictationUsage("user-2", u.env);
    expect(u.reported).toEqual([]);
    u.signIn("user-1");
    await flushDictationUsage("user-1", u.env);
    expect(u.reported).toEqual(["left:4"]);
  });

  it("one flush per user at a time", async () => {
    const u = usageEnv();
    put("a", { userId: "user-1", sessionId: "a", durationSeconds: 1 });
    const first = flushDictationUsage("user-1", u.env);
    expect(flushDictationUsage("user-1", u.env)).toBe(first);
    await first;
    expect(u.reported).toEqual(["a:1"]);
  });

  it("queueing throws when local storage refuses", () => {
    const u = usageEnv();
    const refusing = { ...u.env, storage: () => ({ setItem: () => { throw new Error("QuotaExceededError"); } }) as unknown as Storage };
    expect(() => queueDictationUsage({ userId: "user-1", sessionId: "x", durationSeconds: 1 }, refusing)).toThrow("QuotaExceededError");
  });
});

describe("warm-up", () => {
  let now = 0;
  let requests: { url: string; init: RequestInit }[];
  let token: string | null;
  const fetcher = vi.fn(async (url: string | URL | Request, init?: RequestInit) => {
    requests.push({ url: String(url), init: init ?? {} });
    return new Response("{}", { status: 500 });
  });
  const warmup = (functionsUrl = "https://backend.test/functions/v1/") =>
    new DictationWarmup({ functionsUrl, anonKey: "public-key", getAccessToken: () => token, now: () => now, fetch: fetcher as never });

  beforeEach(() => {
    now = 1_000_000;
    requests = [];
    token = "access-token";
  });
  afterEach(() => fetcher.mockClear());

  it("sends one GET per 240 s with the user's token and the public key, uncached", async () => {
    const w = warmup();
    expect(await w.warm()).toBe(true);
    now += 239_999;
    expect(await w.warm()).toBe(false);
    now += 1;
    expect(await w.warm()).toBe(true);
    expect(requests.map((r) => r.url)).toEqual(Array(2).fill("https://backend.test/functions/v1/create-dictation-session"));
    expect(requests[0]!.init).toMatchObject({ method: "GET", cache: "no-store", headers: { Authorization: "Bearer access-token", apikey: "public-key" } });
  });

  it("a session's use counts as a warm-up; reset and force send at once", async () => {
    const w = warmup();
    w.noteUsed();
    expect(await w.warm()).toBe(false);
    expect(await w.warm({ force: true })).toBe(true);
    w.reset();
    expect(await w.warm()).toBe(true);
    expect(requests).toHaveLength(2);
  });

  it("without a signed-in user sends nothing and does not restart the spacing", async () => {
    const w = warmup();
    token = null;
    expect(await w.warm()).toBe(false);
    token = "access-token";
    expect(await w.warm()).toBe(true);
    expect(requests).toHaveLength(1);
  });

  it("joins a warm-up in flight, and a failed request resolves false", async () => {
    const w = new DictationWarmup({
      functionsUrl: "https://backend.test/functions/v1",
      anonKey: "k",
      getAccessToken: () => "t",
      now: () => now,
      fetch: (async () => Promise.reject(new TypeError("Failed to fetch"))) as never,
    });
    const first = w.warm();
    expect(w.warm({ force: true })).toBe(first);
    expect(await first).toBe(false);
    expect(await new DictationWarmup({ functionsUrl: "", anonKey: "k", getAccessToken: () => "t" }).warm()).toBe(false);
  });
});
