// Recording times as the card shows and edits them: the range line in the UI language, the local
// date-time texts of the time editor and the check of a corrected start and end.
import { dateFormatFor } from "../i18n/locale";

export const MAX_RECORDING_MS = 24 * 60 * 60 * 1000;

/** "16 Dec 2026 · 10:00–11:00" in the given locale, in the computer's time zone. */
export function formatTimeRange(startMs: number, endMs: number, tag: string): string {
  const date = dateFormatFor(tag, { day: "numeric", month: "short", year: "numeric" });
  const time = dateFormatFor(tag, { hour: "2-digit", minute: "2-digit" });
  return `${date.format(startMs)} · ${time.format(startMs)}–${time.format(endMs)}`;
}

const two = (value: number) => String(value).padStart(2, "0");

/** The local date, "T", hours, minutes and seconds (19 characters). */
export function toLocalDateTimeText(ms: number): string {
  const at = new Date(ms);
  const year = String(at.getFullYear()).padStart(4, "0");
  return `${year}-${two(at.getMonth() + 1)}-${two(at.getDate())}T${two(at.getHours())}:${two(at.getMinutes())}:${two(at.getSeconds())}`;
}

const LOCAL_TEXT = /^(\d{4})-(\d{2})-(\d{2})T([01]\d|2[0-3]):([0-5]\d)(?::([0-5]\d))?$/;

/**
 * The instant of a local date-time text; none for a malformed text or a local time that does not
 * exist on that day (a clock change skips it, so the parsed time reads back differently).
 */
export function parseLocalDateTimeText(text: string): number | undefined {
  const m = LOCAL_TEXT.exec(text);
  if (!m) return undefined;
  const [year, month, day, hours, minutes] = m.slice(1, 6).map(Number);
  const seconds = m[6] === undefined ? 0 : Number(m[6]);
  const at = new Date(2000, 0, 1, 0, 0, 0, 0);
  at.setFullYear(year, month - 1, day);
  at.setHours(hours, minutes, seconds, 0);
  const ms = at.getTime();
  if (!Number.isFinite(ms) || toLocalDateTimeText(ms).slice(0, 16) !== text.slice(0, 16)) return undefined;
  return ms;
}

/** The editor's start and end as UTC ISO texts, when both exist, the end is later and at most 24 hours on. */
export function checkCorrectedTime(startText: string, endText: string): { start: string; end: string } | undefined {
  const start = parseLocalDateTimeText(startText);
  const end = parseLocalDateTimeText(endText);
  if (start === undefined || end === undefined || end <= start || end - start > MAX_RECORDING_MS) return undefined;
  return { start: new Date(start).toISOString(), end: new Date(end).toISOString() };
}

/** The end text that keeps the recording's length after the start changed; none when the start is not a time. */
export function endAfterStart(startText: string, durationSeconds: number): string | undefined {
  const start = parseLocalDateTimeText(startText);
  if (start === undefined || !(durationSeconds > 0)) return undefined;
  return toLocalDateTimeText(start + Math.round(durationSeconds * 1000));
}
