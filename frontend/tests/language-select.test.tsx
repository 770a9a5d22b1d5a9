import { afterEach, beforeEach, describe, expect, it } from "vitest";
import { cleanup, fireEvent, render, waitFor } from "@testing-library/preact";
import { LocaleProvider } from "../src/i18n/LocaleProvider";
import { LanguageSelect } from "../src/i18n/LanguageSelect";
import { LANGUAGE_PREFERENCE_KEY, type LocaleBundle } from "../src/i18n/locale";

// A table arrives as a module of its own; only a hang takes longer than this.
const settled = (check: () => void) => waitFor(check, { timeout: 20_000 });

beforeEach(() => {
  localStorage.clear();
  Object.defineProperty(navigator, "languages", { configurable: true, get: () => ["sv-SE", "en"] });
});
afterEach(() => cleanup());

describe("LanguageSelect", () => {
  it("offers system default with the resolved language's native name, then the 13 languages in order", async () => {
    const view = render(<LocaleProvider><LanguageSelect /></LocaleProvider>);
    await settled(() => expect(view.container.querySelector("select")).not.toBeNull());
    const options = [...view.container.querySelectorAll("option")];
    expect(options[0]!.value).toBe("system");
    expect(options[0]!.textContent).toBe("Systemets standard (Svenska)");
    expect(options.slice(1).map((o) => [o.value, o.getAttribute("lang")])).toEqual(
      ["en", "nb", "de", "fr", "sv", "da", "fi", "it", "es", "pt-BR", "ro", "pl", "nl"].map((c) => [c, c]),
    );
    expect(view.getByLabelText("Appens språk")).toBeTruthy();
  });

  it("choosing a language stores it and hands the new bundle to the locale-change callback", async () => {
    const seen: LocaleBundle[] = [];
    const view = render(<LocaleProvider onLocaleChange={(b) => seen.push(b)}><LanguageSelect compact /></LocaleProvider>);
    await settled(() => expect(seen.map((b) => b.locale)).toEqual(["sv"]));
    const select = view.container.querySelector("select")!;
    fireEvent.change(select, { target: { value: "pl" } });
    expect(localStorage.getItem(LANGUAGE_PREFERENCE_KEY)).toBe("pl");
    await settled(() => expect(seen.map((b) => b.locale)).toEqual(["sv", "pl"]));
    fireEvent.change(select, { target: { value: "system" } });
    expect(localStorage.getItem(LANGUAGE_PREFERENCE_KEY)).toBeNull();
    expect(view.container.querySelector(".language-select.compact svg")).toBeTruthy();
  });
});
