// What the transcript section shows: one block per speaker turn, or the whole text as one plain
// block; and each block's text as alternating runs of whitespace and words.
import type { SpeakerSegment, TranscriptRow } from "../data/rows";
import { speakerSegmentsOf } from "../data/segments";

export interface ReadAlongBlock {
  key: string;
  label?: string;
  startMs?: number;
  /** The turn's end: the recognised words a turn may take stop here. */
  endMs?: number;
  text: string;
}

export function readAlongBlocks(row: TranscriptRow, labelOf: (segment: SpeakerSegment) => string): ReadAlongBlock[] {
  const segments = speakerSegmentsOf(row);
  if (segments.length > 0) {
    return segments.map((segment, index) => ({
      key: `${segment.startMs}-${index}`,
      label: labelOf(segment),
      startMs: segment.startMs,
      endMs: segment.endMs,
      text: segment.text,
    }));
  }
  return row.transcript ? [{ key: "plain", text: row.transcript }] : [];
}

export interface Piece {
  text: string;
  /** A word (a run without whitespace), not the whitespace between words. */
  word: boolean;
}

export function piecesOf(text: string): Piece[] {
  return (text.match(/\s+|\S+/g) ?? []).map((run) => ({ text: run, word: !/^\s/.test(run) }));
}

export function wordsOf(text: string): string[] {
  return text.match(/\S+/g) ?? [];
}
