// The sign-in callback address and what a deep link that reaches it asks for. This program signs in
// only by exchanging the code of a sign-in it started itself (the code verifier stays in this page),
// so a link that carries ready-made tokens in its fragment is ignored: a page or a mail could
// otherwise sign the user into someone else's account.

import { translateErrorMessage } from "../errors/translate";
import type { UiTextTable } from "../i18n/locale";

export const AUTH_CALLBACK_URL = "parlune://auth/callback";
/** Longest provider message shown from a link. */
export const CALLBACK_ERROR_MAX_LENGTH = 300;

export type AuthCallback =
  | { kind: "ignore" }
  | { kind: "error"; description: string }
  | { kind: "code"; code: string };

/** Reads a deep link; throws the URL parser's error for a text that is no URL. */
export function parseAuthCallback(url: string): AuthCallback {
  const parsed = new URL(url);
  if (parsed.protocol !== "parlune:" || parsed.host !== "auth" || parsed.pathname !== "/callback") return { kind: "ignore" };
  const description = parsed.searchParams.get("error_description") ?? "";
  if (description !== "") return { kind: "error", description: description.slice(0, CALLBACK_ERROR_MAX_LENGTH) };
  const code = parsed.searchParams.get("code") ?? "";
  if (code !== "") return { kind: "code", code };
  return { kind: "ignore" };
}

/** A failure as the sign-in screen shows it: its kind name, a colon, a blank and its message. */
export function failureText(error: unknown): string {
  if (error instanceof Error || (typeof error === "object" && error !== null && "message" in error)) {
    const record = error as { name?: unknown; message?: unknown };
    const name = typeof record.name === "string" && record.name !== "" ? record.name : "Error";
    return `${name}: ${String(record.message ?? "")}`;
  }
  return `Error: ${String(error)}`;
}

/** The kind names the backend client gives a request that never reached the server. */
const NETWORK_FAILURE_KINDS = new Set(["AuthRetryableFetchError"]);

/**
 * A stored failure as the user reads it, in the current language: the kind name in front is a
 * developer's detail and is left out, a request that never reached the server reads as the network
 * text, and the message itself goes through the error translation.
 */
export function shownFailure(text: string, t: UiTextTable): string {
  const match = /^([A-Za-z]*Error): ([\s\S]*)$/.exec(text.trim());
  if (!match) return translateErrorMessage(text, t);
  if (NETWORK_FAILURE_KINDS.has(match[1]!)) return t.runtimeErrors.offline;
  return translateErrorMessage(match[2]!, t);
}
