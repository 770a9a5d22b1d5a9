// The stored sign-in read without the backend client: the key the client uses for the backend's
// host, and which stored records name a user.
import { beforeEach, describe, expect, it } from "vitest";
import { createBackendClient } from "../src/backend/client";
import { sessionStorageKey, storedUserId } from "../src/backend/storedSession";

const settings = { backendUrl: "http://127.0.0.1:9", anonKey: "public-key", speechUrl: "" };
const session = { access_token: "a.b.c", refresh_token: "r", token_type: "bearer", expires_in: 3600, expires_at: 1, user: { id: "user-1" } };

beforeEach(() => localStorage.clear());

describe("stored session", () => {
  it.each([
    ["http://127.0.0.1:54321", "sb-127-auth-token"],
    ["https://api.parlune.app", "sb-api-auth-token"],
    ["not an address", "sb--auth-token"],
  ])("the key for %s is %s", (backendUrl, key) => {
    expect(sessionStorageKey({ ...settings, backendUrl })).toBe(key);
  });

  it("is the key the client stores its session under", async () => {
    const client = createBackendClient(settings, { storage: localStorage });
    expect((client.auth as unknown as { storageKey: string }).storageKey).toBe(sessionStorageKey(settings));
  });

  it.each([
    ["a whole session", JSON.stringify(session), "user-1"],
    ["an expired session (the client refreshes it)", JSON.stringify({ ...session, expires_at: 0 }), "user-1"],
    ["nothing", null, null],
    ["no JSON", "{not json", null],
    ["a bare value", "42", null],
    ["no refresh token", JSON.stringify({ ...session, refresh_token: undefined }), null],
    ["no expiry", JSON.stringify({ ...session, expires_at: undefined }), null],
    ["no user", JSON.stringify({ ...session, user: null }), null],
    ["an empty user id", JSON.stringify({ ...session, user: { id: "" } }), null],
  ])("%s stored: user %s", (_what, stored, user) => {
    if (stored !== null) localStorage.setItem(sessionStorageKey(settings), stored);
    expect(storedUserId(localStorage, settings)).toBe(user);
  });
});
