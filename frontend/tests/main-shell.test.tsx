// The main window's shell inside the program: which screen it shows, the order of its start-up calls
// for a signed-in user, the local history it loads, and a close request that only hides the window.
import { afterEach, beforeAll, beforeEach, describe, expect, it, vi } from "vitest";
import { cleanup, fireEvent, render, waitFor } from "@testing-library/preact";
import { IDBFactory } from "fake-indexeddb";
import { LocaleProvider } from "../src/i18n/LocaleProvider";
import { MainShell } from "../src/app/MainShell";
import { loadLaterViews } from "../src/app/onDemand";
import { ONBOARDING_KEY } from "../src/app/onboardingState";
import { createBackendClient, setBackendClient } from "../src/backend/client";
import { createLocalObjectStore } from "../src/history/localObjectStore";
import { HISTORY_STORE_CONFIG, saveQuickDictation, setHistoryEnvironment } from "../src/history/quickDictations";
import { en } from "../src/i18n/tables/en";
import { LOCAL_AUDIO_EPOCH_MS, LOCAL_AUDIO_SINCE_KEY } from "../src/localAudio/retention";
import { installNative, type NativeStub, type PostedCall } from "./support/native";

const USER = "5b0c3f7e-2a43-4c8e-9a51-1f0d3c2b7a10";
// The page brings interrupted meetings back once per user and page run, so a test that signs in
// before the start-up test does so as somebody else.
const OTHER_USER = "0d9e2c41-7b1a-4f35-8c6e-52a4e1f3b9d7";

function seedSession(user = USER): void {
  const now = Math.floor(Date.now() / 1000);
  localStorage.setItem(
    "sb-127-auth-token",
    JSON.stringify({
      access_token: "header.payload.signature",
      refresh_token: "refresh",
      token_type: "bearer",
      expires_in: 3600,
      expires_at: now + 3600,
      user: { id: user, aud: "authenticated", email: "me@example.test", app_metadata: {}, user_metadata: {}, created_at: "2026-01-01T00:00:00Z" },
    }),
  );
}

function answers(call: PostedCall) {
  switch (call.cmd) {
    case "get_runtime_capabilities":
      return { value: { platform: "linux", globalShortcut: true, textInjection: true, microphone: true, systemAudio: true } };
    case "plugin:app|version":
      return { value: "0.4.33" };
    case "plugin:autostart|is_enabled":
      return { value: true };
    case "plugin:deep-link|get_current":
      return { value: null };
    case "recover_interrupted_meetings":
      return { value: [] };
    case "plugin:window|get_all_windows":
      return { value: ["main"] };
    default:
      return { value: null };
  }
}

let native: NativeStub;
let fetched: string[];
// the views shown on demand are loaded once here, as the window's first use of one would
beforeAll(() => loadLaterViews(), 120_000);
beforeEach(() => {
  localStorage.clear();
  setBackendClient(createBackendClient({ backendUrl: "http://127.0.0.1:9", anonKey: "public-key", speechUrl: "" }, { storage: localStorage }));
  const factory = new IDBFactory();
  setHistoryEnvironment({ store: createLocalObjectStore(HISTORY_STORE_CONFIG, () => factory), storage: () => localStorage, target: window });
  // the session function's warm-up and the usage reports stay on this machine
  fetched = [];
  vi.stubGlobal("fetch", async (url: string) => {
    fetched.push(String(url));
    return new Response("{}", { status: 200 });
  });
  native = installNative(answers);
});
afterEach(() => {
  cleanup();
  native.uninstall();
  setBackendClient(undefined);
  setHistoryEnvironment(undefined);
  vi.unstubAllGlobals();
});

const shell = () => render(<LocaleProvider><MainShell /></LocaleProvider>);
const cmds = () => native.calls.map((call) => call.cmd);

describe("main window shell", () => {
  it("shows the application while the stored session is read, then the sign-in screen when there is none", async () => {
    const view = shell();
    expect(view.container.querySelector(".app-shell")).toBeTruthy();
    await waitFor(() => expect(view.getByText(en.auth.title)).toBeTruthy());
    expect(cmds()[0]).toBe("plugin:global-shortcut|unregister_all");
    expect(cmds()).not.toContain("plugin:global-shortcut|register");
    // the date from which recordings are kept is fixed at the first start, signed in or not
    expect(Number(localStorage.getItem(LOCAL_AUDIO_SINCE_KEY))).toBeGreaterThanOrEqual(LOCAL_AUDIO_EPOCH_MS);
  });

  it("shows the set-up while onboarding is unfinished, with only push-to-talk registered", async () => {
    seedSession(OTHER_USER);
    const view = shell();
    await waitFor(() => expect(view.getByText(en.onboarding.welcome.body)).toBeTruthy());
    fireEvent.click(view.getByRole("button", { name: en.onboarding.welcome.start }));
    await waitFor(() => expect(view.getByText(en.onboarding.useCase.title)).toBeTruthy());
    await waitFor(() => expect(cmds()).toContain("plugin:global-shortcut|register"));
    const registered = native.calls.filter((c) => c.cmd === "plugin:global-shortcut|register").map((c) => c.args.shortcuts);
    expect(registered).toEqual([["CommandOrControl+Shift+Space"]]);
    expect(view.container.querySelector(".app-shell")).toBeNull();
    expect(localStorage.getItem(ONBOARDING_KEY)).toBeNull();
  });

  it("starts up in order for a signed-in user, and paste last inserts the newest stored dictation", async () => {
    seedSession();
    localStorage.setItem(ONBOARDING_KEY, "done");
    await saveQuickDictation({ id: "d1", userId: USER, text: "Stored before.", createdAt: "2026-12-14T09:00:00.000Z", durationSeconds: 2 });
    const view = shell();
    await waitFor(() => expect(cmds()).toContain("recover_interrupted_meetings"));
    await waitFor(() => expect(cmds()).toContain("plugin:global-shortcut|register"));
    const first = (cmd: string) => cmds().indexOf(cmd);
    const order = ["plugin:global-shortcut|unregister_all", "plugin:deep-link|get_current", "get_runtime_capabilities"].map(first);
    expect(order.every((index) => index >= 0)).toBe(true);
    expect([...order].sort((a, b) => a - b)).toEqual(order);
    // the shortcuts go out from the stored sign-in, after the release and without waiting for the rest
    expect(first("plugin:global-shortcut|register")).toBeGreaterThan(first("plugin:global-shortcut|unregister_all"));
    expect(first("plugin:autostart|is_enabled")).toBeGreaterThan(first("get_runtime_capabilities"));
    expect(native.calls.filter((c) => c.cmd === "recover_interrupted_meetings").map((c) => c.args)).toEqual([{ userId: USER }]);
    // the tray item names the hands-free shortcut
    await waitFor(() =>
      expect(native.calls.find((c) => c.cmd === "set_tray_hands_free")?.args).toEqual({ label: "Start hands-free dictation (Ctrl+Shift+H)" }),
    );
    expect(view.container.querySelector(".capture-orb")?.getAttribute("aria-label")).toBe(en.capture.startDictation);
    expect(view.container.querySelector(".shortcut")?.textContent).toBe("Ctrl+Shift+Space");
    await waitFor(() => expect(native.calls.some((c) => c.cmd === "plugin:global-shortcut|register" && JSON.stringify(c.args.shortcuts) === '["CommandOrControl+Alt+V"]')).toBe(true));
    const pasteLast = native.calls.find((c) => JSON.stringify(c.args.shortcuts) === '["CommandOrControl+Alt+V"]')!;
    const channel = (pasteLast.args.handler as { __channel__: number }).__channel__;
    // the stored list arrives a moment after the registration: press until it is there
    await waitFor(() => {
      native.channel(channel, { shortcut: "CommandOrControl+Alt+V", id: 1, state: "Pressed" });
      native.channel(channel, { shortcut: "CommandOrControl+Alt+V", id: 1, state: "Released" });
      expect(native.calls.find((c) => c.cmd === "inject_text")?.args).toEqual({ text: "Stored before." });
    }, { timeout: 20_000, interval: 100 });
  });

  // The stored sign-in is enough to reserve the shortcuts; the session's own answer then decides.
  // Here the stored access token has expired, so the client asks for a new one first.
  it.each([
    { refresh: "refused", outcome: "the sign-in screen, push-to-talk released again" },
    { refresh: "granted", outcome: "the application, push-to-talk kept" },
  ] as const)("reserves push-to-talk while an expired session is refreshed; refresh $refresh: $outcome", async ({ refresh }) => {
    const now = Math.floor(Date.now() / 1000);
    const user = { id: USER, aud: "authenticated", email: "me@example.test", app_metadata: {}, user_metadata: {}, created_at: "2026-01-01T00:00:00Z" };
    const stale = { access_token: "header.payload.signature", refresh_token: "refresh", token_type: "bearer", expires_in: 3600, expires_at: now - 60, user };
    localStorage.setItem("sb-127-auth-token", JSON.stringify(stale));
    localStorage.setItem(ONBOARDING_KEY, "done");
    let answerRefresh: (response: Response) => void = () => {};
    vi.stubGlobal("fetch", (url: string) => {
      if (String(url).includes("/auth/v1/token")) return new Promise<Response>((resolve) => (answerRefresh = resolve));
      return Promise.resolve(new Response("{}", { status: 200 }));
    });
    const view = shell();
    const registered = (accelerator: string) =>
      native.calls.some((c) => c.cmd === "plugin:global-shortcut|register" && JSON.stringify(c.args.shortcuts) === JSON.stringify([accelerator]));
    await waitFor(() => expect(registered("CommandOrControl+Shift+Space")).toBe(true));
    await waitFor(() => expect(registered("CommandOrControl+Shift+H")).toBe(true));
    // still reading the session: the refresh is unanswered
    expect(view.container.querySelector('.app-shell[aria-busy="true"]')).toBeTruthy();
    const unregistered = () => native.calls.filter((c) => c.cmd === "plugin:global-shortcut|unregister").map((c) => c.args.shortcuts);
    if (refresh === "refused") {
      answerRefresh(new Response(JSON.stringify({ error: "invalid_grant", error_description: "Invalid Refresh Token: Refresh Token Not Found" }), { status: 400 }));
      await waitFor(() => expect(view.getByText(en.auth.title)).toBeTruthy());
      await waitFor(() => expect(unregistered()).toEqual(expect.arrayContaining([["CommandOrControl+Shift+Space"], ["CommandOrControl+Alt+V"], ["CommandOrControl+Shift+H"]])));
    } else {
      answerRefresh(new Response(JSON.stringify({ ...stale, access_token: "header.fresh.signature", refresh_token: "refresh-2", expires_at: now + 3600 }), { status: 200 }));
      await waitFor(() => expect(view.container.querySelector('.app-shell:not([aria-busy="true"])')).toBeTruthy());
      await waitFor(() => expect(cmds()).toContain("get_runtime_capabilities"));
      expect(unregistered()).toEqual([]);
      expect(native.calls.filter((c) => c.cmd === "plugin:global-shortcut|register")).toHaveLength(3);
    }
  });

  it("hides the window on a close request instead of closing it", async () => {
    seedSession();
    localStorage.setItem(ONBOARDING_KEY, "done");
    shell();
    await waitFor(() => expect([...native.listeners.values()].some((l) => l.event === "window://close-requested")).toBe(true));
    native.emit("window://close-requested", null);
    await waitFor(() => expect(native.calls.some((c) => c.cmd === "plugin:window|hide" && c.args.label === "main")).toBe(true));
  });
});
