// The twelve translated tables against the English one: the same key paths, the English
// placeholders in every text, the plural categories each language's rules use, and no text left in
// English by mistake.
import { describe, expect, it } from "vitest";
import { SUPPORTED_LANGUAGES } from "../src/i18n/locale";
import { loadAllTextTables } from "../src/i18n/tables";
import { en } from "../src/i18n/tables/en";
import { isPluralGroup } from "../src/i18n/types";

const UI_TEXT_TABLES = await loadAllTextTables();
const TRANSLATED = SUPPORTED_LANGUAGES.filter((code) => code !== "en");

/** Every text with its key path; a plural group yields one path per category. */
function leaves(node: unknown, path: string[] = []): [string, string][] {
  if (typeof node === "string") return [[path.join("."), node]];
  return Object.entries(node as Record<string, unknown>).flatMap(([key, value]) => leaves(value, [...path, key]));
}

/** The key paths down to texts and plural groups (a group is one path). */
function entryPaths(node: unknown, path: string[] = []): string[] {
  if (typeof node === "string" || isPluralGroup(node)) return [path.join(".")];
  return Object.entries(node as Record<string, unknown>).flatMap(([key, value]) => entryPaths(value, [...path, key]));
}

function pluralGroups(node: unknown, path: string[] = []): [string, Record<string, string>][] {
  if (typeof node === "string") return [];
  if (isPluralGroup(node)) return [[path.join("."), node as unknown as Record<string, string>]];
  return Object.entries(node as Record<string, unknown>).flatMap(([key, value]) => pluralGroups(value, [...path, key]));
}

const placeholders = (text: string) => [...text.matchAll(/\{(\w+)\}/g)].map((m) => m[1]).sort();
const categoriesOf = (code: string) => [...new Intl.PluralRules(code).resolvedOptions().pluralCategories].sort();

function at(table: unknown, path: string): unknown {
  return path.split(".").reduce<unknown>((node, key) => (node as Record<string, unknown>)?.[key], table);
}

// Texts that stay as in English because they are names, codes or units; everything else identical
// to the English text is a text nobody translated.
const SAME_AS_ENGLISH = new Set([
  "LIVE", "Mac", "Linux", "OK", "App Store", "Ctrl", "Shift", "Google", "TikTok", "YouTube", "LinkedIn", "Reddit",
  "Instagram or Facebook", "Smart Notes", "{size} px", "{name} ({keys})", " plus ", "Customize → Connectors → + → Add custom connector.",
  "ChatGPT Plugins → + → Add custom MCP server.", "BROWSER & CLAUDE DESKTOP", "you@example.com",
]);
const SAME_AS_ENGLISH_BY_LANGUAGE: Record<string, string[]> = {
  de: ["Feedback", "Updates", "Import", "Meetings", "MEETINGS", "Interviews", "Pause"],
  fr: ["Date", "Import", "Pause", "Bug", "Active"],
  es: ["Idea", "General"],
  it: ["Feedback", "Bug", "Idea", "Account"],
  "pt-BR": ["Feedback", "Bug"],
  pl: ["Import"],
  sv: ["Feedback", "{count} person"],
  nb: ["Pause", "{count} person"],
  fi: ["Idea"],
  ro: ["Feedback", "Import", "General"],
  da: ["Feedback", "Stop {time}", "Pause", "Download .md", "{count} person", "Interviews"],
  nl: ["Feedback", "Stop {time}", "Import", "Open", "Meetings", "MEETINGS", "Interviews", "Account", "Updates"],
};

describe.each(TRANSLATED)("the %s table", (code) => {
  const table = UI_TEXT_TABLES[code] as unknown;

  it("has exactly the English sections and key paths, in the English order", () => {
    expect(Object.keys(table as object)).toEqual(Object.keys(en));
    expect(entryPaths(table)).toEqual(entryPaths(en));
  });

  it("keeps every placeholder of the English text, and no text is empty", () => {
    const wrong: string[] = [];
    for (const [path, translated] of leaves(table)) {
      if (translated.trim() === "") wrong.push(`${path}: empty`);
      // A plural category English lacks takes the placeholders of English "other".
      const english = (at(en, path) ?? at(en, path.replace(/\.(few|many)$/, ".other"))) as string;
      if (placeholders(translated).join() !== placeholders(english).join()) wrong.push(`${path}: ${translated}`);
    }
    expect(wrong).toEqual([]);
  });

  it("gives every plural group exactly the categories of the language's plural rules", () => {
    const expected = categoriesOf(code);
    const groups = pluralGroups(table);
    expect(groups.map(([path]) => path)).toEqual(pluralGroups(en).map(([path]) => path));
    for (const [path, group] of groups) expect([path, Object.keys(group).sort()]).toEqual([path, expected]);
  });

  it("translates every text except names, codes and units", () => {
    const allowed = new Set([...SAME_AS_ENGLISH, ...(SAME_AS_ENGLISH_BY_LANGUAGE[code] ?? [])]);
    const untranslated = leaves(table)
      .filter(([path, text]) => at(en, path) === text && !allowed.has(text))
      .map(([path, text]) => `${path}: ${text}`);
    expect(untranslated).toEqual([]);
  });

  it("writes the product name as Parlune wherever English does", () => {
    const lost = leaves(en)
      .filter(([, text]) => text.includes("Parlune"))
      .filter(([path]) => !(at(table, path) as string).includes("Parlune"))
      .map(([path]) => path);
    expect(lost).toEqual([]);
  });
});
