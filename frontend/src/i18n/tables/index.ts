// The 13 UI text tables. English is part of the page (it is the fallback and the source of the key
// paths); every other table is a module of its own, fetched when its language is first needed, so a
// window holds only the tables of the languages it showed. `withEnglishFallback` fills a partial
// table from English key by key.
import { en } from "./en";
import { isPluralGroup, type PartialTable, type Widen } from "../types";

export type UiTextTable = Widen<typeof en>;

export const SUPPORTED_LANGUAGES = ["en", "nb", "de", "fr", "sv", "da", "fi", "it", "es", "pt-BR", "ro", "pl", "nl"] as const;
export type LanguageCode = (typeof SUPPORTED_LANGUAGES)[number];

export const LANGUAGE_NATIVE_NAMES: Readonly<Record<LanguageCode, string>> = {
  en: "English",
  nb: "Norsk bokmål",
  de: "Deutsch",
  fr: "Français",
  sv: "Svenska",
  da: "Dansk",
  fi: "Suomi",
  it: "Italiano",
  es: "Español",
  "pt-BR": "Português (Brasil)",
  ro: "Română",
  pl: "Polski",
  nl: "Nederlands",
};

/** Fills every key path of English that `partial` lacks with the English text; keeps English key order. */
export function withEnglishFallback(partial: PartialTable<UiTextTable>): UiTextTable {
  return merge(en, partial) as UiTextTable;
}

function merge(reference: unknown, partial: unknown): unknown {
  if (typeof reference === "string") return typeof partial === "string" ? partial : reference;
  if (isPluralGroup(reference)) return isPluralGroup(partial) ? partial : reference;
  const out: Record<string, unknown> = {};
  const source = (typeof partial === "object" && partial !== null ? partial : {}) as Record<string, unknown>;
  for (const [key, value] of Object.entries(reference as Record<string, unknown>)) {
    out[key] = merge(value, source[key]);
  }
  return out;
}

type TranslatedLanguage = Exclude<LanguageCode, "en">;

const LOADERS: Readonly<Record<TranslatedLanguage, () => Promise<UiTextTable>>> = {
  nb: () => import("./nb").then((module) => module.nb),
  de: () => import("./de").then((module) => module.de),
  fr: () => import("./fr").then((module) => module.fr),
  sv: () => import("./sv").then((module) => module.sv),
  da: () => import("./da").then((module) => module.da),
  fi: () => import("./fi").then((module) => module.fi),
  it: () => import("./it").then((module) => module.it),
  es: () => import("./es").then((module) => module.es),
  "pt-BR": () => import("./pt-BR").then((module) => module.ptBR),
  ro: () => import("./ro").then((module) => module.ro),
  pl: () => import("./pl").then((module) => module.pl),
  nl: () => import("./nl").then((module) => module.nl),
};

const loaded = new Map<LanguageCode, UiTextTable>([["en", en]]);
const pending = new Map<LanguageCode, Promise<UiTextTable>>();
let loadedList: readonly UiTextTable[] = [en];
const listeners = new Set<() => void>();

/** The table of `code` when it has been loaded, else undefined. English is always loaded. */
export function loadedTextTable(code: LanguageCode): UiTextTable | undefined {
  return loaded.get(code);
}

/**
 * The tables loaded so far, English first and the others in the order of `SUPPORTED_LANGUAGES`.
 * The same array comes back until another table arrives.
 */
export function loadedTextTables(): readonly UiTextTable[] {
  return loadedList;
}

/**
 * Loads the table of `code` once; later calls share the first. A table that cannot be fetched
 * rejects, and the next call tries again.
 */
export function loadTextTable(code: LanguageCode): Promise<UiTextTable> {
  const table = loaded.get(code);
  if (table) return Promise.resolve(table);
  let load = pending.get(code);
  if (!load) {
    load = LOADERS[code as TranslatedLanguage]().then(
      (arrived) => {
        pending.delete(code);
        loaded.set(code, arrived);
        loadedList = SUPPORTED_LANGUAGES.flatMap((each) => loaded.get(each) ?? []);
        for (const listener of [...listeners]) listener();
        return arrived;
      },
      (error: unknown) => {
        pending.delete(code);
        throw error;
      },
    );
    pending.set(code, load);
  }
  return load;
}

/** Every table, by language code. */
export async function loadAllTextTables(): Promise<Readonly<Record<LanguageCode, UiTextTable>>> {
  const tables = await Promise.all(SUPPORTED_LANGUAGES.map((code) => loadTextTable(code)));
  return Object.fromEntries(SUPPORTED_LANGUAGES.map((code, index) => [code, tables[index]])) as Record<LanguageCode, UiTextTable>;
}

/** Calls `listener` after each table that arrives; answers the function that stops it. */
export function onTextTableLoaded(listener: () => void): () => void {
  listeners.add(listener);
  return () => void listeners.delete(listener);
}
