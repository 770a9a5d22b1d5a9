// Shows every error text in the current UI language: known texts of the program and the browser are
// replaced by their table text, texts of any of the 13 tables are looked up (exactly, or as a filled
// template), developer texts become a plain fallback sentence, and anything else is shown as it came.
// The index covers the tables the window has loaded (English and the languages it showed); a text
// that none of them knows has the other tables fetched, and the locale provider renders again when
// they arrive, so a text stored in a language not loaded in this run is shown translated a moment
// later.
import { loadAllTextTables, loadedTextTables, type UiTextTable } from "../i18n/tables";

/** A message kept by a view: a received text, or a selector that picks a text from the current table. */
export type UiMessage = string | ((texts: UiTextTable) => string) | null | undefined;

export type TextSelector = (texts: UiTextTable) => string;

export const fallbackUnexpected: TextSelector = (t) => t.runtimeErrors.unexpected;
export const fallbackGeneric: TextSelector = (t) => t.runtimeErrors.generic;

export function resolveUiMessage(message: UiMessage, texts: UiTextTable, fallback: TextSelector = fallbackUnexpected): string {
  if (message === null || message === undefined || message === "") return "";
  if (typeof message === "string") return translateErrorMessage(message, texts, fallback);
  return message(texts);
}

export interface KnownText {
  pattern: RegExp;
  pick: TextSelector;
  /** Words of the program's own answers (its text tables in src/ must keep matching them). */
  program?: true;
}

export const KNOWN_TEXTS: readonly KnownText[] = [
  {
    pattern: /^the desktop would not return focus to the field where dictation started/i,
    pick: (t) => t.runtimeErrors.focusNotReturned,
    program: true,
  },
  {
    pattern: /^the desktop could not restore the field where dictation started/i,
    pick: (t) => t.runtimeErrors.focusNotRestored,
    program: true,
  },
  {
    pattern: /^the app you dictated into closed before parlune could insert the text/i,
    pick: (t) => t.runtimeErrors.targetClosed,
    program: true,
  },
  {
    pattern: /^(?:parlune )?(?:could not remember which window contained your cursor|could not read the saved text cursor)/i,
    pick: (t) => t.runtimeErrors.cursorUnknown,
    program: true,
  },
  { pattern: /^parlune is still finishing the previous insertion/i, pick: (t) => t.runtimeErrors.insertionBusy, program: true },
  {
    pattern: /^(?:no_speech|no speech|empty_transcript|no speech was recognized|we couldn.t hear any speech)/i,
    pick: (t) => t.errors.noSpeechRecognized,
  },
  { pattern: /^(?:could not prepare the recovery upload|recovery job was not found)/i, pick: (t) => t.errors.recoveryJobFailed },
  { pattern: /^transcription failed\. choose the file and try again\.?$/i, pick: (t) => t.runtimeErrors.importFailed },
  {
    pattern: /^(?:failed to fetch|networkerror|load failed|typeerror: failed to fetch|failed to send a request to the edge function)/i,
    pick: (t) => t.runtimeErrors.offline,
  },
];

const DEVELOPER_FRAGMENTS = [
  "is not a function",
  "cannot read propert",
  "is not defined",
  "is undefined",
  "unexpected token",
  "json.parse",
  "is not iterable",
  "clipboard",
  "edge function returned a non-2xx status code",
  "the recovery job is not ready for upload",
];
const LOWER_CASE_CODE = /^[a-z][a-z0-9]*(?:_[a-z0-9]+)+$/;
const SERVICE_NAMES = /\b(?:soniox|openai|whisper|deepgram|elevenlabs)\b/i;

export function isDeveloperText(text: string): boolean {
  const lower = text.toLowerCase();
  return DEVELOPER_FRAGMENTS.some((fragment) => lower.includes(fragment)) || LOWER_CASE_CODE.test(text) || SERVICE_NAMES.test(text);
}

const MIN_INDEXED_LENGTH = 12;
/** Texts longer than this are never matched against templates (no table text comes near it). */
export const MAX_TEMPLATE_INPUT = 4000;

interface Template {
  path: readonly string[];
  names: readonly string[];
  /** Literal pieces between the placeholders; `names.length + 1` of them. */
  literals: readonly string[];
  pattern: RegExp;
  literalLength: number;
}

interface TextIndex {
  exact: Map<string, readonly string[]>;
  templates: Template[];
}


function escapeRegExp(text: string): string {
  return text.replace(/[.*+?^${}()|[\]\\]/g, "\\$&");
}

function buildIndex(tables: readonly UiTextTable[]): TextIndex {
  const exact = new Map<string, readonly string[]>();
  const templates: (Template & { order: number })[] = [];
  const seenTemplates = new Set<string>();
  const visit = (node: unknown, path: string[]) => {
    if (typeof node === "string") {
      if (node.length < MIN_INDEXED_LENGTH) return;
      const names = [...node.matchAll(/\{(\w+)\}/g)].map((match) => match[1] as string);
      if (names.length === 0) {
        if (!exact.has(node)) exact.set(node, path);
        return;
      }
      const literals = node.split(/\{\w+\}/);
      const literalText = literals.join("").trim();
      if (literalText.length < MIN_INDEXED_LENGTH || seenTemplates.has(literalText)) return;
      seenTemplates.add(literalText);
      const source = "^" + literals.map(escapeRegExp).join("([\\s\\S]+?)") + "$";
      templates.push({ path, names, literals, pattern: new RegExp(source), literalLength: literalText.length, order: templates.length });
      return;
    }
    if (typeof node === "object" && node !== null) {
      for (const [key, value] of Object.entries(node as Record<string, unknown>)) visit(value, [...path, key]);
    }
  };
  for (const table of tables) visit(table, []);
  templates.sort((a, b) => b.literalLength - a.literalLength || a.order - b.order);
  return { exact, templates };
}

function textAt(table: UiTextTable, path: readonly string[]): string | undefined {
  let node: unknown = table;
  for (const key of path) {
    if (typeof node !== "object" || node === null) return undefined;
    node = (node as Record<string, unknown>)[key];
  }
  return typeof node === "string" ? node : undefined;
}

/** Every literal piece occurs in order; a cheap test that keeps the pattern off texts it cannot match. */
function literalsInOrder(text: string, literals: readonly string[]): boolean {
  const first = literals[0] as string;
  const last = literals[literals.length - 1] as string;
  if (!text.startsWith(first) || !text.endsWith(last) || text.length < first.length + last.length) return false;
  let at = first.length;
  for (let i = 1; i < literals.length - 1; i++) {
    const found = text.indexOf(literals[i] as string, at);
    if (found < 0) return false;
    at = found + (literals[i] as string).length;
  }
  return at <= text.length - last.length;
}

export type ErrorTranslator = (text: string, texts: UiTextTable, fallback?: TextSelector, depth?: number) => string;

/**
 * A translator whose text index is built, on first use, from the given tables (English first), and
 * again whenever `tables` answers another array. `onUnknown` hears of every text of index length
 * that no indexed table holds.
 */
export function createErrorTranslator(tables: () => readonly UiTextTable[], onUnknown?: () => void): ErrorTranslator {
  let index: TextIndex | undefined;
  let indexed: readonly UiTextTable[] | undefined;
  const translate: ErrorTranslator = (text, texts, fallback = fallbackUnexpected, depth = 0) => {
    const trimmed = text.trim();
    if (trimmed === "") return text;
    for (const known of KNOWN_TEXTS) {
      if (known.pattern.test(trimmed)) return known.pick(texts);
    }
    const current = tables();
    if (!index || current !== indexed) {
      index = buildIndex(current);
      indexed = current;
    }
    if (trimmed.length >= MIN_INDEXED_LENGTH) {
      const path = index.exact.get(trimmed);
      if (path) return textAt(texts, path) ?? text;
      if (depth < 2 && trimmed.length <= MAX_TEMPLATE_INPUT) {
        for (const template of index.templates) {
          if (!literalsInOrder(trimmed, template.literals)) continue;
          const match = template.pattern.exec(trimmed);
          if (!match) continue;
          const target = textAt(texts, template.path);
          if (target === undefined) break;
          const values: Record<string, string> = {};
          template.names.forEach((name, i) => {
            values[name] = translate(match[i + 1] as string, texts, fallback, depth + 1);
          });
          return target.replace(/\{(\w+)\}/g, (whole, name: string) => values[name] ?? whole);
        }
      }
    }
    if (isDeveloperText(trimmed)) return fallback(texts);
    if (depth === 0 && trimmed.length >= MIN_INDEXED_LENGTH) onUnknown?.();
    return text;
  };
  return translate;
}

/**
 * Shows an error text in the current language (see the file comment). Never fails; a text that is
 * not recognised comes back exactly as given.
 */
export const translateErrorMessage: ErrorTranslator = createErrorTranslator(loadedTextTables, loadOtherTables);

let othersRequested = false;
function loadOtherTables(): void {
  if (othersRequested) return;
  othersRequested = true;
  loadAllTextTables().catch((error: unknown) => {
    othersRequested = false;
    console.error("[Parlune] the other languages' texts could not be loaded:", error);
  });
}
