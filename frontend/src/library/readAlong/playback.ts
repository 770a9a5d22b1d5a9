// Why a transcript has no recording to play, and the player's length and position with a source
// that starts `offset` seconds into its file.
import type { TranscriptRow } from "../data/rows";

export type NoAudioReason = "off" | "import" | "otherDevice" | "expired" | "before";

export const KEPT_AUDIO_MS = 2_592_000_000;
const DESKTOP_MEETING = /^Parlune (?:Windows|Mac|Desktop) meeting\b/i;

export function noAudioReason(
  row: Pick<TranscriptRow, "source" | "original_filename" | "created_at">,
  context: { keepingLocalAudio: boolean; localAudioSince: number | null; now: number },
): NoAudioReason {
  if (!context.keepingLocalAudio) return "off";
  if (row.source === "import") return "import";
  if (!DESKTOP_MEETING.test(row.original_filename ?? "")) return "otherDevice";
  const created = Date.parse(row.created_at);
  if (Number.isFinite(created) && context.now - created >= KEPT_AUDIO_MS) return "expired";
  if (Number.isFinite(created) && context.localAudioSince !== null && created < context.localAudioSince) return "before";
  return "otherDevice";
}

/**
 * The length the player shows, in seconds: the media's duration after the offset when known and
 * positive, else the fallback (the row's duration); never negative. A source that is one part of a
 * split file is at most the part's own length, so it stops where the next part begins.
 */
export function playerLength(mediaDuration: number, offsetSeconds: number, fallbackSeconds: number, partSeconds?: number): number {
  const known = Number.isFinite(mediaDuration) && mediaDuration > 0;
  let length = Math.max(0, known ? mediaDuration - offsetSeconds : fallbackSeconds);
  if (partSeconds !== undefined && Number.isFinite(partSeconds) && partSeconds > 0) length = Math.min(length, partSeconds);
  return length;
}

export function playerPosition(currentTime: number, offsetSeconds: number): number {
  return Math.max(0, (Number.isFinite(currentTime) ? currentTime : 0) - offsetSeconds);
}

/** Pause at the end of this transcript's audio: at the part's end, or past the length inside a longer file. */
export function shouldPauseAt(position: number, length: number, offsetSeconds: number, part: boolean): boolean {
  return (offsetSeconds !== 0 || part) && length > 0 && position >= length;
}

/** Where a seek to `seconds` lands in the file: clamped to the length (not above while it is 0). */
export function seekTarget(seconds: number, length: number, offsetSeconds: number): number {
  const clamped = Math.max(0, length > 0 ? Math.min(seconds, length) : seconds);
  return offsetSeconds + clamped;
}
