// Usage analytics: the name and props rules, the bounded queue, batching, removal of exactly the
// events that were sent while the queue changes under a running send, the failure counter, and the
// bounded flush at sign-out.
import { afterEach, beforeEach, describe, expect, it, vi } from "vitest";
import {
  ANALYTICS_BUFFER_KEY,
  AnalyticsQueue,
  cleanProps,
  isValidEventName,
  loadQueue,
  type AnalyticsEnvironment,
  type AnalyticsEvent,
} from "../src/analytics/analytics";

interface Harness {
  env: AnalyticsEnvironment;
  sent: AnalyticsEvent[][];
  /** Answers of the next sends: true, false, or a promise the test settles. */
  answers: (boolean | Promise<boolean>)[];
  signedIn: boolean;
  authListener?: (signedIn: boolean) => void;
}

function harness(overrides: Partial<AnalyticsEnvironment> = {}): Harness {
  const h: Harness = { sent: [], answers: [], signedIn: true } as unknown as Harness;
  h.env = {
    enabled: () => true,
    storage: () => localStorage,
    isSignedIn: async () => h.signedIn,
    send: async (events) => {
      h.sent.push(events);
      return h.answers.length > 0 ? await h.answers.shift()! : true;
    },
    appVersion: async () => "0.4.33",
    platform: async () => "linux",
    onAuthChange: (listener) => {
      h.authListener = listener;
    },
    locale: () => "en-US",
    sessionId: "6f1c5a43-0a4e-4c3e-9d7b-1b2f8a6c0d11",
    ...overrides,
  };
  return h;
}

const names = (events: AnalyticsEvent[]) => events.map((e) => e.props.n);
const stored = (): AnalyticsEvent[] => JSON.parse(localStorage.getItem(ANALYTICS_BUFFER_KEY) ?? "[]");

beforeEach(() => {
  localStorage.clear();
  vi.useFakeTimers();
});
afterEach(() => {
  vi.useRealTimers();
});

describe("event names and props", () => {
  it.each([
    ["desktop_first_dictation", true],
    ["step_2nd", true],
    ["a", true],
    ["a".repeat(64), true],
    ["a".repeat(65), false],
    ["Desktop_first", false],
    ["first-dictation", false],
    ["first__dictation", false],
    ["_first", false],
    ["first_", false],
    ["1first", false],
    ["", false],
  ])("%s → %s", (name, ok) => {
    expect(isValidEventName(name)).toBe(ok);
  });

  it.each([
    ["none", undefined, {}],
    ["an object", { step: "use_case", index: 2 }, { step: "use_case", index: 2 }],
    ["a list", ["a"], {}],
    ["a number", 4, {}],
    ["undefined values and functions fall away", { a: 1, b: undefined, f: () => 1 }, { a: 1 }],
    ["3,500 bytes", { t: "x".repeat(3500 - 8) }, { t: "x".repeat(3500 - 8) }],
    ["3,501 bytes", { t: "x".repeat(3501 - 8) }, {}],
    ["multi-byte text counted in UTF-8", { t: "é".repeat(1747) }, {}],
  ])("props: %s", (_label, props, expected) => {
    expect(cleanProps(props)).toEqual(expected);
  });

  it("props that cannot become JSON give {}", () => {
    const loop: Record<string, unknown> = {};
    loop.self = loop;
    expect(cleanProps(loop)).toEqual({});
    expect(cleanProps({ big: 1n })).toEqual({});
  });

  it("a bad name, or statistics switched off, stores nothing", () => {
    const off = harness({ enabled: () => false });
    new AnalyticsQueue(off.env).track("desktop_first_dictation");
    const on = new AnalyticsQueue(harness().env);
    on.track("Bad-Name");
    expect(localStorage.getItem(ANALYTICS_BUFFER_KEY)).toBeNull();
    expect(on.pending).toEqual([]);
  });

  it("records the event's fields in their order, with the platform and version once known", async () => {
    const queue = new AnalyticsQueue(harness().env);
    queue.track("first_event", { a: 1 });
    await vi.advanceTimersByTimeAsync(0);
    queue.track("second_event");
    const [first, second] = stored();
    expect(Object.keys(first)).toEqual(["event", "occurred_at", "locale", "session_id", "props"]);
    expect(second).toMatchObject({ event: "second_event", platform: "linux", app_version: "0.4.33", locale: "en-US", props: {} });
    expect(Object.keys(second)).toEqual(["event", "occurred_at", "platform", "app_version", "locale", "session_id", "props"]);
    expect(Number.isNaN(Date.parse(first.occurred_at))).toBe(false);
  });
});

describe("the stored queue", () => {
  it("keeps the newest 200 of 205 events recorded while signed out and sends none", async () => {
    const h = harness();
    h.signedIn = false;
    const queue = new AnalyticsQueue(h.env);
    for (let n = 0; n < 205; n++) queue.track("tick", { n });
    await vi.advanceTimersByTimeAsync(31_000);
    expect(h.sent).toEqual([]);
    expect(names(stored())).toEqual(Array.from({ length: 200 }, (_, i) => i + 5));
  });

  it("loads only records with a text event name, the newest 200, and survives garbage", () => {
    const entries = [{ event: "a_b", props: {} }, { props: {} }, 7, null, { event: 3 }];
    localStorage.setItem(ANALYTICS_BUFFER_KEY, JSON.stringify(entries));
    expect(loadQueue(localStorage).map((e) => e.event)).toEqual(["a_b"]);
    localStorage.setItem(ANALYTICS_BUFFER_KEY, "{not json");
    expect(loadQueue(localStorage)).toEqual([]);
    localStorage.setItem(ANALYTICS_BUFFER_KEY, JSON.stringify(Array.from({ length: 250 }, (_, n) => ({ event: "e", props: { n } }))));
    expect(names(loadQueue(localStorage))).toEqual(Array.from({ length: 200 }, (_, i) => i + 50));
  });

  it("a burst is sent once, 4 s after its last event", async () => {
    const h = harness();
    const queue = new AnalyticsQueue(h.env);
    queue.track("one");
    await vi.advanceTimersByTimeAsync(3_000);
    queue.track("two");
    await vi.advanceTimersByTimeAsync(3_999);
    expect(h.sent).toEqual([]);
    await vi.advanceTimersByTimeAsync(1);
    expect(h.sent.map((batch) => batch.map((e) => e.event))).toEqual([["one", "two"]]);
    expect(localStorage.getItem(ANALYTICS_BUFFER_KEY)).toBeNull();
  });
});

describe("flushing", () => {
  it("sends 120 events in calls of 50, 50 and 20, each with the version filled in", async () => {
    const h = harness();
    localStorage.setItem(ANALYTICS_BUFFER_KEY, JSON.stringify(Array.from({ length: 120 }, (_, i) => ({ event: "e", props: { n: i } }))));
    const queue = new AnalyticsQueue(h.env);
    await queue.flush();
    expect(h.sent.map((b) => b.length)).toEqual([50, 50, 20]);
    expect(h.sent.flat().map((e) => e.props.n)).toEqual(Array.from({ length: 120 }, (_, i) => i));
    expect(h.sent.flat().every((e) => e.app_version === "0.4.33")).toBe(true);
    expect(queue.pending).toEqual([]);
  });

  it("removes the sent events by identity: events recorded and a queue cleared during a send are kept right", async () => {
    const h = harness();
    const queue = new AnalyticsQueue(h.env);
    for (let n = 0; n < 60; n++) queue.track("e", { n });
    let release!: (ok: boolean) => void;
    h.answers.push(new Promise<boolean>((resolve) => (release = resolve)));
    const running = queue.flush();
    await vi.advanceTimersByTimeAsync(0);
    expect(h.sent[0].map((e) => e.props.n)).toEqual(Array.from({ length: 50 }, (_, i) => i));
    // while the first batch is in flight: the queue is emptied (sign-out) and new events arrive
    queue.clear();
    queue.track("e", { n: "late-1" });
    queue.track("e", { n: "late-2" });
    expect(queue.flush()).toBe(running);
    release(true);
    await running;
    // nothing of the new events was dropped in place of the sent batch, and nothing old came back
    expect(h.sent.slice(1).flat().map((e) => e.props.n)).toEqual(["late-1", "late-2"]);
    expect(queue.pending).toEqual([]);
  });

  it("keeps events recorded during a send at the end of the queue for the next batch", async () => {
    const h = harness();
    const queue = new AnalyticsQueue(h.env);
    for (let n = 0; n < 3; n++) queue.track("e", { n });
    let release!: (ok: boolean) => void;
    h.answers.push(new Promise<boolean>((resolve) => (release = resolve)), false);
    const running = queue.flush();
    await vi.advanceTimersByTimeAsync(0);
    queue.track("e", { n: 3 });
    release(true);
    await running;
    expect(names(h.sent[1])).toEqual([3]);
    expect(names(queue.pending)).toEqual([3]);
    expect(names(stored())).toEqual([3]);
  });

  it("a backend failing three flushes in a row loses that batch of 50 only", async () => {
    const h = harness();
    localStorage.setItem(ANALYTICS_BUFFER_KEY, JSON.stringify(Array.from({ length: 70 }, (_, i) => ({ event: "e", props: { n: i } }))));
    const queue = new AnalyticsQueue(h.env);
    h.answers.push(false, false);
    await queue.flush();
    await queue.flush();
    expect(queue.pending.length).toBe(70);
    h.answers.push(false);
    await queue.flush();
    expect(names(queue.pending)).toEqual(Array.from({ length: 20 }, (_, i) => i + 50));
    await queue.flush();
    expect(names(h.sent[3])).toEqual(Array.from({ length: 20 }, (_, i) => i + 50));
    expect(queue.pending).toEqual([]);
  });

  it("a success resets the failure counter", async () => {
    const h = harness();
    const queue = new AnalyticsQueue(h.env);
    queue.track("a");
    h.answers.push(false, false, true);
    await queue.flush();
    await queue.flush();
    await queue.flush();
    queue.track("b");
    h.answers.push(false, false);
    await queue.flush();
    await queue.flush();
    expect(queue.pending.map((e) => e.event)).toEqual(["b"]);
  });

  it("sends nothing without a signed-in user, also when asking fails", async () => {
    const h = harness({ isSignedIn: async () => Promise.reject(new Error("storage broken")) });
    const queue = new AnalyticsQueue(h.env);
    queue.track("a");
    await queue.flush();
    expect(h.sent).toEqual([]);
    expect(queue.pending.length).toBe(1);
  });

  it("flushes 1 s after a sign-in and empties the queue at a sign-out", async () => {
    const h = harness();
    h.signedIn = false;
    const queue = new AnalyticsQueue(h.env);
    queue.track("a");
    await vi.advanceTimersByTimeAsync(5_000);
    h.signedIn = true;
    h.authListener!(true);
    await vi.advanceTimersByTimeAsync(999);
    expect(h.sent).toEqual([]);
    await vi.advanceTimersByTimeAsync(1);
    expect(h.sent.length).toBe(1);
    queue.track("b");
    h.authListener!(false);
    expect(queue.pending).toEqual([]);
    expect(localStorage.getItem(ANALYTICS_BUFFER_KEY)).toBeNull();
  });

  it("sign-out with 10 queued events and an unreachable backend waits at most 1.5 s and leaves the queue empty", async () => {
    const h = harness({ send: () => new Promise<boolean>(() => {}) });
    const queue = new AnalyticsQueue(h.env);
    for (let n = 0; n < 10; n++) queue.track("e", { n });
    let done = false;
    const signOut = queue.flushBeforeSignOut().then(() => (done = true));
    await vi.advanceTimersByTimeAsync(1_499);
    expect(done).toBe(false);
    await vi.advanceTimersByTimeAsync(1);
    await signOut;
    expect(queue.pending).toEqual([]);
    expect(localStorage.getItem(ANALYTICS_BUFFER_KEY)).toBeNull();
  });

  it("never throws into the caller when storage refuses", () => {
    const broken = {
      getItem: () => {
        throw new Error("denied");
      },
      setItem: () => {
        throw new Error("quota");
      },
      removeItem: () => {
        throw new Error("denied");
      },
    } as unknown as Storage;
    const queue = new AnalyticsQueue(harness({ storage: () => broken }).env);
    expect(() => queue.track("a")).not.toThrow();
    expect(queue.pending.length).toBe(1);
  });
});
