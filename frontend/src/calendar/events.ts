// Calendar events against a recording's time span: which events may be suggested at all, how close
// each one is (overlapping events first, then nearby ones by their gap), and the people of an event
// worth offering as speaker names.

export type CalendarProvider = "google" | "microsoft";

export const CALENDAR_PROVIDERS: readonly CalendarProvider[] = ["google", "microsoft"];

export function isCalendarProvider(value: unknown): value is CalendarProvider {
  return value === "google" || value === "microsoft";
}

export interface CalendarTime {
  timestampMs: number;
  timeZone: string;
}

export interface CalendarAttendee {
  displayName?: string | null;
  email?: string | null;
  responseStatus?: string | null;
  isResource?: boolean | null;
}

export interface CalendarEvent {
  id: string;
  title?: string | null;
  status?: string | null;
  isAllDay?: boolean | null;
  isOutOfOffice?: boolean | null;
  start: CalendarTime;
  end: CalendarTime;
  attendees?: CalendarAttendee[] | null;
}

export interface AttendeeSuggestion {
  displayName?: string;
  email?: string;
}

export interface CalendarMatch {
  event: CalendarEvent;
  match: "overlap" | "nearby";
  overlapMs: number;
  gapMs: number;
  score: number;
  attendeeSuggestions: AttendeeSuggestion[];
}

export interface MatchWindow {
  start: CalendarTime;
  end: CalendarTime;
}

export const NEARBY_WINDOW_MS = 30 * 60 * 1000;

// Zone names the formatter was asked about, valid or not; kept for the life of the page.
const zoneChecks = new Map<string, boolean>();

/** A non-blank time-zone name that the platform's date formatter accepts. */
export function isValidTimeZone(name: unknown): boolean {
  if (typeof name !== "string" || name.trim() === "") return false;
  let valid = zoneChecks.get(name);
  if (valid === undefined) {
    try {
      new Intl.DateTimeFormat("en-US", { timeZone: name });
      valid = true;
    } catch {
      valid = false;
    }
    zoneChecks.set(name, valid);
  }
  return valid;
}

function validTime(time: unknown): time is CalendarTime {
  if (typeof time !== "object" || time === null) return false;
  const { timestampMs, timeZone } = time as Partial<CalendarTime>;
  return typeof timestampMs === "number" && Number.isFinite(timestampMs) && isValidTimeZone(timeZone);
}

/** The event's own id as text: a non-blank string or a finite number; nothing otherwise. */
function ownEventId(value: unknown): string | undefined {
  if (typeof value === "number") return Number.isFinite(value) ? String(value) : undefined;
  return typeof value === "string" && value.trim() !== "" ? value : undefined;
}

/**
 * One provider's answer as the card matches it: each event's id prefixed with the provider, so ids
 * of two calendars never collide. An event without an id of its own keeps none and is never
 * suggested (a bare prefix would make every such event the same one).
 */
export function providerEvents(provider: CalendarProvider, events: readonly unknown[]): CalendarEvent[] {
  const out: CalendarEvent[] = [];
  for (const event of events) {
    if (typeof event !== "object" || event === null) continue;
    const id = ownEventId((event as { id?: unknown }).id);
    if (id === undefined) continue;
    out.push({ ...(event as CalendarEvent), id: `${provider}:${id}` });
  }
  return out;
}

/** An event that may be suggested: not cancelled, all-day or out of office, with an id and valid times in order. */
export function isEligibleEvent(event: CalendarEvent | null | undefined): event is CalendarEvent {
  if (typeof event !== "object" || event === null) return false;
  if (event.status === "cancelled" || event.isAllDay === true || event.isOutOfOffice === true) return false;
  if (typeof event.id !== "string" || event.id === "") return false;
  if (!validTime(event.start) || !validTime(event.end)) return false;
  return event.end.timestampMs > event.start.timestampMs;
}

/** The eligible events scored against the window, best first; see the ordering below. */
export function matchCalendarEvents(
  events: readonly CalendarEvent[],
  window: MatchWindow,
  nearbyWindowMs: number = NEARBY_WINDOW_MS,
): CalendarMatch[] {
  if (!validTime(window.start) || !validTime(window.end)) return [];
  const windowStart = window.start.timestampMs;
  const windowEnd = window.end.timestampMs;
  if (windowEnd <= windowStart || !Number.isFinite(nearbyWindowMs) || nearbyWindowMs < 0) return [];
  const length = windowEnd - windowStart;
  const matches: CalendarMatch[] = [];
  for (const event of events) {
    if (!isEligibleEvent(event)) continue;
    const start = event.start.timestampMs;
    const end = event.end.timestampMs;
    const overlap = Math.max(0, Math.min(end, windowEnd) - Math.max(start, windowStart));
    const gap = overlap > 0 ? 0 : Math.max(windowStart - end, start - windowEnd);
    if (overlap === 0 && gap > nearbyWindowMs) continue;
    let score: number;
    if (overlap > 0) {
      const span = Math.max(end, windowEnd) - Math.min(start, windowStart);
      const closeness = 1 / (1 + Math.abs(start - windowStart) / length);
      const eventLength = end - start;
      const likeness = Math.min(eventLength, length) / Math.max(eventLength, length);
      score = 1000 + (200 * overlap) / span + 100 * closeness + 50 * likeness + (50 * overlap) / length;
    } else {
      score = Math.max(0, 100 - (gap / Math.max(1, nearbyWindowMs)) * 100);
    }
    matches.push({
      event,
      match: overlap > 0 ? "overlap" : "nearby",
      overlapMs: overlap,
      gapMs: gap,
      score,
      attendeeSuggestions: attendeeSuggestions(event.attendees ?? []),
    });
  }
  return matches.sort(
    (a, b) =>
      b.score - a.score ||
      a.gapMs - b.gapMs ||
      a.event.start.timestampMs - b.event.start.timestampMs ||
      a.event.id.localeCompare(b.event.id),
  );
}

function trimmed(value: unknown): string | undefined {
  if (typeof value !== "string") return undefined;
  const text = value.trim();
  return text === "" ? undefined : text;
}

/** The people of an event worth naming: no resources, nobody who declined, each person once. */
export function attendeeSuggestions(attendees: readonly CalendarAttendee[]): AttendeeSuggestion[] {
  const seenEmails = new Set<string>();
  const seenNames = new Set<string>();
  const out: AttendeeSuggestion[] = [];
  for (const attendee of attendees) {
    if (typeof attendee !== "object" || attendee === null) continue;
    if (attendee.isResource === true || attendee.responseStatus === "declined") continue;
    const displayName = trimmed(attendee.displayName);
    const email = trimmed(attendee.email)?.toLowerCase();
    if (displayName === undefined && email === undefined) continue;
    const name = displayName?.toLowerCase();
    if (email !== undefined ? seenEmails.has(email) : name !== undefined && seenNames.has(name)) continue;
    if (email !== undefined) seenEmails.add(email);
    if (name !== undefined) seenNames.add(name);
    out.push({ ...(displayName !== undefined ? { displayName } : {}), ...(email !== undefined ? { email } : {}) });
  }
  return out;
}
