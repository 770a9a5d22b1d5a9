// Keeping an open transcript fresh while the backend still works on it: a re-fetch every 3 s (the
// next one only after the previous ended) until it is done, another one is opened or the view
// closes. A re-fetched row replaces the open one only when it is the same transcript, and text the
// user saved after the fetch began is not taken back.
import { dequal } from "dequal";
import { loadTranscript } from "./queries";
import { isTranscriptWorking, type TranscriptRow } from "./rows";

export const REFETCH_INTERVAL_MS = 3_000;

/**
 * The row to show after a re-fetch: the fetched row, except that a fetch that started before the
 * last local save of the text keeps the open row's text, segments and edit time. A row of another
 * transcript changes nothing.
 */
export function mergeRefetchedTranscript(
  open: TranscriptRow,
  fetched: TranscriptRow,
  fetchStartedAt: number,
  lastLocalSaveAt?: number,
): TranscriptRow {
  if (fetched.id !== open.id) return open;
  if (lastLocalSaveAt === undefined || fetchStartedAt >= lastLocalSaveAt) return fetched;
  return {
    ...fetched,
    transcript: open.transcript,
    speaker_segments: open.speaker_segments,
    transcript_edited_at: open.transcript_edited_at,
  };
}

/**
 * `next` with the values of `shown` wherever their content is the same, and `shown` itself when
 * nothing changed: a re-fetch that brings the same segments, text, labels and word times does not
 * make the view rebuild (and realign) what it shows.
 */
export function keepUnchanged(shown: TranscriptRow, next: TranscriptRow): TranscriptRow {
  if (shown.id !== next.id) return next;
  let changed = false;
  const kept: Record<string, unknown> = {};
  const before = shown as unknown as Record<string, unknown>;
  const after = next as unknown as Record<string, unknown>;
  for (const key of Object.keys(after)) {
    const same = key in before && dequal(before[key], after[key]);
    kept[key] = same ? before[key] : after[key];
    if (!same) changed = true;
  }
  if (!changed && Object.keys(before).every((key) => key in after)) return shown;
  return kept as unknown as TranscriptRow;
}

export interface RefetchHost {
  /** The row shown now, or null once the view closed. */
  open(): TranscriptRow | null;
  /** When the user last saved the text of this transcript (monotonic ms), if ever. */
  lastLocalSave(id: string): number | undefined;
  show(row: TranscriptRow): void;
}

export interface RefetchDependencies {
  load(id: string): Promise<TranscriptRow>;
  now(): number;
  setTimeout(handler: () => void, ms: number): unknown;
  clearTimeout(handle: unknown): void;
}

const defaults: RefetchDependencies = {
  load: loadTranscript,
  now: () => performance.now(),
  setTimeout: (handler, ms) => setTimeout(handler, ms),
  clearTimeout: (handle) => clearTimeout(handle as ReturnType<typeof setTimeout>),
};

/** Re-fetches the transcript with `id` while it is open and working; returns the stop. */
export function refetchWhileWorking(id: string, host: RefetchHost, deps: RefetchDependencies = defaults): () => void {
  let stopped = false;
  let timer: unknown;
  const openStill = () => {
    const row = host.open();
    return !stopped && row !== null && row.id === id ? row : null;
  };
  const schedule = () => {
    const row = openStill();
    if (row && isTranscriptWorking(row)) timer = deps.setTimeout(tick, REFETCH_INTERVAL_MS);
  };
  const tick = async () => {
    timer = undefined;
    const startedAt = deps.now();
    try {
      const fetched = await deps.load(id);
      const row = openStill();
      // closed, or another transcript opened while the fetch ran: the answer is not for the view
      if (row) {
        const next = keepUnchanged(row, mergeRefetchedTranscript(row, fetched, startedAt, host.lastLocalSave(id)));
        if (next !== row) host.show(next);
      }
    } catch {
      // the next tick tries again
    }
    schedule();
  };
  schedule();
  return () => {
    stopped = true;
    if (timer !== undefined) deps.clearTimeout(timer);
  };
}
