// The rules of signing in that need no backend: which deep links are sign-in callbacks, how a
// failure reads on the sign-in screen, the region of a language tag, the attribution window, and
// the debounce of the provider buttons.
import { afterEach, beforeEach, describe, expect, it, vi } from "vitest";
import { CALLBACK_ERROR_MAX_LENGTH, failureText, parseAuthCallback } from "../src/auth/callback";
import { signupMethod, signupRegion, withinAttributionWindow } from "../src/auth/attribution";
import { launchBrowserSignIn, resetSignInDebounceForTests } from "../src/auth/session";
import { commandsCalled, installNative } from "./support/native";

describe("sign-in callback addresses", () => {
  it.each([
    ["the callback with a code", "parlune://auth/callback?code=abc-123", { kind: "code", code: "abc-123" }],
    ["a code beside other parameters", "parlune://auth/callback?state=x&code=c1", { kind: "code", code: "c1" }],
    ["scheme written in capitals", "PARLUNE://auth/callback?code=c1", { kind: "code", code: "c1" }],
    ["another scheme", "https://auth/callback?code=c1", { kind: "ignore" }],
    ["a scheme that only starts alike", "parlunex://auth/callback?code=c1", { kind: "ignore" }],
    ["another host", "parlune://login/callback?code=c1", { kind: "ignore" }],
    ["a host that only starts alike", "parlune://auth.evil/callback?code=c1", { kind: "ignore" }],
    ["another path", "parlune://auth/callback/extra?code=c1", { kind: "ignore" }],
    ["a path with a trailing slash", "parlune://auth/callback/?code=c1", { kind: "ignore" }],
    ["no path", "parlune://auth?code=c1", { kind: "ignore" }],
    ["an empty code", "parlune://auth/callback?code=", { kind: "ignore" }],
    ["nothing at all", "parlune://auth/callback", { kind: "ignore" }],
    ["an error beats a code", "parlune://auth/callback?code=c1&error=access_denied&error_description=User%20said%20no", { kind: "error", description: "User said no" }],
    ["an empty error description lets the code through", "parlune://auth/callback?error_description=&code=c1", { kind: "code", code: "c1" }],
    ["an error without description is no error", "parlune://auth/callback?error=server_error", { kind: "ignore" }],
    ["tokens in the fragment are never taken", "parlune://auth/callback#access_token=a.b.c&refresh_token=r1&token_type=bearer", { kind: "ignore" }],
    ["an access token alone", "parlune://auth/callback#access_token=a.b.c", { kind: "ignore" }],
    ["a code in the fragment only", "parlune://auth/callback#code=c1", { kind: "ignore" }],
    ["a query code with fragment tokens exchanges the code only", "parlune://auth/callback?code=c1#access_token=a&refresh_token=r", { kind: "code", code: "c1" }],
  ])("%s", (_label, url, expected) => {
    expect(parseAuthCallback(url)).toEqual(expected);
  });

  it("markup in a provider's message stays text and is cut to a sensible length", () => {
    const long = "<img src=x onerror=alert(1)>" + "x".repeat(1000);
    const parsed = parseAuthCallback(`parlune://auth/callback?error_description=${encodeURIComponent(long)}`);
    expect(parsed).toEqual({ kind: "error", description: long.slice(0, CALLBACK_ERROR_MAX_LENGTH) });
  });

  it("a text that is no URL fails", () => {
    expect(() => parseAuthCallback("not a url")).toThrow();
  });

  it.each([
    ["a plain error", new Error("User said no"), "Error: User said no"],
    ["a named error", Object.assign(new Error("invalid flow state"), { name: "AuthApiError" }), "AuthApiError: invalid flow state"],
    ["a type error", new TypeError("Invalid URL"), "TypeError: Invalid URL"],
    ["a string from the bridge", "plugin:opener|open_url is not available in this build.", "Error: plugin:opener|open_url is not available in this build."],
  ])("failure text of %s", (_label, error, text) => {
    expect(failureText(error)).toBe(text);
  });
});

describe("signup attribution rules", () => {
  it.each([
    ["en-US", "US"],
    ["es-419", "419"],
    ["zh-Hans-CN", "CN"],
    ["en_GB", "GB"],
    ["pt_br", "BR"],
    ["en", null],
    ["", null],
    ["x_123_de", "123"],
    ["nonsense", null],
  ])("region of %j is %j", (tag, region) => {
    expect(signupRegion(tag)).toBe(region);
  });

  const now = Date.parse("2026-12-15T12:00:00Z");
  it.each([
    ["five minutes ago", "2026-12-15T11:55:00Z", true],
    ["just under an hour ago", "2026-12-15T11:00:00.001Z", true],
    ["exactly an hour ago", "2026-12-15T11:00:00Z", false],
    ["two hours ago", "2026-12-15T10:00:00Z", false],
    ["a minute ahead (clock skew)", "2026-12-15T12:01:00Z", true],
    ["more than a minute ahead", "2026-12-15T12:01:00.001Z", false],
    ["unreadable", "yesterday-ish", false],
    ["missing", undefined, false],
  ])("an account created %s: attributed %s", (_label, created, expected) => {
    expect(withinAttributionWindow(created, now)).toBe(expected);
  });

  it.each([["apple", "apple"], ["google", "google"], ["email", "email"], ["github", "unknown"], [undefined, "unknown"]])(
    "signup method of %j is %j",
    (provider, method) => {
      expect(signupMethod(provider)).toBe(method);
    },
  );
});

describe("provider button debounce", () => {
  beforeEach(() => {
    vi.useFakeTimers({ now: Date.parse("2026-12-15T12:00:00Z") });
    resetSignInDebounceForTests();
  });
  afterEach(() => vi.useRealTimers());

  it("accepts one attempt per 1.5 s and opens the browser once each", async () => {
    const native = installNative(() => ({ value: null }));
    const produced: string[] = [];
    const producer = (url: string) => async () => {
      produced.push(url);
      return url;
    };
    await launchBrowserSignIn(producer("https://backend.test/one"));
    await vi.advanceTimersByTimeAsync(1_499);
    await launchBrowserSignIn(producer("https://backend.test/ignored"));
    await vi.advanceTimersByTimeAsync(1);
    await launchBrowserSignIn(producer("https://backend.test/two"));
    await vi.advanceTimersByTimeAsync(0);
    expect(produced).toEqual(["https://backend.test/one", "https://backend.test/two"]);
    expect(native.calls.filter((c) => c.cmd === "plugin:opener|open_url").map((c) => c.args.url)).toEqual(produced);
  });

  it("a failed producer lets the next click through at once", async () => {
    const native = installNative(() => ({ value: null }));
    await expect(launchBrowserSignIn(async () => Promise.reject(new Error("offline")))).rejects.toThrow("offline");
    await launchBrowserSignIn(async () => "https://backend.test/again");
    await vi.advanceTimersByTimeAsync(0);
    expect(commandsCalled(native, "plugin:opener")).toEqual(["plugin:opener|open_url"]);
  });

  it("a producer that returns nothing opens nothing, and a browser that cannot open is a failure", async () => {
    const native = installNative((call) => (call.cmd === "plugin:opener|open_url" ? { error: "No browser is installed." } : { value: null }));
    await launchBrowserSignIn(async () => undefined);
    expect(native.calls).toEqual([]);
    await vi.advanceTimersByTimeAsync(1_500);
    await expect(launchBrowserSignIn(async () => "https://backend.test/x")).rejects.toThrow("Parlune couldn’t open your web browser: No browser is installed.");
  });
});
