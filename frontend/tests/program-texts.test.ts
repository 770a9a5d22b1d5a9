// The program's answers that the page recognises by their words, read from the program's own text
// tables in src/: a reworded C++ text that the page no longer recognises fails here, not in front
// of a user who then sees an untranslated or developer sentence.
import { describe, expect, it } from "vitest";
import { readdirSync, readFileSync } from "node:fs";
import { join, relative } from "node:path";
import { KNOWN_TEXTS, translateErrorMessage } from "../src/errors/translate";
import { SUPPORTED_LANGUAGES, loadAllTextTables, type UiTextTable } from "../src/i18n/tables";

const UI_TEXT_TABLES = await loadAllTextTables();

const SOURCES = join(__dirname, "../../src");

function headers(folder: string): string[] {
  return readdirSync(folder, { withFileTypes: true }).flatMap((entry) => {
    const path = join(folder, entry.name);
    if (entry.isDirectory()) return headers(path);
    return entry.name.endsWith(".h") ? [path] : [];
  });
}

function unescape(literal: string): string {
  return literal.replace(/\\(["\\n])/g, (_whole, c: string) => (c === "n" ? "\n" : c));
}

/** Every text constant of the program's headers, keyed "folder/file.h:name" (adjacent literals joined). */
function programTexts(): Map<string, string> {
  const texts = new Map<string, string>();
  const constant = /constexpr\s+(?:const\s+char\s*\*|std::string_view)\s+(\w+)\s*=\s*((?:"(?:[^"\\]|\\.)*"\s*)+);/g;
  for (const file of headers(SOURCES)) {
    for (const match of readFileSync(file, "utf8").matchAll(constant)) {
      const pieces = [...match[2]!.matchAll(/"((?:[^"\\]|\\.)*)"/g)].map((piece) => unescape(piece[1]!));
      texts.set(`${relative(SOURCES, file)}:${match[1]}`, pieces.join(""));
    }
  }
  return texts;
}

const PROGRAM = programTexts();

function programText(key: string): string {
  const text = PROGRAM.get(key);
  if (text === undefined) throw new Error(`the program has no text ${key}`);
  return text;
}

/** The program fills "{}" and "{:.1f}" with a value; the page's tables name theirs. */
const fill = (text: string, value: string) => text.replace(/\{[^}]*\}/g, value);

const at = (table: UiTextTable, path: string): string => {
  const text = path.split(".").reduce<unknown>((node, key) => (node as Record<string, unknown>)[key], table);
  if (typeof text !== "string") throw new Error(`no table text at ${path}`);
  return text;
};

// [program text, the value it is filled with, the table text it becomes ("fallback": the plain sentence)]
const RECOGNISED: readonly [string, string, string][] = [
  ["insertion/insertion_texts.h:kFocusRefused", "", "runtimeErrors.focusNotReturned"],
  ["insertion/insertion_texts.h:kFocusNotRestored", "", "runtimeErrors.focusNotRestored"],
  ["insertion/insertion_texts.h:kTargetClosed", "", "runtimeErrors.targetClosed"],
  ["insertion/insertion_texts.h:kNoTarget", "", "runtimeErrors.cursorUnknown"],
  ["insertion/insertion_texts.h:kTargetUnreadable", "", "runtimeErrors.cursorUnknown"],
  ["insertion/insertion_texts.h:kGateBusy", "", "runtimeErrors.insertionBusy"],
  ["insertion/insertion_texts.h:kRestoreNotScheduled", "the restore thread could not start", "fallback"],
  ["meeting_detection/meeting_context.h:DETECTION_UNAVAILABLE", "", "fallback"],
  ["audio_compress/texts.h:kUnsupportedFormat", "", "errors.compressUnsupported"],
  ["audio_compress/texts.h:kTooLarge", "61.2", "errors.compressTooLarge"],
  ["updater/install_location.h:kCannotUpdateItself", "", "updates.notInstalled"],
  ["framework/download_texts.h:kDownloadFolderNotMade", "/home/ana/Downloads", "libraryDetail.downloadFolderNotMade"],
  ["framework/download_texts.h:kDownloadNoFreeName", "/home/ana/Downloads", "libraryDetail.downloadNoFreeName"],
  ["framework/download_texts.h:kDownloadNotSaved", "No space left on device", "libraryDetail.downloadNotSaved"],
];

describe("the program's texts the page recognises", () => {
  it.each(RECOGNISED)("%s (filled with %j) shows %s in every UI language", (key, value, path) => {
    const text = fill(programText(key), value);
    for (const language of SUPPORTED_LANGUAGES) {
      const table = UI_TEXT_TABLES[language];
      const expected = path === "fallback" ? table.runtimeErrors.unexpected : at(table, path).replace(/\{\w+\}/g, value);
      expect(translateErrorMessage(text, table), `${language}: ${text}`).toBe(expected);
    }
  });

  it("every pattern the page keeps for the program's words matches one of the program's texts", () => {
    const texts = [...PROGRAM.values()];
    const patterns = KNOWN_TEXTS.filter((known) => known.program);
    expect(patterns.length).toBeGreaterThan(0);
    for (const known of patterns) {
      expect(texts.some((text) => known.pattern.test(text)), `no program text matches ${known.pattern}`).toBe(true);
    }
  });
});
