// The calendar through the backend's two server functions, which hold the provider tokens: the
// connections, the start of a connection (the provider's consent page opens in the browser), a
// disconnect and the events of one provider in a time range. Failures arrive as the user's text.
import { backendClient, type BackendClient } from "../backend/client";
import { isDesktopApp } from "../bridge/client";
import { openUrl } from "../bridge/framework";
import { calendarSignInHosts, type CalendarSignInHosts } from "../config/settings";
import { currentTexts } from "../i18n/locale";
import { isCalendarProvider, type CalendarEvent, type CalendarProvider } from "./events";

export interface CalendarConnection {
  provider: CalendarProvider;
}

export interface CalendarEvents {
  events: CalendarEvent[];
  truncated: boolean;
}

const TIMEOUT_MS = 30_000;

function codeText(code: string): string {
  const e = currentTexts.errors;
  switch (code) {
    case "not_connected":
      return e.calendarNotConnected;
    case "unauthorized":
      return e.calendarUnauthorized;
    case "calendar_unavailable":
      return e.calendarUnavailable;
    case "provider_not_configured":
      return e.calendarNotConfigured;
    default:
      return e.calendarGeneric;
  }
}

/** The `error` code of a failed answer's JSON body, when it has one. */
async function failedCode(error: unknown): Promise<string | undefined> {
  // the failed answer itself; not tested with instanceof, since the client may use another realm's fetch
  const response = (error as { context?: unknown } | null)?.context as { json?: unknown } | undefined;
  if (typeof response?.json !== "function") return undefined;
  try {
    const body: unknown = await (response as Response).json();
    const code = typeof body === "object" && body !== null ? (body as { error?: unknown }).error : undefined;
    return typeof code === "string" ? code : undefined;
  } catch {
    return undefined;
  }
}

/** Calls one of the calendar functions; every failure becomes the text the user sees. */
export async function callCalendarFunction<T>(name: "calendar-oauth" | "calendar-events", body: Record<string, unknown>, client: BackendClient = backendClient()): Promise<T> {
  let answer: { data: unknown; error: unknown };
  try {
    answer = await client.functions.invoke(name, { method: "POST", body, timeout: TIMEOUT_MS });
  } catch {
    throw new Error(currentTexts.errors.calendarContact);
  }
  if (answer.error) {
    const code = await failedCode(answer.error);
    throw new Error(code === undefined ? currentTexts.errors.calendarContact : codeText(code));
  }
  const data = answer.data;
  const carried = answerError(data);
  if (carried !== undefined) throw new Error(carried);
  return data as T;
}

/** The text of an `error` a successful answer carries; nothing for an absent, null, false or blank one. */
function answerError(data: unknown): string | undefined {
  if (typeof data !== "object" || data === null) return undefined;
  const value = (data as { error?: unknown }).error;
  if (value === undefined || value === null || value === false) return undefined;
  const text = typeof value === "string" ? value : JSON.stringify(value);
  return text.trim() === "" ? undefined : text;
}

export async function listCalendarConnections(client?: BackendClient): Promise<CalendarConnection[]> {
  const answer = await callCalendarFunction<{ connections?: unknown } | null>("calendar-oauth", { action: "status" }, client);
  const list = Array.isArray(answer?.connections) ? answer.connections : [];
  const out: CalendarConnection[] = [];
  for (const item of list) {
    const provider = (item as { provider?: unknown } | null)?.provider;
    if (isCalendarProvider(provider)) out.push({ ...(item as object), provider });
  }
  return out;
}

/** True for an https address whose host is exactly the provider's own sign-in host. */
export function isConsentAddress(value: unknown, provider: CalendarProvider, hosts: CalendarSignInHosts = calendarSignInHosts()): value is string {
  if (typeof value !== "string") return false;
  let url: URL;
  try {
    url = new URL(value);
  } catch {
    return false;
  }
  return url.protocol === "https:" && url.host === hosts[provider].toLowerCase();
}

export interface ConsentOpener {
  (url: string): Promise<void>;
}

function openConsentPage(url: string): Promise<void> {
  if (isDesktopApp()) return openUrl(url);
  window.open(url, "_blank", "noopener,noreferrer");
  return Promise.resolve();
}

/** Asks for the provider's consent address and opens it in the browser, after checking its host. */
export async function beginCalendarConnection(provider: CalendarProvider, client?: BackendClient, open: ConsentOpener = openConsentPage): Promise<void> {
  const answer = await callCalendarFunction<{ authorizationUrl?: unknown } | null>("calendar-oauth", { action: "begin", provider }, client);
  const address = answer?.authorizationUrl;
  if (!isConsentAddress(address, provider)) throw new Error(currentTexts.errors.calendarInvalidLink);
  await open(address);
}

export async function disconnectCalendar(provider: CalendarProvider, client?: BackendClient): Promise<void> {
  await callCalendarFunction<unknown>("calendar-oauth", { action: "disconnect", provider }, client);
}

export async function fetchCalendarEvents(provider: CalendarProvider, startMs: number, endMs: number, client?: BackendClient): Promise<CalendarEvents> {
  const answer = await callCalendarFunction<{ events?: unknown; truncated?: unknown } | null>(
    "calendar-events",
    { provider, range: { start: new Date(startMs).toISOString(), end: new Date(endMs).toISOString() } },
    client,
  );
  return { events: Array.isArray(answer?.events) ? (answer.events as CalendarEvent[]) : [], truncated: answer?.truncated === true };
}
