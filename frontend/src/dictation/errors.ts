// The user's sentence for a failure during a dictation.
import { en } from "../i18n/tables/en";

const RULES: readonly [RegExp, string][] = [
  [/notallowederror|permission (?:was )?(?:denied|not granted)|microphone (?:permission )?blocked/i, en.errors.micBlockedWindows],
  [/overconstrainederror|notfounderror|requested device not found|device.*(?:unavailable|not available)/i, en.errors.micUnavailable],
  [/request timeout|first audio chunk|no audio/i, en.errors.noAudioReached],
  [/connect|network|socket/i, en.errors.connectionLost],
];

function searchedText(error: unknown): string {
  if (error instanceof Error || (typeof error === "object" && error !== null && "message" in error)) {
    const record = error as { name?: unknown; message?: unknown };
    const name = typeof record.name === "string" ? record.name : "";
    const message = typeof record.message === "string" ? record.message : String(record.message ?? "");
    // The engine's media errors carry their kind in the name (NotAllowedError, OverconstrainedError)
    // and sometimes no message at all.
    return name !== "" && name !== "Error" ? `${name}: ${message}` : message;
  }
  return String(error);
}

export function dictationErrorFor(error: unknown): Error {
  const text = searchedText(error);
  for (const [pattern, sentence] of RULES) {
    if (pattern.test(text)) return new Error(sentence);
  }
  if (error instanceof Error) return error;
  if (typeof error === "object" && error !== null && typeof (error as { message?: unknown }).message === "string") {
    return new Error((error as { message: string }).message);
  }
  return new Error(String(error));
}
