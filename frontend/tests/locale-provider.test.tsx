import { afterEach, beforeEach, describe, expect, it, vi } from "vitest";
import { act, cleanup, render, waitFor } from "@testing-library/preact";
import { translateErrorMessage } from "../src/errors/translate";
import { LocaleProvider, useLocale } from "../src/i18n/LocaleProvider";
import { LANGUAGE_PREFERENCE_KEY, currentBundle, currentLanguage, type LocaleBundle } from "../src/i18n/locale";
import { loadTextTable } from "../src/i18n/tables";
import { PAGE_EVENTS } from "../src/shared/events";

// A table arrives as a module of its own; only a hang takes longer than this.
const settled = (check: () => void) => waitFor(check, { timeout: 20_000 });

function Probe() {
  const locale = useLocale();
  return (
    <div>
      <span data-testid="lang">{locale.locale}</span>
      <span data-testid="pref">{locale.preference}</span>
      <span data-testid="tray">{locale.t.tray.open}</span>
      <button data-testid="de" onClick={() => locale.setPreference("de")} />
      <button data-testid="it" onClick={() => locale.setPreference("it")} />
      <button data-testid="ro" onClick={() => locale.setPreference("ro")} />
      <button data-testid="system" onClick={() => locale.setPreference("system")} />
    </div>
  );
}

function setBrowserLanguages(languages: string[]) {
  Object.defineProperty(navigator, "languages", { configurable: true, get: () => languages });
}

beforeEach(() => {
  localStorage.clear();
  setBrowserLanguages(["en-US"]);
  document.documentElement.lang = "en";
});
afterEach(() => cleanup());

describe("LocaleProvider", () => {
  // The tables of the languages used here are fetched by the provider itself (only English is part
  // of the page), so each step waits for the language to show.
  it("shows nothing until the stored language's table arrived, then that language, and reports the first bundle once", async () => {
    localStorage.setItem(LANGUAGE_PREFERENCE_KEY, "fr");
    const changes: LocaleBundle[] = [];
    const events = vi.fn();
    window.addEventListener(PAGE_EVENTS.localeChanged, events);
    const view = render(<LocaleProvider onLocaleChange={(bundle) => changes.push(bundle)}><Probe /></LocaleProvider>);
    expect(view.queryByTestId("lang")).toBeNull();
    await settled(() => expect(document.documentElement.lang).toBe("fr"));
    window.removeEventListener(PAGE_EVENTS.localeChanged, events);
    expect(view.getByTestId("pref").textContent).toBe("fr");
    expect(view.getByTestId("lang").textContent).toBe("fr");
    expect(view.getByTestId("tray").textContent).toBe("Ouvrir Parlune");
    expect(changes.map((bundle) => bundle.locale)).toEqual(["fr"]);
    expect(events).toHaveBeenCalledTimes(1);
    expect(currentLanguage).toBe("fr");
  });

  it("follows the browser languages while the preference is system", async () => {
    setBrowserLanguages(["nn-NO", "en-US"]);
    const changes: LocaleBundle[] = [];
    render(<LocaleProvider onLocaleChange={(bundle) => changes.push(bundle)}><Probe /></LocaleProvider>);
    await settled(() => expect(changes[0]).toMatchObject({ locale: "nb", tag: "nn-NO" }));
    setBrowserLanguages(["de-AT"]);
    act(() => void window.dispatchEvent(new Event("languagechange")));
    await settled(() => expect(changes.map((bundle) => [bundle.locale, bundle.tag])).toEqual([["nb", "nn-NO"], ["de", "de-AT"]]));
  });

  it("setPreference stores the choice, keeps the texts until the new table is there, then switches and reports it; system removes the key", async () => {
    const changes: string[] = [];
    const view = render(<LocaleProvider onLocaleChange={(bundle) => changes.push(bundle.locale)}><Probe /></LocaleProvider>);
    act(() => view.getByTestId("it").click());
    expect(localStorage.getItem(LANGUAGE_PREFERENCE_KEY)).toBe("it");
    expect(view.getByTestId("pref").textContent).toBe("it");
    expect(view.getByTestId("tray").textContent).toBe("Open Parlune");
    await settled(() => expect(document.documentElement.lang).toBe("it"));
    expect(view.getByTestId("lang").textContent).toBe("it");
    act(() => view.getByTestId("system").click());
    expect(localStorage.getItem(LANGUAGE_PREFERENCE_KEY)).toBeNull();
    expect(view.getByTestId("pref").textContent).toBe("system");
    expect(view.getByTestId("lang").textContent).toBe("en");
    expect(changes).toEqual(["en", "it", "en"]);
  });

  it("a language chosen while an earlier choice is still loading wins over it", async () => {
    const changes: string[] = [];
    const view = render(<LocaleProvider onLocaleChange={(bundle) => changes.push(bundle.locale)}><Probe /></LocaleProvider>);
    act(() => view.getByTestId("ro").click());
    act(() => view.getByTestId("system").click());
    await loadTextTable("ro");
    await act(async () => {});
    expect(view.getByTestId("lang").textContent).toBe("en");
    expect(view.getByTestId("pref").textContent).toBe("system");
    expect(changes).toEqual(["en"]);
  });

  it("a change stored by the other window arrives as a storage event and switches this window", async () => {
    const changes: string[] = [];
    const view = render(<LocaleProvider onLocaleChange={(bundle) => changes.push(bundle.locale)}><Probe /></LocaleProvider>);
    localStorage.setItem(LANGUAGE_PREFERENCE_KEY, "pl");
    act(() => void window.dispatchEvent(new StorageEvent("storage", { key: "parlune.desktop.overlay.preferences" })));
    expect(view.getByTestId("pref").textContent).toBe("system");
    act(() => void window.dispatchEvent(new StorageEvent("storage", { key: LANGUAGE_PREFERENCE_KEY, newValue: "pl" })));
    await settled(() => expect(view.getByTestId("lang").textContent).toBe("pl"));
    localStorage.clear();
    act(() => void window.dispatchEvent(new StorageEvent("storage", { key: null })));
    expect(view.getByTestId("lang").textContent).toBe("en");
    expect(changes).toEqual(["en", "pl", "en"]);
  });

  it("keeps working when local storage refuses reads and writes", async () => {
    const getItem = vi.spyOn(Storage.prototype, "getItem").mockImplementation(() => { throw new Error("denied"); });
    const setItem = vi.spyOn(Storage.prototype, "setItem").mockImplementation(() => { throw new Error("full"); });
    const view = render(<LocaleProvider><Probe /></LocaleProvider>);
    expect(view.getByTestId("pref").textContent).toBe("system");
    act(() => view.getByTestId("de").click());
    await settled(() => expect(view.getByTestId("lang").textContent).toBe("de"));
    getItem.mockRestore();
    setItem.mockRestore();
  });

  it("shows texts stored in a language loaded later in the new table's words once it arrives", async () => {
    const stored = "Este archivo de audio está vacío."; // Spanish: no test here loads Spanish
    function Message() {
      const { t } = useLocale();
      return <span data-testid="message">{translateErrorMessage(stored, t)}</span>;
    }
    const view = render(<LocaleProvider><Message /></LocaleProvider>);
    await settled(() => expect(view.getByTestId("message").textContent).toBe("This audio file is empty."));
  });

  it("useLocale outside a provider answers the module's bundle with preference system", () => {
    const view = render(<Probe />);
    expect(view.getByTestId("pref").textContent).toBe("system");
    expect(view.getByTestId("lang").textContent).toBe(currentLanguage);
    expect(view.getByTestId("tray").textContent).toBe(currentBundle.t.tray.open);
    act(() => view.getByTestId("de").click());
    expect(localStorage.getItem(LANGUAGE_PREFERENCE_KEY)).toBeNull();
  });
});
