import { describe, expect, it } from "vitest";
import {
  LANGUAGE_NATIVE_NAMES,
  SUPPORTED_LANGUAGES,
  formatText,
  localeTagFor,
  makeLocaleBundle,
  normalizeLanguage,
  readLanguagePreference,
  resolveSystemLanguage,
  storeLanguagePreference,
  LANGUAGE_PREFERENCE_KEY,
} from "../src/i18n/locale";
import { loadAllTextTables } from "../src/i18n/tables";
import { en } from "../src/i18n/tables/en";
import { isPluralGroup, type PluralGroup } from "../src/i18n/types";
import { renderToString } from "./support/render";

const UI_TEXT_TABLES = await loadAllTextTables();

/** Every key path with its text (plural groups yield one path per category). */
function leaves(node: unknown, path: string[] = []): [string, string][] {
  if (typeof node === "string") return [[path.join("."), node]];
  return Object.entries(node as Record<string, unknown>).flatMap(([key, value]) => leaves(value, [...path, key]));
}

const placeholders = (text: string) => [...text.matchAll(/\{(\w+)\}/g)].map((m) => m[1]).sort();

// Section names and sizes of the text table; a plural group or a nested leaf counts once.
const SECTIONS: [string, number][] = [
  ["common", 22], ["language", 4], ["tray", 6], ["auth", 12], ["shell", 26], ["status", 10], ["capture", 23],
  ["dictation", 25], ["overlayMessages", 22], ["meeting", 35], ["recovery", 12], ["meetingRecovery", 16],
  ["recentMeetings", 11], ["library", 50], ["quickDetail", 4], ["transcriptEdit", 8], ["player", 17],
  ["localAudio", 11], ["libraryDetail", 27], ["smartNotesLanguage", 9], ["settings", 24], ["updates", 14],
  ["feedback", 38], ["overlay", 32], ["overlaySettings", 17], ["companion", 21], ["fillerWords", 2], ["invite", 10],
  ["calendarSettings", 12], ["calendarMatch", 49], ["timePicker", 5], ["connectionWelcome", 11], ["history", 36],
  ["historySetup", 71], ["quickSync", 12], ["shortcut", 11], ["devices", 1], ["micCheck", 13], ["onboarding", 116],
  ["audioImport", 38], ["errors", 72], ["runtimeErrors", 9], ["settingsPage", 16], ["onboardingCalendar", 2],
  ["releaseNotes", 6],
];

function entryCount(node: unknown): number {
  if (typeof node === "string" || isPluralGroup(node)) return 1;
  return Object.values(node as Record<string, unknown>).reduce<number>((sum, value) => sum + entryCount(value), 0);
}

describe("text tables", () => {
  it("English has the 45 sections in order, each with its number of entries, and no empty text", () => {
    expect(Object.keys(en)).toEqual(SECTIONS.map(([name]) => name));
    for (const [name, count] of SECTIONS) expect([name, entryCount((en as Record<string, unknown>)[name])]).toEqual([name, count]);
    const empty = leaves(en).filter(([, text]) => text.trim() === "");
    expect(empty).toEqual([]);
  });

  it("every key of every table resolves to a text with exactly the English placeholders", () => {
    const english = leaves(en);
    for (const code of SUPPORTED_LANGUAGES) {
      const table = leaves(UI_TEXT_TABLES[code]);
      const byPath = new Map(table);
      for (const [path, text] of english) {
        const translated = byPath.get(path);
        expect(typeof translated, `${code}: ${path}`).toBe("string");
        expect(placeholders(translated!), `${code}: ${path}`).toEqual(placeholders(text));
      }
      // Key order is the English order, apart from extra plural categories.
      expect(table.map(([path]) => path).filter((path) => !/\.(few|many)$/.test(path))).toEqual(english.map(([path]) => path));
    }
  });

  it("keeps the texts other modules match on word for word", () => {
    expect(en.errors.compressUnsupported).toBe("Parlune cannot compress this audio format. Convert it to MP3 or M4A and try again.");
    expect(en.errors.compressTooLarge).toBe("The compressed audio is still too large to upload ({size} MB).");
    expect(en.errors.fnMacOnly).toBe("The Fn shortcut is available on Mac only.");
    expect(en.tray).toEqual({
      open: "Open Parlune",
      showOverlay: "Show microphone icon",
      quit: "Quit Parlune",
      handsFreeStart: "Start hands-free dictation",
      handsFreeStop: "Stop hands-free dictation and insert",
      tooltip: "Parlune – ready to dictate",
    });
  });

  it("lists the 13 languages with their native names", () => {
    expect(SUPPORTED_LANGUAGES).toEqual(["en", "nb", "de", "fr", "sv", "da", "fi", "it", "es", "pt-BR", "ro", "pl", "nl"]);
    expect(LANGUAGE_NATIVE_NAMES.nb).toBe("Norsk bokmål");
    expect(LANGUAGE_NATIVE_NAMES["pt-BR"]).toBe("Português (Brasil)");
  });
});

describe("language resolution", () => {
  it.each([
    ["en-US", "en"], ["nn-NO", "nb"], ["no", "nb"], ["NB_no", "nb"], ["pt-PT", "pt-BR"], ["pt", "pt-BR"],
    ["zh-CN", undefined], ["  de  ", "de"], ["", undefined], [null, undefined], ["pt-br", "pt-BR"], ["xx", undefined],
  ])("normalizeLanguage(%j) is %j", (tag, code) => {
    expect(normalizeLanguage(tag)).toBe(code);
  });

  it.each([
    [["nn-NO", "en-US"], "nb", "nn-NO"],
    [["zh-CN", "ja"], "en", "en"],
    [["pt-PT"], "pt-BR", "pt-PT"],
    [["de"], "de", "de"],
    [["fr_CA", "fr"], "fr", "fr-CA"],
    [[], "en", "en"],
  ])("browser languages %j resolve to %s with tag %s", (tags, code, tag) => {
    const resolved = resolveSystemLanguage(tags);
    expect(resolved).toBe(code);
    expect(localeTagFor(resolved, tags)).toBe(tag);
  });

  it("preference nb with only German browser languages gets the tag nb-NO", () => {
    expect(localeTagFor("nb", ["de"])).toBe("nb-NO");
  });

  it("stores and reads the preference: unknown values read as system, system removes the key", () => {
    localStorage.setItem(LANGUAGE_PREFERENCE_KEY, "xx");
    expect(readLanguagePreference()).toBe("system");
    storeLanguagePreference("de");
    expect(localStorage.getItem(LANGUAGE_PREFERENCE_KEY)).toBe("de");
    expect(readLanguagePreference()).toBe("de");
    storeLanguagePreference("system");
    expect(localStorage.getItem(LANGUAGE_PREFERENCE_KEY)).toBeNull();
    const broken = { getItem: () => { throw new Error("denied"); }, setItem: () => { throw new Error("full"); }, removeItem: () => {} } as unknown as Storage;
    expect(readLanguagePreference(broken)).toBe("system");
    expect(() => storeLanguagePreference("fr", broken)).not.toThrow();
  });
});

describe("formatting", () => {
  it.each([
    ["Stop {time}", {}, "Stop {time}"],
    ["{count} min", { count: 3 }, "3 min"],
    ["{a}{a} {b_2}", { a: "x", b_2: 0 }, "xx 0"],
    ["{not closed", { not: 1 }, "{not closed"],
    ["{ spaced }", { spaced: 1 }, "{ spaced }"],
  ])("formatText(%j, %j) is %j", (text, values, expected) => {
    expect(formatText(text, values)).toBe(expected);
  });

  const group = (extra: Partial<PluralGroup> = {}): PluralGroup => ({ one: "one {count}", other: "other {count}", ...extra });

  it.each([
    ["pl", "pl", 2, group({ few: "few {count}", many: "many {count}" }), "few 2"],
    ["pl", "pl", 5, group({ few: "few {count}", many: "many {count}" }), "many 5"],
    ["pl", "pl", 22, group({ few: "few {count}", many: "many {count}" }), "few 22"],
    ["pl", "pl", 5, group(), "other 5"],
    ["en", "en", 1, group(), "one 1"],
    ["en", "en", 0, group(), "other 0"],
    ["pt-BR", "pt-PT", 0, group(), "other 0"],
    ["pt-BR", "pt-PT", 1, group(), "one 1"],
    ["fr", "fr", 0, group(), "one 0"],
    ["ro", "ro", 2, group({ few: "few {count}" }), "few 2"],
    ["de", "de", 1234, group(), "other 1.234"],
    ["en", "en", 12345, group(), "other 12,345"],
  ])("%s (%s) picks the right plural text for %d", (code, tag, count, plural, expected) => {
    expect(makeLocaleBundle(code as never, tag).p(plural, count)).toBe(expected);
  });

  it("lets the caller's values win over the formatted count", () => {
    expect(makeLocaleBundle("en", "en").p({ one: "{count} x", other: "{count} y" }, 3, { count: "three" })).toBe("three y");
  });

  it("formats dates and numbers for the locale tag, not for the table's language", () => {
    const when = Date.UTC(2026, 2, 4, 12, 0, 0);
    const pt = makeLocaleBundle("pt-BR", "pt-PT");
    expect(pt.t).toBe(UI_TEXT_TABLES["pt-BR"]);
    expect(pt.number(1234.5)).toBe(new Intl.NumberFormat("pt-PT").format(1234.5));
    expect(makeLocaleBundle("de", "de-DE").date(when, { month: "long", timeZone: "UTC" })).toBe("März");
    expect(makeLocaleBundle("fr", "fr-FR").date(new Date(when).toISOString(), { weekday: "long", timeZone: "UTC" })).toBe("mercredi");
    expect(makeLocaleBundle("en", "en-US").number(0.5, { style: "percent" })).toBe("50%");
  });

  it("falls back to the bare language code when the tag is refused", () => {
    const bundle = makeLocaleBundle("de", "de-!!invalid");
    expect(bundle.tag).toBe("de-!!invalid");
    expect(bundle.number(1234)).toBe("1.234");
    expect(bundle.p({ one: "a", other: "b" }, 1)).toBe("a");
  });

  it("rich replaces known tokens with elements and keeps unknown tokens as text", () => {
    const bundle = makeLocaleBundle("en", "en");
    const html = renderToString(bundle.rich("Click {change}, then press {keys} {missing}.", { change: <b>Change</b>, keys: <kbd>Ctrl</kbd> }));
    expect(html).toBe("Click <b>Change</b>, then press <kbd>Ctrl</kbd> {missing}.");
  });
});

describe("formatters of a bundle", () => {
  const when = Date.UTC(2026, 11, 16, 9, 5, 7);
  const DATE_OPTIONS: (Intl.DateTimeFormatOptions | undefined)[] = [
    undefined,
    { month: "short", day: "numeric", hour: "2-digit", minute: "2-digit" },
    { month: "short", day: "numeric", year: "numeric" },
    { dateStyle: "medium", timeStyle: "short" },
    { weekday: "short", timeZone: "UTC" },
  ];
  const NUMBER_OPTIONS: (Intl.NumberFormatOptions | undefined)[] = [undefined, { maximumFractionDigits: 1 }, { style: "percent" }];

  it("write, with their kept formatters, what a fresh formatter writes, in every language and again after a first use", () => {
    for (const code of SUPPORTED_LANGUAGES) {
      const bundle = makeLocaleBundle(code, localeTagFor(code, []));
      const tag = new Intl.DateTimeFormat(bundle.tag).resolvedOptions().locale;
      for (const options of DATE_OPTIONS) {
        const fresh = new Intl.DateTimeFormat(tag, options).format(when);
        expect([code, bundle.date(when, options)]).toEqual([code, fresh]);
        expect([code, bundle.date(new Date(when).toISOString(), options)]).toEqual([code, fresh]);
      }
      for (const options of NUMBER_OPTIONS) {
        expect([code, bundle.number(1234.56, options)]).toEqual([code, new Intl.NumberFormat(tag, options).format(1234.56)]);
      }
    }
  });

  it("write the table's neutral text for a time that does not parse, in every language, instead of failing", () => {
    for (const code of SUPPORTED_LANGUAGES) {
      const bundle = makeLocaleBundle(code, localeTagFor(code, []));
      const neutral = UI_TEXT_TABLES[code].common.unknownDate;
      expect(neutral.trim()).not.toBe("");
      for (const bad of ["not a date", "", Number.NaN, new Date("nope"), null, undefined]) {
        expect([code, String(bad), bundle.date(bad, { dateStyle: "medium", timeStyle: "short" })]).toEqual([code, String(bad), neutral]);
      }
    }
  });
});
