// The recognised words of a transcript with their times, built from its stored tokens: sub-word
// pieces are joined into words, and a token that holds several words shares its span among them.
import type { WordTimestamp } from "../data/rows";

export interface TimedWord {
  text: string;
  startMs: number;
  endMs: number;
}

const time = (value: unknown) => (typeof value === "number" && Number.isFinite(value) ? value : 0);
const leadingSpace = (text: string) => /^\s/.test(text);

export function timedWordsOf(tokens: readonly WordTimestamp[] | null | undefined): TimedWord[] {
  if (!Array.isArray(tokens)) return [];
  const valid = tokens.filter((t): t is WordTimestamp => typeof t === "object" && t !== null && typeof t.text === "string");
  // tokens are pieces of words when any after the first begins with whitespace
  const pieces = valid.slice(1).some((t) => leadingSpace(t.text));
  const words: TimedWord[] = [];
  for (const token of valid) {
    const text = token.text.trim();
    if (text === "") continue;
    const start = time(token.startMs);
    const end = time(token.endMs);
    const last = words[words.length - 1];
    if (!pieces || !last || leadingSpace(token.text)) {
      const parts = text.split(/\s+/);
      const span = Math.max(1, end - start);
      parts.forEach((part, k) => {
        words.push({
          text: part,
          startMs: start + Math.round((span * k) / parts.length),
          endMs: start + Math.round((span * (k + 1)) / parts.length),
        });
      });
    } else {
      last.text += text;
      last.endMs = Math.max(last.endMs, end);
    }
  }
  return words;
}
