import { afterEach, beforeEach, describe, expect, it, vi } from "vitest";
import { act, cleanup, render } from "@testing-library/preact";
import { LocaleProvider, useLocale } from "../src/i18n/LocaleProvider";
import { LANGUAGE_PREFERENCE_KEY, LOCALE_CHANGED_EVENT, currentBundle, currentLanguage, type LocaleBundle } from "../src/i18n/locale";

function Probe() {
  const locale = useLocale();
  return (
    <div>
      <span data-testid="lang">{locale.locale}</span>
      <span data-testid="pref">{locale.preference}</span>
      <span data-testid="tray">{locale.t.tray.open}</span>
      <button data-testid="de" onClick={() => locale.setPreference("de")} />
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
  it("renders the stored language, sets the document language and reports the first bundle once", () => {
    localStorage.setItem(LANGUAGE_PREFERENCE_KEY, "fr");
    const changes: LocaleBundle[] = [];
    const events = vi.fn();
    window.addEventListener(LOCALE_CHANGED_EVENT, events);
    const view = render(<LocaleProvider onLocaleChange={(bundle) => changes.push(bundle)}><Probe /></LocaleProvider>);
    window.removeEventListener(LOCALE_CHANGED_EVENT, events);
    expect(view.getByTestId("lang").textContent).toBe("fr");
    expect(view.getByTestId("pref").textContent).toBe("fr");
    expect(document.documentElement.lang).toBe("fr");
    expect(changes.map((bundle) => bundle.locale)).toEqual(["fr"]);
    expect(events).toHaveBeenCalledTimes(1);
    expect(currentLanguage).toBe("fr");
  });

  it("follows the browser languages while the preference is system", () => {
    setBrowserLanguages(["nn-NO", "en-US"]);
    const changes: LocaleBundle[] = [];
    render(<LocaleProvider onLocaleChange={(bundle) => changes.push(bundle)}><Probe /></LocaleProvider>);
    expect(changes[0]).toMatchObject({ locale: "nb", tag: "nn-NO" });
    setBrowserLanguages(["de-AT"]);
    act(() => void window.dispatchEvent(new Event("languagechange")));
    expect(changes.map((bundle) => [bundle.locale, bundle.tag])).toEqual([["nb", "nn-NO"], ["de", "de-AT"]]);
  });

  it("setPreference stores the choice, switches at once and reports it; system removes the key", () => {
    const changes: string[] = [];
    const view = render(<LocaleProvider onLocaleChange={(bundle) => changes.push(bundle.locale)}><Probe /></LocaleProvider>);
    act(() => view.getByTestId("de").click());
    expect(localStorage.getItem(LANGUAGE_PREFERENCE_KEY)).toBe("de");
    expect(view.getByTestId("lang").textContent).toBe("de");
    expect(document.documentElement.lang).toBe("de");
    act(() => view.getByTestId("system").click());
    expect(localStorage.getItem(LANGUAGE_PREFERENCE_KEY)).toBeNull();
    expect(view.getByTestId("pref").textContent).toBe("system");
    expect(changes).toEqual(["en", "de", "en"]);
  });

  it("a change stored by the other window arrives as a storage event and switches this window", () => {
    const changes: string[] = [];
    const view = render(<LocaleProvider onLocaleChange={(bundle) => changes.push(bundle.locale)}><Probe /></LocaleProvider>);
    localStorage.setItem(LANGUAGE_PREFERENCE_KEY, "pl");
    act(() => void window.dispatchEvent(new StorageEvent("storage", { key: "parlune.desktop.overlay.preferences" })));
    expect(view.getByTestId("lang").textContent).toBe("en");
    act(() => void window.dispatchEvent(new StorageEvent("storage", { key: LANGUAGE_PREFERENCE_KEY, newValue: "pl" })));
    expect(view.getByTestId("lang").textContent).toBe("pl");
    localStorage.clear();
    act(() => void window.dispatchEvent(new StorageEvent("storage", { key: null })));
    expect(view.getByTestId("lang").textContent).toBe("en");
    expect(changes).toEqual(["en", "pl", "en"]);
  });

  it("keeps working when local storage refuses reads and writes", () => {
    const getItem = vi.spyOn(Storage.prototype, "getItem").mockImplementation(() => { throw new Error("denied"); });
    const setItem = vi.spyOn(Storage.prototype, "setItem").mockImplementation(() => { throw new Error("full"); });
    const view = render(<LocaleProvider><Probe /></LocaleProvider>);
    expect(view.getByTestId("pref").textContent).toBe("system");
    act(() => view.getByTestId("de").click());
    expect(view.getByTestId("lang").textContent).toBe("de");
    getItem.mockRestore();
    setItem.mockRestore();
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
