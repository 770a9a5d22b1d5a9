// The main window's early shortcut registrar: the stored session's user it registers for, and the
// one registrar the shell takes over (never a second one started beside it).
import { afterEach, describe, expect, it } from "vitest";
import { sessionStorageKey, startupShortcuts, storedSessionUser, takeStartupShortcuts } from "../src/app/startupShortcuts";

afterEach(() => localStorage.clear());

describe("the stored session's user", () => {
  it("is the key the backend client keeps its session under", () => {
    expect(sessionStorageKey("http://127.0.0.1:9")).toBe("sb-127-auth-token");
    expect(sessionStorageKey("https://api.parlune.app")).toBe("sb-api-auth-token");
    expect(sessionStorageKey("not a url")).toBeNull();
  });

  it.each([
    ["a stored session", JSON.stringify({ access_token: "a", user: { id: "user-7" } }), "user-7"],
    ["nothing stored", null, null],
    ["text that is no JSON", "{user", null],
    ["a session without a user", JSON.stringify({ access_token: "a" }), null],
    ["an empty id", JSON.stringify({ user: { id: "" } }), null],
    ["JSON null", "null", null],
  ])("%s", (_label, stored, user) => {
    if (stored !== null) localStorage.setItem(sessionStorageKey()!, stored);
    expect(storedSessionUser()).toBe(user);
  });
});

describe("the early registrar", () => {
  it("is started once and taken over by the shell; a later shell gets one of its own", () => {
    localStorage.setItem(sessionStorageKey()!, JSON.stringify({ user: { id: "user-7" } }));
    startupShortcuts();
    const first = takeStartupShortcuts();
    expect(first.storedUser).toBe("user-7");
    // the entry's call coming after the shell took it starts nothing
    startupShortcuts();
    const second = takeStartupShortcuts();
    expect(second.registrar).not.toBe(first.registrar);
  });
});
