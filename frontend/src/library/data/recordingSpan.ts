// When a meeting was recorded: the stored span when its times carry a zone, else the start our
// desktop apps write into the upload's file name; a span is at most 24 hours long.
import type { TranscriptRow } from "./rows";

export interface RecordingSpan {
  startMs: number;
  endMs: number;
}

export const MAX_SPAN_MS = 24 * 60 * 60 * 1000;

const ZONED = /(?:Z|[+-]\d\d:\d\d)$/;
const STARTED_NAME = /^Parlune (?:Desktop|Windows|Mac) meeting started (\d{4})-(\d\d)-(\d\d)T(\d\d)-(\d\d)-(\d\d)(?:-(\d{3}))?Z\./;

function zonedTime(value: string | null | undefined): number | undefined {
  if (typeof value !== "string" || !ZONED.test(value)) return undefined;
  const ms = Date.parse(value);
  return Number.isFinite(ms) ? ms : undefined;
}

/** The UTC start in "Parlune Desktop meeting started 2026-03-04T09-05-07-250Z.wav"; an impossible date gives none. */
export function startFromFileName(name: string | null | undefined): number | undefined {
  const m = typeof name === "string" ? STARTED_NAME.exec(name) : null;
  if (!m) return undefined;
  const [y, mo, d, h, mi, s] = m.slice(1, 7).map(Number);
  const ms = m[7] === undefined ? 0 : Number(m[7]);
  const at = Date.UTC(y, mo - 1, d, h, mi, s, ms);
  const back = new Date(at);
  const same =
    back.getUTCFullYear() === y && back.getUTCMonth() === mo - 1 && back.getUTCDate() === d &&
    back.getUTCHours() === h && back.getUTCMinutes() === mi && back.getUTCSeconds() === s;
  return same ? at : undefined;
}

type SpanSource = Pick<TranscriptRow, "recording_started_at" | "recording_ended_at" | "original_filename" | "duration_seconds">;

export function recordingSpan(row: SpanSource): RecordingSpan | undefined {
  const startMs = zonedTime(row.recording_started_at) ?? startFromFileName(row.original_filename);
  if (startMs === undefined) return undefined;
  let endMs = zonedTime(row.recording_ended_at);
  if (endMs === undefined && typeof row.duration_seconds === "number" && row.duration_seconds > 0) {
    endMs = startMs + row.duration_seconds * 1000;
  }
  if (endMs === undefined || endMs <= startMs || endMs - startMs > MAX_SPAN_MS) return undefined;
  return { startMs, endMs };
}
