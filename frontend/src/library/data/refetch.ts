// Keeping an open transcript fresh while the backend still works on it: a re-fetch every 3 s (the
// next one only after the previous ended) until it is done, another one is opened or the view
// closes. A re-fetched row replaces the open one only when it is the same transcript, and text the
// user saved after the fetch began is not taken back.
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
      if (row) host.show(mergeRefetchedTranscript(row, fetched, startedAt, host.lastLocalSave(id)));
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
