// The recent meeting open in the details dialog: opening a row in full, copying it, following the
// dialog's changes and saved text, and fetching it again every 3 s while the backend still works on
// it. An answer for a transcript that is no longer the one open (closed, or another row opened
// meanwhile) changes nothing.
import { useEffect, useRef, useState } from "preact/hooks";
import { errorText } from "../errors/errorText";
import type { UiMessage } from "../errors/translate";
import type { UiTextTable } from "../i18n/locale";
import { copyText } from "../platform/bridge";
import { transcriptCopyText, type CopyFormat } from "../library/data/formats";
import { ensureFullTranscript, loadTranscript } from "../library/data/queries";
import { isTranscriptWorking, type TranscriptRow } from "../library/data/rows";
import { mergeRefetchedTranscript, refetchWhileWorking } from "../library/data/refetch";
import type { SavedTranscriptFields } from "../library/edit/editValue";

export const COPIED_MS = 1_600;

const couldNotCopy = (t: UiTextTable) => t.common.couldNotCopy;
const refreshFailed = (t: UiTextTable) => t.recentMeetings.refreshFailed;

export function useOpenMeeting(reloadLibrary: () => Promise<void>) {
  const [open, setOpen] = useState<TranscriptRow | null>(null);
  const [openingId, setOpeningId] = useState<string | null>(null);
  const [copied, setCopied] = useState<CopyFormat | null>(null);
  const [error, setError] = useState<UiMessage>("");
  const openRef = useRef<TranscriptRow | null>(null);
  openRef.current = open;
  // the row the user asked for last; an earlier open's answer is dropped
  const wanted = useRef<string | null>(null);
  const lastSave = useRef(new Map<string, number>());
  const copiedTimer = useRef<ReturnType<typeof setTimeout> | undefined>(undefined);
  useEffect(() => () => clearTimeout(copiedTimer.current), []);

  const show = (row: TranscriptRow | null) => {
    openRef.current = row;
    setOpen(row);
  };

  const openRow = async (row: TranscriptRow) => {
    wanted.current = row.id;
    setOpeningId(row.id);
    setError("");
    try {
      const full = await ensureFullTranscript(row);
      if (wanted.current === row.id) show(full);
    } catch (failure) {
      if (wanted.current === row.id) setError(errorText(failure, String(failure)));
    } finally {
      setOpeningId((id) => (id === row.id ? null : id));
    }
  };

  const close = () => {
    wanted.current = null;
    show(null);
  };

  const copy = async (format: CopyFormat) => {
    const row = openRef.current;
    if (!row) return;
    try {
      await copyText(transcriptCopyText(row, format));
      setCopied(format);
      clearTimeout(copiedTimer.current);
      copiedTimer.current = setTimeout(() => setCopied(null), COPIED_MS);
    } catch {
      setError(() => couldNotCopy);
    }
  };

  const fetchedFor = (id: string, startedAt: number, fetched: TranscriptRow) => {
    const shown = openRef.current;
    if (shown && shown.id === id) show(mergeRefetchedTranscript(shown, fetched, startedAt, lastSave.current.get(id)));
  };

  const changed = async () => {
    const row = openRef.current;
    if (!row) return;
    await reloadLibrary().catch(() => {});
    const startedAt = performance.now();
    try {
      fetchedFor(row.id, startedAt, await loadTranscript(row.id));
    } catch {
      if (openRef.current?.id === row.id) setError(() => refreshFailed);
    }
  };

  const textSaved = (fields: SavedTranscriptFields) => {
    const row = openRef.current;
    if (!row) return;
    lastSave.current.set(row.id, performance.now());
    show({ ...row, ...fields });
  };

  // a transcript the backend still works on is fetched again every 3 s, one fetch at a time; the
  // timer starts anew when the open transcript, its status or its notes' status change
  const id = open?.id;
  const status = open?.status;
  const insights = open?.ai_insights_status;
  useEffect(() => {
    const row = openRef.current;
    if (!row || !isTranscriptWorking(row)) return;
    return refetchWhileWorking(row.id, {
      open: () => openRef.current,
      lastLocalSave: (which) => lastSave.current.get(which),
      show,
    });
  }, [id, status, insights]);

  return { open, openingId, copied, error, openRow, close, copy, changed, textSaved };
}
