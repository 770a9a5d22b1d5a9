// A dictation's text: the clean-up of dashes and spacing, and the removal of hesitation sounds,
// which repairs the punctuation and capitalisation around what it takes out.
import { readStored } from "../shared/storage";

export const FILLER_WORD_SETTING_KEY = "parlune.desktop.removeFillerWords";

export function readFillerWordSetting(): boolean {
  return readStored(FILLER_WORD_SETTING_KEY) !== "false";
}

/** Throws when local storage refuses. */
export function writeFillerWordSetting(enabled: boolean): void {
  window.localStorage.setItem(FILLER_WORD_SETTING_KEY, enabled ? "true" : "false");
}

export function tidyTranscriptText(text: string): string {
  return text
    .replace(/[\u2013\u2014]/g, " - ")
    .replace(/[ \t]+/g, " ")
    .replace(/\s+([,.;:!?])/g, "$1")
    .trim();
}

const ALWAYS = ["øhm", "øh", "öhm", "öh", "ähm", "äh", "æh", "ehm", "ehh+", "uhm", "uh+", "erm", "hm+", "m{3,}"];
const WORD_CHAR = "\\p{L}\\p{N}\\p{M}'’\\-";
const OPENERS = "«“„\"'([";
const OPENER_SET = new Set([...OPENERS]);

const expressions = new Map<string, RegExp | null>();

function primaryTag(language: string): string {
  return language.toLowerCase().split(/[-_]/)[0] ?? "";
}

function fillerExpression(languages: readonly string[]): RegExp | null {
  const tags = languages.map(primaryTag).filter((tag) => tag !== "");
  const withEh = !tags.includes("de");
  const withUm = tags.length > 0 && tags.every((tag) => tag === "en");
  const cacheKey = `${withEh ? 1 : 0}${withUm ? 1 : 0}`;
  if (!expressions.has(cacheKey)) {
    const alternatives = [...ALWAYS, ...(withEh ? ["eh"] : []), ...(withUm ? ["um+"] : [])];
    let expression: RegExp | null;
    try {
      expression = new RegExp(`(^|[^${WORD_CHAR}])(${alternatives.join("|")})(?![${WORD_CHAR}])`, "giu");
    } catch {
      expression = null;
    }
    expressions.set(cacheKey, expression);
  }
  return expressions.get(cacheKey) ?? null;
}

const LEADING_OPENERS = new RegExp(`^[\\s${escapeClass(OPENERS)}]*`, "u");
const TRAILING_OPENERS = new RegExp(`[\\s${escapeClass(OPENERS)}]*$`, "u");
const MARK_AFTER = /^[ \t]*(\.\.\.|…|,|[.!?;:])?/;

function escapeClass(chars: string): string {
  return chars.replace(/[\\\]\[^-]/g, "\\$&");
}

function isUpperLetter(char: string): boolean {
  return char !== char.toLowerCase() && char === char.toUpperCase();
}

export function stripFillerWords(text: string, languages: readonly string[] = []): string {
  if (text === "") return text;
  try {
    return strip(text, languages);
  } catch {
    return text;
  }
}

function strip(input: string, languages: readonly string[]): string {
  const source = fillerExpression(languages);
  if (!source) return input;
  const expression = new RegExp(source.source, source.flags);
  let out = "";
  let pos = 0;
  let capitalise = false;
  let changed = false;

  const copy = (piece: string) => {
    if (capitalise && /[\p{L}\p{N}]/u.test(piece)) {
      const lead = LEADING_OPENERS.exec(piece)?.[0].length ?? 0;
      const char = piece.charAt(lead);
      if (char !== "" && char !== char.toLocaleUpperCase() && char === char.toLocaleLowerCase()) {
        piece = piece.slice(0, lead) + char.toLocaleUpperCase() + piece.slice(lead + 1);
      }
      capitalise = false;
    }
    out += piece;
  };

  let match: RegExpExecArray | null;
  while ((match = expression.exec(input)) !== null) {
    const start = match.index + match[1]!.length;
    const filler = match[2]!;
    const end = start + filler.length;
    const letters = [...filler].filter((c) => /\p{L}/u.test(c));
    if (
      start < pos ||
      (letters.length >= 2 && letters.every(isUpperLetter)) ||
      /\p{N}$/u.test(input.slice(0, start).trimEnd())
    ) {
      expression.lastIndex = end;
      continue;
    }
    copy(input.slice(pos, start));

    const after = MARK_AFTER.exec(input.slice(end))!;
    const mark = after[1] ?? "";
    let next = mark !== "" ? end + after[0].length : end;

    const before = out.trimEnd();
    const core = before.replace(TRAILING_OPENERS, "");
    const stripped = out.slice(core.length);
    const sentenceStart = core === "" || /[.!?…:]$/u.test(core) || stripped.includes("\n");
    const restRaw = input.slice(next);
    const restLead = /^[ \t]*/.exec(restRaw)![0].length;
    const rest = restRaw.slice(restLead);

    if (before.endsWith("(") && rest.startsWith(")")) {
      out = before.slice(0, -1).trimEnd();
      if (out !== "") out += " ";
      next = next + restLead + 1;
    } else if (sentenceStart) {
      if (isUpperLetter(filler.charAt(0))) capitalise = true;
      if (before !== "" && OPENER_SET.has(before.charAt(before.length - 1))) out = before;
    } else if (mark.length === 1 && ".!?;:".includes(mark)) {
      out = before.replace(/,$/, "");
      next = end + after[0].length - 1;
    } else if (mark === "," || mark === "..." || mark === "…" || rest.trim() === "") {
      const trailing = out.slice(before.length);
      out = before.replace(/,$/, "") + (rest.trim() !== "" ? trailing : "");
    }

    if (out === "" || /[ \t]$/.test(out) || OPENER_SET.has(out.charAt(out.length - 1))) {
      next += /^[ \t]*/.exec(input.slice(next))![0].length;
    }
    pos = next;
    changed = true;
    expression.lastIndex = Math.max(0, pos - 1);
  }

  if (!changed) return input;
  copy(input.slice(pos));
  const result = out.trim();
  return result === "" ? input : result;
}
