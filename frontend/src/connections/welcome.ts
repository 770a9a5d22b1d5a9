// The one-time card that suggests a calendar and an AI connection: whether it was used or dismissed
// on this computer, which of its rows a check wants, and when the shell keeps it quiet.
import { listCalendarConnections } from "../calendar/client";
import { readStored, writeStored } from "../shared/storage";
import { keyStatus, keysOf, requestHistoryKeys } from "./historyKeys";

export const WELCOME_KEY_PREFIX = "parlune.connections.0.4.13.";
export const WELCOME_FIRST_CHECK_MS = 2500;

export function welcomeKey(userId: string): string {
  return WELCOME_KEY_PREFIX + userId;
}

export function isWelcomeDone(userId: string, storage?: Storage): boolean {
  return readStored(welcomeKey(userId), storage) === "done";
}

/** Marks the card used for good; a storage that refuses is ignored. */
export function markWelcomeDone(userId: string, storage?: Storage): void {
  writeStored(welcomeKey(userId), "done", storage);
}

export interface WelcomeRows {
  calendar: boolean;
  ai: boolean;
}

export interface WelcomeSources {
  listCalendarConnections(): Promise<readonly unknown[]>;
  /** The raw answer of a GET of the history keys. */
  listKeys(): Promise<unknown>;
}

/** Asks both at once; a failure of one wants nothing of its row and leaves the other's answer. */
export async function checkWelcomeRows(sources: WelcomeSources, now: () => number = Date.now): Promise<WelcomeRows> {
  const [calendars, keys] = await Promise.allSettled([sources.listCalendarConnections(), sources.listKeys()]);
  const calendar = calendars.status === "fulfilled" && Array.isArray(calendars.value) && calendars.value.length === 0;
  let ai = false;
  if (keys.status === "fulfilled") {
    const list = keysOf(keys.value);
    const failed = !!keys.value && typeof keys.value === "object" && (keys.value as { error?: unknown }).error != null;
    ai = !failed && list !== undefined && !list.some((key) => keyStatus(key, now()) === "active");
  }
  return { calendar, ai };
}

export interface QuietInputs {
  view: string;
  noticeShown: boolean;
  dictationState: string;
  meetingState: string;
}

const BUSY_DICTATION = new Set(["starting", "listening", "processing"]);
const BUSY_MEETING = new Set(["starting", "recording", "processing"]);

export function welcomeQuiet(inputs: QuietInputs): boolean {
  return inputs.view === "settings" || inputs.noticeShown || BUSY_DICTATION.has(inputs.dictationState) || BUSY_MEETING.has(inputs.meetingState);
}

export function welcomeShown(done: boolean, quiet: boolean, rows: WelcomeRows | null): boolean {
  return !done && !quiet && rows !== null && (rows.calendar || rows.ai);
}

export const BACKEND_WELCOME_SOURCES: WelcomeSources = {
  listCalendarConnections: () => listCalendarConnections(),
  listKeys: () => requestHistoryKeys(),
};
