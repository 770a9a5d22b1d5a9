// AI connections: a history key's status and a new token's format, the key calls with their account
// check and failure codes against the fake backend, the panel's operations and their texts, the
// setup messages of every client and computer, and when the connections welcome card shows.
import { beforeEach, describe, expect, it } from "vitest";
import { en } from "../src/i18n/tables/en";
import { formatText } from "../src/i18n/locale";
import { resolveUiMessage } from "../src/errors/translate";
import {
  HistoryKeysError,
  callHistoryKeys,
  createHistoryKey,
  isHistoryToken,
  keyStatus,
  listHistoryKeys,
  nextExpiryIn,
  revokeHistoryKey,
  type HistoryKey,
} from "../src/connections/historyKeys";
import { KeysPanelModel, type KeysServices } from "../src/connections/keysPanel";
import { AI_CLIENTS, clientGuide, otherClientInstructions, setupMessage, withoutScheme, type GuideAddresses } from "../src/connections/setupGuide";
import { checkWelcomeRows, isWelcomeDone, markWelcomeDone, welcomeKey, welcomeQuiet, welcomeShown } from "../src/connections/welcome";
import { useSignedInBackend } from "./support/signedInBackend";
import { deferred } from "./support/deferred";

const NOW = Date.UTC(2026, 11, 16, 12, 0);
const iso = (ms: number) => new Date(ms).toISOString();
const key = (id: string, fields: Partial<HistoryKey> = {}): HistoryKey => ({ id, name: `Key ${id}`, token_prefix: "plk_0123", expires_at: iso(NOW + 86_400_000), revoked_at: null, ...fields });
const TOKEN = `plk_${"0123456789abcdef".repeat(4)}`;

describe("a key's status and a token's format", () => {
  it.each([
    ["revoked, though not expired", key("a", { revoked_at: iso(NOW - 1) }), "revoked"],
    ["revoked and expired", key("a", { revoked_at: iso(NOW - 1), expires_at: iso(NOW - 5) }), "revoked"],
    ["expiry equal to now", key("a", { expires_at: iso(NOW) }), "expired"],
    ["expiry a moment ago", key("a", { expires_at: iso(NOW - 1) }), "expired"],
    ["unreadable expiry", key("a", { expires_at: "" }), "expired"],
    ["expiry a moment ahead", key("a", { expires_at: iso(NOW + 1) }), "active"],
  ])("%s is %s", (_name, k, status) => {
    expect(keyStatus(k, NOW)).toBe(status);
  });

  it.each([
    [TOKEN, true],
    [TOKEN.toUpperCase(), false],
    [`plk_${"0123456789ABCDEF".repeat(4)}`, false],
    [TOKEN.slice(0, -1), false],
    [`${TOKEN}0`, false],
    [`pl_${"0".repeat(64)}`, false],
    [`plk-${"0".repeat(64)}`, false],
    [`p1k_${"0".repeat(64)}`, false],
    [` ${TOKEN}`, false],
    [42, false],
  ])("%j is a token: %s", (value, valid) => {
    expect(isHistoryToken(value)).toBe(valid);
  });

  it("names the time until the nearest active key expires", () => {
    const keys = [key("a", { expires_at: iso(NOW + 5000) }), key("b", { expires_at: iso(NOW + 2000) }), key("c", { expires_at: iso(NOW + 1000), revoked_at: iso(NOW) })];
    expect(nextExpiryIn(keys, NOW)).toBe(2000);
    expect(nextExpiryIn([key("x", { expires_at: iso(NOW - 1) })], NOW)).toBeNull();
  });
});

describe("the key calls on the backend", () => {
  const fake = useSignedInBackend();
  let userId: string;
  beforeEach(async () => {
    fake.backend.clearFaults();
    fake.backend.configure({ malformedKeyToken: false });
    userId = await fake.signInNewUser();
  });
  const codeOf = (promise: Promise<unknown>) => promise.then(() => "none", (e: unknown) => (e instanceof HistoryKeysError ? e.code : `other: ${String(e)}`));

  it("creates, lists with revoked keys and revokes for the signed-in user", async () => {
    const created = await createHistoryKey(userId, "  Laptop  ", 7);
    expect(isHistoryToken(created.token)).toBe(true);
    expect(created.key).toMatchObject({ name: "Laptop", revoked_at: null, token_prefix: created.token.slice(0, 12) });
    await revokeHistoryKey(userId, created.key.id);
    const listed = await listHistoryKeys(userId);
    expect(listed.map((k) => [k.id, keyStatus(k)])).toEqual([[created.key.id, "revoked"]]);
    const [get] = fake.backend.requests({ method: "GET", path: "/functions/v1/history-api-keys" });
    expect(get.bodyText ?? "").toBe("");
  });

  it.each([
    ["another user's session", async () => { await fake.signInNewUser(); }, "account_changed"],
    ["no session", async () => { await fake.client.auth.signOut({ scope: "local" }); }, "account_changed"],
    ["an error status", async () => fake.backend.addFault({ path: "/functions/v1/history-api-keys", status: 500 }), "request_failed"],
    ["a dropped connection", async () => fake.backend.addFault({ path: "/functions/v1/history-api-keys", drop: true }), "request_failed"],
    ["an error field in a good answer", async () => fake.backend.addFault({ path: "/functions/v1/history-api-keys", status: 200, body: { error: "preview_disabled" } }), "request_failed"],
    ["an answer without keys", async () => fake.backend.addFault({ path: "/functions/v1/history-api-keys", status: 200, body: { items: [] } }), "invalid_response"],
  ])("a list with %s fails with %s", async (_name, arrange, code) => {
    await arrange();
    expect(await codeOf(listHistoryKeys(userId))).toBe(code);
  });

  it("refuses a created key whose token is malformed, and never puts a token into the error", async () => {
    fake.backend.configure({ malformedKeyToken: true });
    const failure = await createHistoryKey(userId, "Odd", 30).catch((e: unknown) => e);
    expect(failure).toBeInstanceOf(HistoryKeysError);
    expect((failure as HistoryKeysError).code).toBe("invalid_response");
    const stored = (fake.backend.historyKeys(userId)[0].token as string).toUpperCase();
    expect(`${(failure as Error).message} ${(failure as Error).stack}`).not.toContain(stored);
    // the key exists on the server and is listed after a refresh
    expect((await listHistoryKeys(userId)).map((k) => k.name)).toEqual(["Odd"]);
  });

  it("drops an answer when the account changed while the call ran", async () => {
    fake.backend.addFault({ path: "/functions/v1/history-api-keys", hold: "keys" });
    const call = codeOf(callHistoryKeys(userId));
    await new Promise<void>((resolve) => {
      const poll = () => (fake.backend.requests({ path: "/functions/v1/history-api-keys" }).length ? resolve() : setTimeout(poll, 10));
      poll();
    });
    await fake.signInNewUser();
    fake.backend.release("keys");
    expect(await call).toBe("account_changed");
  });
});

function fakeServices(overrides: Partial<KeysServices> = {}): KeysServices & { copied: string[] } {
  const copied: string[] = [];
  return {
    list: async () => ({ keys: [] }),
    refresh: async () => [],
    create: async (_u, name) => ({ key: key("new", { name }), token: TOKEN }),
    revoke: async () => undefined,
    copy: async (value) => void copied.push(value),
    now: () => NOW,
    copied,
    ...overrides,
  };
}

const shownText = (m: KeysPanelModel, line: "error" | "status") => resolveUiMessage(m.current[line], en);

describe("the keys panel", () => {
  it.each([
    ["an answer without keys", { list: async () => ({}) }, en.history.unavailable],
    ["an error answer", { list: async () => { throw new HistoryKeysError("request_failed", true); } }, en.history.unavailable],
    ["a failed request", { list: async () => { throw new HistoryKeysError("request_failed"); } }, en.history.loadFailed],
    ["another account", { list: async () => { throw new HistoryKeysError("account_changed"); } }, en.history.loadFailed],
  ])("at start, %s shows its text", async (_name, services, message) => {
    const model = new KeysPanelModel("u", fakeServices(services), () => {});
    await model.start();
    expect(shownText(model, "error")).toBe(message);
    expect(model.current.busy).toBe(false);
  });

  it.each([
    ["refresh", (m: KeysPanelModel) => m.refresh(), { refresh: async () => { throw new HistoryKeysError("account_changed"); } }, en.history.loadFailedConnection],
    ["create", (m: KeysPanelModel) => m.create("Mine"), { create: async () => { throw new HistoryKeysError("invalid_response"); } }, en.history.createFailed],
    ["revoke", (m: KeysPanelModel) => m.revoke(key("a")), { revoke: async () => { throw new HistoryKeysError("request_failed"); } }, en.history.revokeFailed],
  ])("a failed %s shows its text and keeps the list", async (_name, run, services, message) => {
    const model = new KeysPanelModel("u", fakeServices({ list: async () => ({ keys: [key("a")] }), ...services }), () => {});
    await model.start();
    await run(model);
    expect(shownText(model, "error")).toBe(message);
    expect(model.current.keys.map((k) => k.id)).toEqual(["a"]);
    expect(model.current.shown).toBeNull();
  });

  it("puts a created key first, shows its token once and forgets it when hidden", async () => {
    const services = fakeServices({ list: async () => ({ keys: [key("old")] }) });
    const model = new KeysPanelModel("u", services, () => {});
    await model.start();
    model.setName("  Laptop ");
    await model.create("My local AI tool");
    expect(model.current.keys.map((k) => [k.id, k.name])).toEqual([["new", "Laptop"], ["old", "Key old"]]);
    expect(model.current.shown).toEqual({ id: "new", token: TOKEN });
    expect(model.canCreate("My local AI tool")).toBe(false);
    await model.copyKey();
    expect(services.copied).toEqual([TOKEN]);
    expect(shownText(model, "status")).toBe("Key copied. Keep it private.");
    model.hideKey();
    expect(model.current.shown).toBeNull();
    expect(shownText(model, "status")).toBe("Key hidden. It cannot be shown again.");
    expect(JSON.stringify(model.current)).not.toContain(TOKEN);
  });

  it("uses the default name until edited and refuses a blank one", async () => {
    const names: string[] = [];
    const model = new KeysPanelModel("u", fakeServices({ create: async (_u, name) => (names.push(name), { key: key(`k${names.length}`), token: TOKEN }) }), () => {});
    await model.start();
    await model.create("My local AI tool");
    model.hideKey();
    model.setName("   ");
    expect(model.canCreate("My local AI tool")).toBe(false);
    await model.create("My local AI tool");
    expect(names).toEqual(["My local AI tool"]);
  });

  it("allows no create at 10 active keys, and again after revoking one", async () => {
    const ten = Array.from({ length: 10 }, (_, i) => key(`k${i}`));
    const extra = [key("old", { expires_at: iso(NOW - 1) }), key("gone", { revoked_at: iso(NOW - 1) })];
    const model = new KeysPanelModel("u", fakeServices({ list: async () => ({ keys: [...ten, ...extra] }) }), () => {});
    await model.start();
    expect([model.atLimit(), model.canCreate("x")]).toEqual([true, false]);
    await model.revoke(ten[3]);
    expect(shownText(model, "status")).toBe("Access revoked for Key k3.");
    expect(keyStatus(model.current.keys[3], NOW)).toBe("revoked");
    expect([model.atLimit(), model.canCreate("x")]).toEqual([false, true]);
  });

  it("stops showing the new key when it is revoked", async () => {
    const model = new KeysPanelModel("u", fakeServices(), () => {});
    await model.start();
    await model.create("x");
    await model.revoke(model.current.keys[0]);
    expect(model.current.shown).toBeNull();
  });

  it("drops answers that arrive after the panel closed, and forgets the token on close", async () => {
    const list = deferred<unknown>();
    let changes = 0;
    const model = new KeysPanelModel("u", fakeServices({ list: () => list.promise }), () => changes++);
    const start = model.start();
    model.close();
    const seen = changes;
    list.resolve({ keys: [key("late")] });
    await start;
    expect(changes).toBe(seen);
    expect(model.current.keys).toEqual([]);

    const open = new KeysPanelModel("u", fakeServices(), () => {});
    await open.start();
    await open.create("x");
    open.close();
    expect(open.current.shown).toBeNull();
  });

  it("reports copies of texts without secrets, and their failures", async () => {
    const model = new KeysPanelModel("u", fakeServices({ copy: async () => { throw new Error("clipboard refused"); } }), () => {});
    await model.copy("text", (t) => t.history.instructionsCopied, (t) => t.history.instructionsCopyFailed);
    expect(shownText(model, "error")).toBe("Could not copy the instructions.");
    expect(model.current.status).toBeNull();
  });
});

const ADDRESSES: GuideAddresses = { connector: "https://hist.example/mcp", guide: "https://www.example/connectors", claudeWeb: "https://chat.example" };

describe("the setup guide", () => {
  it.each([
    ["code", "Linux", "Connect Parlune history to Claude Code on Linux, using remote HTTP MCP and browser OAuth."],
    ["code", "Windows", "Connect Parlune history to Claude Code on Windows, using remote HTTP MCP and browser OAuth."],
    ["code", "Mac", "Connect Parlune history to Claude Code on Mac, using remote HTTP MCP and browser OAuth."],
    ["chat", "Mac", "Connect Parlune to Claude Chat on Mac (https://chat.example or Claude desktop, separate from Claude Code)."],
    ["codex", "Windows", "Connect Parlune history to Codex on Windows using remote HTTP MCP and browser OAuth."],
    ["codex", "Mac", "Connect Parlune history to Codex on Mac using remote HTTP MCP and browser OAuth."],
    ["chatgpt", "Mac", "Connect Parlune history to ChatGPT on the web."],
  ] as const)("%s on %s starts with its line", (client, computer, first) => {
    const message = setupMessage(client, computer, ADDRESSES)!;
    expect(message.split("\n")[0].startsWith(first)).toBe(true);
    expect(message).toContain(ADDRESSES.guide);
    expect(message).not.toMatch(/\{\w+\}/);
  });

  // the sign-in commands are copied as they are; only the window they are run in follows the computer
  it.each([
    ["code", "Linux", "run in a separate interactive terminal window: claude mcp login parlune."],
    ["code", "Windows", "run in a separate interactive PowerShell window: claude mcp login parlune."],
    ["code", "Mac", "run in a separate interactive Terminal window: claude mcp login parlune."],
    ["codex", "Linux", "run codex mcp login parlune --scopes history:read in a separate interactive terminal window."],
    ["codex", "Windows", "run codex mcp login parlune --scopes history:read in a separate interactive PowerShell window."],
    ["codex", "Mac", "run codex mcp login parlune --scopes history:read in a separate interactive Terminal window."],
  ] as const)("%s on %s names the terminal of that computer", (client, computer, advice) => {
    const message = setupMessage(client, computer, ADDRESSES)!;
    expect(message).toContain(advice);
    if (computer !== "Windows") expect(message).not.toContain("PowerShell");
  });

  it("writes the Claude Code message with its numbered steps, the install command and the connector", () => {
    const lines = setupMessage("code", "Windows", ADDRESSES)!.split("\n");
    expect(lines).toHaveLength(10);
    expect([lines[1], lines[8]]).toEqual(["", ""]);
    expect(lines.slice(2, 8).map((l) => l.slice(0, 2))).toEqual(["1.", "2.", "3.", "4.", "5.", "6."]);
    expect(lines[2]).toContain("If absent, run: claude mcp add --transport http --scope user parlune https://hist.example/mcp");
    expect(lines[3]).toContain("Keep an existing HTTP entry for https://hist.example/mcp.");
    expect(setupMessage("codex", "Mac", ADDRESSES)).toContain("If missing, run: codex mcp add parlune --url https://hist.example/mcp");
    expect(setupMessage("other", "Mac", ADDRESSES)).toBeNull();
  });

  it("fills every client's texts, the footnotes' guide without its scheme", () => {
    const f = (text: string, values: Record<string, string>) => formatText(text, values);
    for (const client of AI_CLIENTS) {
      const guide = clientGuide(client, en, f, ADDRESSES);
      expect(guide.steps).toHaveLength(3);
      expect(JSON.stringify(guide)).not.toMatch(/\{(client|guide)\}/);
    }
    expect(clientGuide("codex", en, f, ADDRESSES).footnote).toBe("Read-only · 30-day access · Revoke anytime below · Guide: www.example/connectors");
    expect(clientGuide("code", en, f, ADDRESSES).message).toEqual({ button: "Copy setup message for Claude Code", status: "Claude Code setup message copied." });
    expect(clientGuide("codex", en, f, ADDRESSES).message?.status).toBe("Setup message copied.");
    expect(clientGuide("other", en, f, ADDRESSES).message).toBeNull();
    expect(withoutScheme("https://www.example/connectors")).toBe("www.example/connectors");
    expect(otherClientInstructions(ADDRESSES)).toContain("Read https://www.example/connectors for the public bridge");
  });
});

describe("the connections welcome card", () => {
  const active = { keys: [key("a", { expires_at: iso(Date.now() + 60_000) })] };
  const onlyRevoked = { keys: [key("a", { revoked_at: iso(Date.now() - 1) })] };
  const fail = () => Promise.reject(new Error("offline"));
  it.each([
    ["calendar and an active key", async () => [{ provider: "google" }], async () => active, { calendar: false, ai: false }],
    ["calendar only", async () => [{ provider: "google" }], async () => ({ keys: [] }), { calendar: false, ai: true }],
    ["a revoked key only", async () => [], async () => onlyRevoked, { calendar: true, ai: true }],
    ["the calendar request failing", fail, async () => ({ keys: [] }), { calendar: false, ai: true }],
    ["the key request failing", async () => [], fail, { calendar: true, ai: false }],
    ["a key answer with an error", async () => [], async () => ({ error: "preview", keys: [] }), { calendar: true, ai: false }],
    ["a key answer without a list", async () => [], async () => ({}), { calendar: true, ai: false }],
  ])("with %s", async (_name, listCalendarConnections, listKeys, rows) => {
    expect(await checkWelcomeRows({ listCalendarConnections, listKeys })).toEqual(rows);
  });

  it.each([
    ["the settings view", { view: "settings" }, true],
    ["a notice", { noticeShown: true }, true],
    ["a dictation listening", { dictationState: "listening" }, true],
    ["a dictation processing", { dictationState: "processing" }, true],
    ["a meeting starting", { meetingState: "starting" }, true],
    ["a meeting recording", { meetingState: "recording" }, true],
    ["a failed dictation", { dictationState: "error" }, false],
    ["the library, idle", { view: "library" }, false],
  ])("is quiet during %s: %s", (_name, inputs, quiet) => {
    expect(welcomeQuiet({ view: "capture", noticeShown: false, dictationState: "idle", meetingState: "idle", ...inputs })).toBe(quiet);
  });

  it("shows only when not done, not quiet, answered and wanting a row", () => {
    expect(welcomeShown(false, false, { calendar: false, ai: true })).toBe(true);
    expect(welcomeShown(false, false, null)).toBe(false);
    expect(welcomeShown(false, false, { calendar: false, ai: false })).toBe(false);
    expect(welcomeShown(true, false, { calendar: true, ai: true })).toBe(false);
    expect(welcomeShown(false, true, { calendar: true, ai: true })).toBe(false);
  });

  it("stores done per user and ignores a storage that refuses", () => {
    localStorage.clear();
    markWelcomeDone("u1");
    expect(localStorage.getItem("parlune.connections.0.4.13.u1")).toBe("done");
    expect([isWelcomeDone("u1"), isWelcomeDone("u2")]).toEqual([true, false]);
    const refusing = { getItem: () => { throw new Error("locked"); }, setItem: () => { throw new Error("locked"); } } as unknown as Storage;
    expect(() => markWelcomeDone("u3", refusing)).not.toThrow();
    expect(isWelcomeDone("u3", refusing)).toBe(false);
    expect(welcomeKey("x")).toBe("parlune.connections.0.4.13.x");
  });
});
