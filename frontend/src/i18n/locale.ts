// Language choice, locale tags, text formatting and plural rules; the module-level current bundle.
import { Fragment, h, type ComponentChild, type VNode } from "preact";
import {
  LANGUAGE_NATIVE_NAMES,
  SUPPORTED_LANGUAGES,
  loadTextTable,
  loadedTextTable,
  type LanguageCode,
  type UiTextTable,
} from "./tables";
import type { PluralGroup } from "./types";
import { pageStorage } from "../shared/storage";

export { LANGUAGE_NATIVE_NAMES, SUPPORTED_LANGUAGES, loadTextTable, loadedTextTable };
export type { LanguageCode, UiTextTable };

export const LANGUAGE_ALIASES: Readonly<Record<string, LanguageCode>> = { no: "nb", nn: "nb", nb: "nb", pt: "pt-BR" };
export const LANGUAGE_PREFERENCE_KEY = "parlune.desktop.uiLanguage";

export type LanguagePreference = "system" | LanguageCode;

const byLowerCode = new Map<string, LanguageCode>(SUPPORTED_LANGUAGES.map((code) => [code.toLowerCase(), code]));

/** Maps a browser language tag to one of the UI languages, or undefined. */
export function normalizeLanguage(tag: string | null | undefined): LanguageCode | undefined {
  const first = (tag ?? "").trim().toLowerCase().split(/[-_]/)[0] ?? "";
  if (first === "") return undefined;
  return LANGUAGE_ALIASES[first] ?? byLowerCode.get(first);
}

export function isLanguageCode(value: unknown): value is LanguageCode {
  return typeof value === "string" && (SUPPORTED_LANGUAGES as readonly string[]).includes(value);
}

export function browserLanguages(): string[] {
  if (typeof navigator === "undefined") return [];
  const list = navigator.languages;
  if (Array.isArray(list) && list.length > 0) return [...list];
  return navigator.language ? [navigator.language] : [];
}

export function resolveSystemLanguage(tags: readonly string[] = browserLanguages()): LanguageCode {
  for (const tag of tags) {
    const code = normalizeLanguage(tag);
    if (code) return code;
  }
  return "en";
}

export function localeTagFor(code: LanguageCode, tags: readonly string[] = browserLanguages()): string {
  for (const tag of tags) {
    if (normalizeLanguage(tag) === code && /[-_]/.test(tag)) return tag.trim().replace("_", "-");
  }
  return code === "nb" ? "nb-NO" : code;
}

export function effectiveLanguage(preference: LanguagePreference, tags: readonly string[] = browserLanguages()): LanguageCode {
  return preference === "system" ? resolveSystemLanguage(tags) : preference;
}

export function readLanguagePreference(storage: Storage | undefined = pageStorage()): LanguagePreference {
  try {
    const stored = storage?.getItem(LANGUAGE_PREFERENCE_KEY);
    return isLanguageCode(stored) ? stored : "system";
  } catch {
    return "system";
  }
}

/** Stores the preference ("system" removes the key); a storage that refuses is ignored. */
export function storeLanguagePreference(preference: LanguagePreference, storage: Storage | undefined = pageStorage()): void {
  try {
    if (preference === "system") storage?.removeItem(LANGUAGE_PREFERENCE_KEY);
    else storage?.setItem(LANGUAGE_PREFERENCE_KEY, preference);
  } catch {
    // The choice still applies to this window; the next start reads the old value.
  }
}

export type TextValues = Readonly<Record<string, string | number>>;

/** Replaces each {word} whose word has a value; placeholders without a value stay as written. */
export function formatText(text: string, values: TextValues = {}): string {
  return text.replace(/\{(\w+)\}/g, (whole, name: string) =>
    Object.prototype.hasOwnProperty.call(values, name) ? String(values[name]) : whole,
  );
}

export interface LocaleBundle {
  locale: LanguageCode;
  tag: string;
  t: UiTextTable;
  f: (text: string, values?: TextValues) => string;
  p: (group: PluralGroup, count: number, values?: TextValues) => string;
  rich: (text: string, values: Readonly<Record<string, ComponentChild>>) => VNode[];
  /** `value` as a date of this locale; a time that does not parse gives `common.unknownDate`. */
  date: (value: Date | number | string | null | undefined, options?: Intl.DateTimeFormatOptions) => string;
  number: (value: number, options?: Intl.NumberFormatOptions) => string;
}

function pluralRulesFor(tag: string, code: string): Intl.PluralRules {
  try {
    return new Intl.PluralRules(tag);
  } catch {
    return new Intl.PluralRules(code);
  }
}

// Formatters are costly to make and a list formats one date per row: one per locale and options,
// shared by every bundle and caller.
const dateFormats = new Map<string, Intl.DateTimeFormat>();
const numberFormats = new Map<string, Intl.NumberFormat>();

function cached<F>(cache: Map<string, F>, tag: string, options: object | undefined, make: () => F): F {
  const key = options ? `${tag}\u0000${JSON.stringify(options)}` : tag;
  let format = cache.get(key);
  if (!format) {
    format = make();
    cache.set(key, format);
  }
  return format;
}

export function dateFormatFor(tag: string, options?: Intl.DateTimeFormatOptions): Intl.DateTimeFormat {
  return cached(dateFormats, tag, options, () => new Intl.DateTimeFormat(tag, options));
}

export function numberFormatFor(tag: string, options?: Intl.NumberFormatOptions): Intl.NumberFormat {
  return cached(numberFormats, tag, options, () => new Intl.NumberFormat(tag, options));
}

/** The time of `value` as a date, or null when it names no time (an unparsable text, NaN). */
export function timeOf(value: Date | number | string | null | undefined): Date | null {
  if (value === null || value === undefined || value === "") return null;
  const when = value instanceof Date ? value : new Date(value);
  return Number.isNaN(when.getTime()) ? null : when;
}

function formatTagFor(tag: string, code: string): string {
  try {
    new Intl.DateTimeFormat(tag);
    return tag;
  } catch {
    return code;
  }
}

/** The bundle of `code`, whose table must be loaded already (`loadTextTable`). */
export function makeLocaleBundle(code: LanguageCode, tag: string = localeTagFor(code, browserLanguages())): LocaleBundle {
  const table = loadedTextTable(code);
  if (!table) throw new Error(`The ${code} text table is not loaded.`);
  const rules = pluralRulesFor(tag, code);
  const formatTag = formatTagFor(tag, code);
  const numberFormat = (value: number, options?: Intl.NumberFormatOptions) => numberFormatFor(formatTag, options).format(value);
  return {
    locale: code,
    tag,
    t: table,
    f: formatText,
    p(group, count, values = {}) {
      const category = count === 0 && code === "pt-BR" ? "other" : rules.select(count);
      let text: string;
      if (category === "one") text = group.one;
      else if (category === "few") text = group.few ?? group.other;
      else if (category === "many") text = group.many ?? group.other;
      else text = group.other;
      return formatText(text, { count: numberFormat(count), ...values });
    },
    rich(text, values) {
      return text.split(/(\{\w+\})/).filter((piece) => piece !== "").map((piece, index) => {
        const name = /^\{(\w+)\}$/.exec(piece)?.[1];
        const content = name !== undefined && Object.prototype.hasOwnProperty.call(values, name) ? values[name] : piece;
        return h(Fragment, { key: index }, content);
      });
    },
    // a time that does not parse shows a neutral text instead of failing the whole view
    date(value, options) {
      const when = timeOf(value);
      return when ? dateFormatFor(formatTag, options).format(when) : table.common.unknownDate;
    },
    number: numberFormat,
  };
}

// Module-level copy for code outside the interface (background tasks, error texts of the bridge).
export let currentBundle: LocaleBundle = makeLocaleBundle("en", "en");
export let currentTexts: UiTextTable = currentBundle.t;
export let currentLanguage: LanguageCode = currentBundle.locale;

export function setCurrentBundle(bundle: LocaleBundle): void {
  currentBundle = bundle;
  currentTexts = bundle.t;
  currentLanguage = bundle.locale;
}
