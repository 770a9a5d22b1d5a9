// The 13 UI text tables. Each is a full table with the English key paths; `withEnglishFallback`
// fills a partial table from English key by key.
import { en } from "./en";
import { nb } from "./nb";
import { de } from "./de";
import { fr } from "./fr";
import { sv } from "./sv";
import { da } from "./da";
import { fi } from "./fi";
import { it } from "./it";
import { es } from "./es";
import { ptBR } from "./pt-BR";
import { ro } from "./ro";
import { pl } from "./pl";
import { nl } from "./nl";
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

export const UI_TEXT_TABLES: Readonly<Record<LanguageCode, UiTextTable>> = {
  en,
  nb,
  de,
  fr,
  sv,
  da,
  fi,
  it,
  es,
  "pt-BR": ptBR,
  ro,
  pl,
  nl,
};
