// Which audio source a speaker was mostly heard on, from a desktop meeting's per-500 ms source bins
// ("m" microphone, "s" computer audio, "b" both, "0" quiet) and the speaker's timed words. Microphone
// bins next to computer audio are not counted as microphone evidence: the computer audio may have
// leaked into the microphone there.
import { validateSourceActivity } from "../meetings/recoveryEntries";
import type { TranscriptRow } from "../library/data/rows";

export interface SpeakerSourceHint {
  source: "microphone" | "system_audio" | "uncertain";
  confidence: "likely" | "unknown";
  evidenceMs: number;
  coverage: number;
}

const BIN_MS = 500;
const DECISIVE_EVIDENCE_MS = 3000;
const DECISIVE_COVERAGE = 0.8;
const DECISIVE_SHARE = 0.9;

type HintSource = Pick<TranscriptRow, "duration_seconds" | "source_activity" | "word_timestamps">;

type Interval = [number, number];

function speakerIntervals(row: HintSource, durationSeconds: number): Map<string, Interval[]> {
  const limit = durationSeconds * 1000 + 1000;
  const bySpeaker = new Map<string, Interval[]>();
  for (const word of row.word_timestamps ?? []) {
    if (typeof word !== "object" || word === null) continue;
    const { speaker, startMs, endMs } = word;
    if (speaker === undefined || speaker === null || speaker === "") continue;
    if (typeof startMs !== "number" || typeof endMs !== "number" || !Number.isFinite(startMs) || !Number.isFinite(endMs)) continue;
    if (startMs < 0 || endMs <= startMs || endMs > limit) continue;
    const key = String(speaker);
    const list = bySpeaker.get(key) ?? [];
    list.push([startMs, endMs]);
    bySpeaker.set(key, list);
  }
  return bySpeaker;
}

function merged(intervals: Interval[]): Interval[] {
  const sorted = [...intervals].sort((a, b) => a[0] - b[0]);
  const out: Interval[] = [];
  for (const [start, end] of sorted) {
    const last = out[out.length - 1];
    if (last && start <= last[1]) last[1] = Math.max(last[1], end);
    else out.push([start, end]);
  }
  return out;
}

function nearComputerAudio(bins: string, index: number): boolean {
  for (let i = Math.max(0, index - 2); i <= Math.min(bins.length - 1, index + 2); i++) {
    if (bins[i] === "s" || bins[i] === "b") return true;
  }
  return false;
}

function hintFor(intervals: Interval[], bins: string): SpeakerSourceHint {
  let total = 0;
  let microphone = 0;
  let computer = 0;
  for (const [start, end] of merged(intervals)) {
    total += end - start;
    for (let index = Math.floor(start / BIN_MS); index <= Math.ceil(end / BIN_MS) - 1; index++) {
      const overlap = Math.min(end, (index + 1) * BIN_MS) - Math.max(start, index * BIN_MS);
      if (overlap <= 0) continue;
      const bin = bins[index];
      if (bin === "m" && !nearComputerAudio(bins, index)) microphone += overlap;
      else if (bin === "s") computer += overlap;
    }
  }
  const evidenceMs = Math.max(microphone, computer);
  const coverage = total > 0 ? (microphone + computer) / total : 0;
  const decisive = evidenceMs >= DECISIVE_EVIDENCE_MS && coverage >= DECISIVE_COVERAGE && evidenceMs / total >= DECISIVE_SHARE;
  if (!decisive) return { source: "uncertain", confidence: "unknown", evidenceMs, coverage };
  return { source: microphone > computer ? "microphone" : "system_audio", confidence: "likely", evidenceMs, coverage };
}

/** A hint per speaker id that has timed words; none without a duration, valid source bins or words. */
export function speakerSourceHints(row: HintSource): Record<string, SpeakerSourceHint> {
  const duration = row.duration_seconds;
  if (typeof duration !== "number" || !Number.isFinite(duration) || duration <= 0) return {};
  const raw = row.source_activity as { bins?: unknown } | null | undefined;
  const rawBins = typeof raw === "object" && raw !== null && typeof raw.bins === "string" ? raw.bins : "";
  // only the form and the length matter here, so the bins are checked against their own duration
  const activity = validateSourceActivity(raw, rawBins.length / 2);
  if (!activity || !Array.isArray(row.word_timestamps)) return {};
  const hints: Record<string, SpeakerSourceHint> = {};
  for (const [speaker, intervals] of speakerIntervals(row, duration)) hints[speaker] = hintFor(intervals, activity.bins);
  return hints;
}
