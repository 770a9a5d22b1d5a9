// The detail dialog's edits: the title and speaker-name drafts (which follow the row), the save in
// flight, the message of the last failure and whether the transcript text has unsaved changes.
import { useEffect, useMemo, useRef, useState } from "preact/hooks";
import type { TranscriptRow } from "../data/rows";
import { downloadTranscriptMarkdown } from "../data/formats";
import type { DownloadOutcome } from "../../shared/download";
import type { UiTextTable } from "../../i18n/locale";
import { errorText } from "../../errors/errorText";
import { applySuggestions, nameSuggestions } from "./speakerNames";
import { saveSpeakerLabels, saveTranscriptTitle } from "./writes";

const messageOf = (error: unknown) => errorText(error, String(error));

function labelsOf(row: TranscriptRow, speakers: readonly string[]): Record<string, string> {
  const drafts: Record<string, string> = {};
  for (const speaker of speakers) drafts[speaker] = row.speaker_labels?.[speaker] ?? "";
  return drafts;
}

export function useDetailEdits(row: TranscriptRow, speakers: readonly string[], onChanged: () => Promise<void> | void, t: UiTextTable) {
  const speakerKey = speakers.join(",");
  const labelsKey = JSON.stringify(row.speaker_labels ?? {});
  const [titleDraft, setTitleDraft] = useState(row.title ?? "");
  const [editingTitle, setEditingTitle] = useState(false);
  const [drafts, setDrafts] = useState<Record<string, string>>(() => labelsOf(row, speakers));
  const [editingNames, setEditingNames] = useState(false);
  const [busy, setBusy] = useState(false);
  const [error, setError] = useState<(() => string) | null>(null);
  const [unsavedText, setUnsavedText] = useState(false);

  // The drafts follow the row whenever it, its labels, its title or its speakers change, but not
  // while the user edits them: a refresh of the row that lands then (the one after a save, say)
  // would otherwise put back what the user has just typed over. Another row replaces them at once.
  const titleSource = `${row.id}\n${row.title ?? ""}`;
  const namesSource = `${row.id}\n${labelsKey}\n${speakerKey}`;
  const shownTitle = useRef(titleSource);
  const shownNames = useRef(namesSource);
  const shownRow = useRef(row.id);
  useEffect(() => {
    const otherRow = shownRow.current !== row.id;
    shownRow.current = row.id;
    if (shownTitle.current !== titleSource && (otherRow || !editingTitle)) {
      shownTitle.current = titleSource;
      setTitleDraft(row.title ?? "");
    }
    if (shownNames.current !== namesSource && (otherRow || !editingNames)) {
      shownNames.current = namesSource;
      setDrafts(labelsOf(row, speakers));
    }
  }, [titleSource, namesSource, editingTitle, editingNames]);

  /** A title or names save: busy meanwhile; success ends the editing and has the row fetched again; a failure shows its message and keeps the drafts. */
  const runSave = async (write: () => Promise<unknown>, done: () => void) => {
    setBusy(true);
    setError(null);
    try {
      await write();
      done();
      await onChanged();
    } catch (e) {
      const text = messageOf(e);
      setError(() => () => text);
    } finally {
      setBusy(false);
    }
  };
  const saveTitle = async () => {
    if (busy || titleDraft.trim() === "") return;
    await runSave(() => saveTranscriptTitle(row.id, titleDraft), () => setEditingTitle(false));
  };
  const saveNames = (labels: Record<string, string>) => runSave(() => saveSpeakerLabels(row.id, labels), () => setEditingNames(false));

  const suggestions = useMemo(() => nameSuggestions(row), [row]);
  const applyAll = () => {
    const merged = applySuggestions(row.speaker_labels, suggestions);
    setDrafts(labelsOf({ ...row, speaker_labels: merged }, speakers));
    void saveNames(merged);
  };

  // where the last export went, or why it was not saved
  const [saved, setSaved] = useState<DownloadOutcome | null>(null);
  const download = () => {
    setSaved(null);
    let outcome: Promise<DownloadOutcome>;
    try {
      outcome = downloadTranscriptMarkdown(row, t).outcome;
    } catch {
      setError(() => () => t.libraryDetail.exportFailed);
      return;
    }
    void outcome.then(setSaved, () => setError(() => () => t.libraryDetail.exportFailed));
  };

  return {
    titleDraft,
    setTitleDraft,
    editingTitle,
    setEditingTitle,
    drafts,
    setDrafts,
    editingNames,
    setEditingNames,
    busy,
    error,
    unsavedText,
    setUnsavedText,
    saveTitle,
    saveNames,
    suggestions,
    applyAll,
    download,
    saved,
  };
}

export type DetailEdits = ReturnType<typeof useDetailEdits>;
