// The meeting transcript open in its dialog: opening a row, copying one, following changes made
// in the dialog, and fetching it again while the backend still works on it.
import { useCallback, useEffect, useRef, useState } from "preact/hooks";
import { translateErrorMessage } from "../../errors/translate";
import { errorText } from "../../errors/errorText";
import { copyText } from "../../platform/bridge";
import { transcriptCopyText, type CopyFormat } from "../data/formats";
import { ensureFullTranscript, loadTranscript } from "../data/queries";
import { isTranscriptWorking, type TranscriptRow } from "../data/rows";
import { keepUnchanged, mergeRefetchedTranscript, refetchWhileWorking } from "../data/refetch";
import type { SavedTranscriptFields } from "../edit/editValue";
import type { ShowToast } from "./useToast";

export const messageOf = (error: unknown): string => errorText(error, String(error));

export function useOpenTranscript(
  onRefresh: () => Promise<void> | void,
  showToast: ShowToast,
  updateListedRow: (row: TranscriptRow) => void,
) {
  const [openingId, setOpeningId] = useState<string | null>(null);
  const [openTranscript, setOpenTranscript] = useState<TranscriptRow | null>(null);
  const lastSaves = useRef(new Map<string, number>());
  const openRef = useRef<TranscriptRow | null>(null);
  openRef.current = openTranscript;

  const copyMeeting = useCallback(
    async (row: TranscriptRow, chosen: CopyFormat) => {
      const key = `meeting:${row.id}:${chosen}`;
      try {
        const full = await ensureFullTranscript(row);
        await copyText(transcriptCopyText(full, chosen));
        showToast((x) => x.common.copied, key);
      } catch {
        showToast((x) => x.library.copyFailed, key, true);
      }
    },
    [showToast],
  );

  // Each open gets a number: only the latest one's answer is shown, so a slow answer for a row
  // opened before another changes nothing (nor the drafts of the dialog shown by then), and only
  // the request a row's opening mark belongs to clears it.
  const openTicket = useRef(0);
  const openRow = useCallback(
    async (row: TranscriptRow) => {
      const ticket = ++openTicket.current;
      setOpeningId(row.id);
      try {
        const full = await ensureFullTranscript(row);
        if (ticket === openTicket.current) setOpenTranscript(full);
      } catch (error) {
        if (ticket !== openTicket.current) return;
        const text = messageOf(error);
        showToast((x) => translateErrorMessage(text, x), `open:${row.id}`, true);
      } finally {
        if (ticket === openTicket.current) setOpeningId(null);
      }
    },
    [showToast],
  );
  /** Shows `row`, or closes the dialog with null; an open still under way is dropped. */
  const showTranscript = useCallback((row: TranscriptRow | null | ((open: TranscriptRow | null) => TranscriptRow | null)) => {
    openTicket.current += 1;
    setOpeningId(null);
    setOpenTranscript(row);
  }, []);

  const transcriptChanged = useCallback(async () => {
    const open = openRef.current;
    if (!open) return;
    await onRefresh();
    const startedAt = performance.now();
    try {
      const fetched = await loadTranscript(open.id);
      const lastSave = lastSaves.current.get(open.id);
      setOpenTranscript((shown) => (shown && shown.id === open.id ? keepUnchanged(shown, mergeRefetchedTranscript(shown, fetched, startedAt, lastSave)) : shown));
      if (lastSave === undefined || startedAt >= lastSave) updateListedRow(fetched);
    } catch {
      showToast((x) => x.library.refreshFailed, `refresh:${open.id}`, true);
    }
  }, [onRefresh, showToast, updateListedRow]);

  const textSaved = useCallback((fields: SavedTranscriptFields) => {
    const open = openRef.current;
    if (!open) return;
    lastSaves.current.set(open.id, performance.now());
    const merged: TranscriptRow = { ...open, ...fields };
    setOpenTranscript((shown) => (shown && shown.id === open.id ? { ...shown, ...fields } : shown));
    updateListedRow(merged);
  }, [updateListedRow]);

  // an open transcript the backend still works on is fetched again every few seconds
  const openId = openTranscript?.id;
  const openWorking = openTranscript ? isTranscriptWorking(openTranscript) : false;
  useEffect(() => {
    if (!openId || !openWorking) return;
    return refetchWhileWorking(openId, {
      open: () => openRef.current,
      lastLocalSave: (id) => lastSaves.current.get(id),
      show: (row) => setOpenTranscript(row),
    });
  }, [openId, openWorking]);

  return { openTranscript, setOpenTranscript: showTranscript, openingId, openRow, copyMeeting, transcriptChanged, textSaved };
}
