// The sign-in screen: its texts in order, each way in, failures shown as plain text, and the shell
// that never shows the screen while the stored session is still being read.
import { afterEach, beforeEach, describe, expect, it, vi } from "vitest";
import { cleanup, fireEvent, render, waitFor } from "@testing-library/preact";
import { LocaleProvider } from "../src/i18n/LocaleProvider";
import { SignInScreen } from "../src/auth/SignInScreen";
import type { AuthSession } from "../src/auth/useAuthSession";
import { MainShell } from "../src/app/MainShell";
import { createBackendClient, setBackendClient } from "../src/backend/client";
import { en } from "../src/i18n/tables/en";
import { de } from "../src/i18n/tables/de";
import { LANGUAGE_PREFERENCE_KEY } from "../src/i18n/locale";

function fakeAuth(overrides: Partial<AuthSession> = {}): AuthSession {
  const auth: AuthSession = {
    session: null,
    loading: false,
    error: "",
    setError: vi.fn(),
    signInWithApple: vi.fn(async () => {}),
    signInWithGoogle: vi.fn(async () => {}),
    sendMagicLink: vi.fn(async () => {}),
    signOut: vi.fn(async () => {}),
    ...overrides,
  };
  return auth;
}

beforeEach(() => localStorage.clear());
afterEach(() => {
  cleanup();
  setBackendClient(undefined);
});

describe("sign-in screen", () => {
  it("shows its texts top to bottom", () => {
    const view = render(<LocaleProvider><SignInScreen auth={fakeAuth()} configured /></LocaleProvider>);
    const text = view.container.textContent!;
    const order = [en.auth.chip, en.auth.title, en.auth.body, en.auth.apple, en.auth.google, en.auth.divider, en.auth.sendLink, en.auth.footnote];
    const positions = order.map((t) => text.indexOf(t));
    expect(positions.every((p) => p >= 0)).toBe(true);
    expect([...positions].sort((a, b) => a - b)).toEqual(positions);
    const input = view.container.querySelector("input")!;
    expect([input.type, input.required, input.placeholder]).toEqual(["email", true, en.auth.emailPlaceholder]);
    expect(view.container.querySelector(".language-select.compact")).toBeTruthy();
    expect(view.container.querySelector(".auth-error")).toBeNull();
  });

  it("runs each way in and puts a failure's text form into the error", async () => {
    const failure = Object.assign(new Error("provider is disabled"), { name: "AuthApiError" });
    const auth = fakeAuth({ signInWithGoogle: vi.fn(async () => Promise.reject(failure)) });
    const view = render(<LocaleProvider><SignInScreen auth={auth} configured /></LocaleProvider>);
    fireEvent.click(view.getByText(en.auth.apple));
    expect(auth.signInWithApple).toHaveBeenCalledTimes(1);
    fireEvent.click(view.getByText(en.auth.google));
    await waitFor(() => expect(auth.setError).toHaveBeenCalledWith("AuthApiError: provider is disabled"));
    fireEvent.input(view.container.querySelector("input")!, { target: { value: "me@example.test" } });
    fireEvent.submit(view.container.querySelector("form")!);
    expect(auth.sendMagicLink).toHaveBeenCalledWith("me@example.test");
    await waitFor(() => expect(view.getByText(en.auth.linkSent)).toBeTruthy());
  });

  it.each([
    { stored: "AuthRetryableFetchError: Load failed", language: "en", shown: en.runtimeErrors.offline },
    { stored: "AuthRetryableFetchError: fetch failed", language: "de", shown: de.runtimeErrors.offline },
    { stored: "TypeError: Failed to fetch", language: "de", shown: de.runtimeErrors.offline },
    { stored: "Error: Parlune couldn’t open your web browser: Operation not supported", language: "en", shown: "Parlune couldn’t open your web browser: Operation not supported" },
    { stored: "Error: Parlune couldn’t open your web browser: Operation not supported", language: "de", shown: "Parlune konnte deinen Webbrowser nicht öffnen: Operation not supported" },
    { stored: "AuthApiError: Email link is invalid or has expired", language: "de", shown: "Email link is invalid or has expired" },
    { stored: "TypeError: Cannot read properties of undefined (reading 'url')", language: "de", shown: de.runtimeErrors.unexpected },
  ])("shows $stored in $language as $shown", async ({ stored, language, shown }) => {
    localStorage.setItem(LANGUAGE_PREFERENCE_KEY, language);
    const view = render(<LocaleProvider><SignInScreen auth={fakeAuth({ error: stored })} /></LocaleProvider>);
    // a language other than English shows once its table has arrived
    await waitFor(() => expect(view.container.querySelector(".auth-error")?.textContent).toBe(shown), { timeout: 20_000 });
  });

  it("a build without an account service says so and offers no way in that would fail", () => {
    const auth = fakeAuth();
    const view = render(<LocaleProvider><SignInScreen auth={auth} configured={false} /></LocaleProvider>);
    expect(view.container.querySelector(".auth-notice")!.textContent).toBe(en.auth.notConfigured);
    const controls = [...view.container.querySelectorAll<HTMLButtonElement | HTMLInputElement>(".auth-card button, .auth-card input")];
    expect(controls.filter((control) => control.closest(".language-select") === null).every((control) => control.disabled)).toBe(true);
    fireEvent.submit(view.container.querySelector("form")!);
    expect(auth.sendMagicLink).not.toHaveBeenCalled();
    cleanup();
    const configured = render(<LocaleProvider><SignInScreen auth={auth} configured /></LocaleProvider>);
    expect(configured.container.querySelector(".auth-notice")).toBeNull();
  });

  it("shows an error as text, never as markup", () => {
    const view = render(<LocaleProvider><SignInScreen auth={fakeAuth({ error: "Error: <img src=x onerror=alert(1)>" })} /></LocaleProvider>);
    const box = view.container.querySelector(".auth-error")!;
    expect(box.textContent).toBe("<img src=x onerror=alert(1)>");
    expect(box.querySelector("img")).toBeNull();
  });
});

describe("the main window before and after the stored session is read", () => {
  it("shows the application while loading, then the sign-in screen when no session is stored", async () => {
    setBackendClient(createBackendClient({ backendUrl: "http://127.0.0.1:9", anonKey: "public-key", speechUrl: "" }, { storage: localStorage }));
    const view = render(<LocaleProvider><MainShell /></LocaleProvider>);
    expect(view.queryByText(en.auth.title)).toBeNull();
    // the sign-in screen's module is loaded when it is first shown: here cold, through the transform
    await waitFor(() => expect(view.getByText(en.auth.title)).toBeTruthy(), { timeout: 60_000 });
  });
});
