// One meeting transcript over the library: its title (renamed here), when it was recorded, copies
// in every format and the Markdown download, its Smart Notes with the one language change, the
// names of its speakers, and below them the transcript section. Every change is written to the
// backend's row; the caller fetches the row again afterwards.
import type { ComponentChildren } from "preact";
import { useCallback, useEffect, useMemo, useRef, useState } from "preact/hooks";
import { useLocale } from "../../i18n/LocaleProvider";
import { isDesktopApp } from "../../bridge/client";
import type { CopyFormat } from "../data/formats";
import type { SpeakerSegment, TranscriptRow } from "../data/rows";
import { LoaderIcon } from "../../shared/icons";
import { useDialogFocus } from "../../shared/useDialogFocus";
import type { SavedTranscriptFields } from "../edit/editValue";
import { TranscriptSection } from "../edit/TranscriptSection";
import { confirmDiscard } from "../edit/unsavedEdits";
import { speakersOf } from "./speakerNames";
import { smartNotesLanguageOptions } from "./smartNotesLanguages";
import { changeSmartNotesLanguage, saveRecordingTime, saveSpeakerLabels } from "./writes";
import { CalendarMatchCard } from "../../calendar/CalendarMatchCard";
import { useDetailEdits } from "./useDetailEdits";
import { DetailCopyBar, DetailHeader, SpeakerNamesCard } from "./DetailParts";

export { DETAIL_FORMAT_ORDER } from "./DetailParts";

export interface TranscriptDetailDialogProps {
  userId: string | null;
  row: TranscriptRow;
  /** The format whose copy button shows "Copied". */
  copiedFormat: CopyFormat | null;
  defaultFormat: CopyFormat;
  onDefaultFormatChange(format: CopyFormat): void;
  onCopy(format: CopyFormat): void;
  onChanged(): Promise<void> | void;
  onTextSaved(fields: SavedTranscriptFields): void;
  onClose(): void;
  /** The calendar match panel, when the caller has one. */
  calendarPanel?: ComponentChildren;
}

const WORKING_NOTES = new Set(["pending", "queued", "processing", "generating"]);

export function TranscriptDetailDialog(props: TranscriptDetailDialogProps) {
  const { t, f } = useLocale();
  const d = t.libraryDetail;
  const { row } = props;
  const speakers = useMemo(() => speakersOf(row), [row.speaker_segments]);
  const edits = useDetailEdits(row, speakers, props.onChanged, t);
  const { error, unsavedText, setUnsavedText } = edits;

  const labelOf = useCallback(
    (segment: SpeakerSegment) => {
      const label = row.speaker_labels?.[String(segment.speaker)];
      return typeof label === "string" && label.trim() !== "" ? label : f(d.speaker, { number: String(segment.speaker) });
    },
    [row.speaker_labels, d, f],
  );

  // the calendar card's saves: their failures go back to the card; a failed refresh afterwards does not undo them
  const refreshQuietly = () => Promise.resolve(props.onChanged()).catch(() => undefined);
  const saveCalendarNames = async (labels: Record<string, string>) => {
    const saved = await saveSpeakerLabels(row.id, labels);
    edits.setDrafts(Object.fromEntries(speakers.map((speaker) => [speaker, saved[speaker] ?? ""])));
    edits.setEditingNames(false);
    await refreshQuietly();
  };
  const saveCalendarTime = async (start: string, end: string) => {
    await saveRecordingTime(row.id, start, end);
    await refreshQuietly();
  };

  const close = () => {
    if (confirmDiscard(t.transcriptEdit.discardConfirm, unsavedText)) props.onClose();
  };
  const dialog = useRef<HTMLDivElement>(null);
  useDialogFocus(dialog);

  const title = row.title?.trim() || "";
  return (
    <div
      class="detail-backdrop"
      onMouseDown={(event) => {
        if (event.target === event.currentTarget) close();
      }}
    >
      <div class="library-detail" role="dialog" aria-modal="true" aria-label={title || d.fallbackLabel} tabIndex={-1} ref={dialog}>
        <DetailHeader row={row} title={title} edits={edits} onClose={close} />
        <DetailCopyBar
          copiedFormat={props.copiedFormat}
          defaultFormat={props.defaultFormat}
          onDefaultFormatChange={props.onDefaultFormatChange}
          onCopy={props.onCopy}
          onDownload={edits.download}
          downloadOutcome={edits.saved}
        />
        <div class="detail-scroll">
          {error ? (
            <p class="error-message" role="alert">
              {error()}
            </p>
          ) : null}
          <SmartNotesBlock row={row} onChanged={props.onChanged} />
          {speakers.length > 0 ? <SpeakerNamesCard speakers={speakers} edits={edits} /> : null}
          {props.calendarPanel ?? <CalendarMatchCard row={row} saveNames={saveCalendarNames} saveTime={saveCalendarTime} />}
          <TranscriptSection row={row} labelOf={labelOf} onSaved={props.onTextSaved} onUnsavedChange={setUnsavedText} />
        </div>
      </div>
    </div>
  );
}

function SmartNotesBlock(props: { row: TranscriptRow; onChanged(): Promise<void> | void }) {
  const { t } = useLocale();
  const d = t.libraryDetail;
  const { row } = props;
  const notes = row.ai_insights;
  const summary = typeof notes?.summary === "string" ? notes.summary.trim() : "";
  const decisions = Array.isArray(notes?.decisions) ? notes.decisions.filter((x): x is string => typeof x === "string" && x.trim() !== "") : [];
  const actions = Array.isArray(notes?.action_items)
    ? notes.action_items.filter((item) => typeof item === "object" && item !== null && typeof item.task === "string" && item.task.trim() !== "")
    : [];
  if (summary === "" && decisions.length === 0 && actions.length === 0) {
    if ((row.ai_insights_status ?? "").toLowerCase() === "failed") return <p class="smart-notes-detail">{d.notesFailed}</p>;
    return (
      <p class="smart-notes-detail" role="status">
        <LoaderIcon class="spin" size={14} /> {d.notesWorking}
      </p>
    );
  }
  const language = (row.ai_insights_language || row.language || "").toUpperCase();
  return (
    <section class="smart-notes-detail">
      <header>
        <h3>{t.library.formatNotes}</h3>
        <span>
          {language} · {d.aiGenerated}
        </span>
      </header>
      <LanguageChange row={row} onChanged={props.onChanged} />
      {summary !== "" ? (
        <>
          <h4>{d.summary}</h4>
          <p>{summary}</p>
        </>
      ) : null}
      {decisions.length > 0 ? (
        <>
          <h4>{d.decisions}</h4>
          <ul>
            {decisions.map((decision, index) => (
              <li key={index}>{decision}</li>
            ))}
          </ul>
        </>
      ) : null}
      {actions.length > 0 ? (
        <>
          <h4>{d.actionItems}</h4>
          <ul>
            {actions.map((item, index) => (
              <li key={index}>
                {item.task}
                {item.owner ? (
                  <>
                    {" "}
                    <strong>{item.owner}</strong>
                  </>
                ) : null}
              </li>
            ))}
          </ul>
        </>
      ) : null}
    </section>
  );
}

function LanguageChange(props: { row: TranscriptRow; onChanged(): Promise<void> | void }) {
  const { t, tag } = useLocale();
  const s = t.smartNotesLanguage;
  const { row } = props;
  const [choice, setChoice] = useState("");
  const [starting, setStarting] = useState(false);
  const [requested, setRequested] = useState(false);
  const [message, setMessage] = useState<"failed" | "installedOnly" | null>(null);
  const working = WORKING_NOTES.has((row.ai_insights_status ?? "").toLowerCase());
  const used = (row.ai_insights_language_regenerations ?? 0) >= 1;
  useEffect(() => {
    if (!working) setRequested(false);
  }, [working, row]);
  const current = row.ai_insights_language || row.language;
  const options = useMemo(() => smartNotesLanguageOptions(tag, current), [tag, current]);

  if (working || requested) return <p role="status">{s.updating}</p>;
  if (used) return <p>{s.used}</p>;

  const change = async () => {
    if (choice === "" || starting || used || working || requested) return;
    if (!isDesktopApp()) {
      setMessage("installedOnly");
      return;
    }
    setStarting(true);
    setMessage(null);
    try {
      await changeSmartNotesLanguage(row.id, choice);
      setRequested(true);
      await props.onChanged();
    } catch {
      setMessage("failed");
    } finally {
      setStarting(false);
    }
  };

  return (
    <div class="notes-language">
      <label>
        <span>{s.label}</span>
        <select value={choice} onChange={(event) => setChoice(event.currentTarget.value)}>
          <option value="">{s.choose}</option>
          {options.map((option) => (
            <option key={option.code} value={option.code}>
              {option.name}
            </option>
          ))}
        </select>
      </label>
      <button type="button" class="secondary-button" disabled={choice === "" || starting} onClick={() => void change()}>
        {starting ? s.starting : s.change}
      </button>
      <p class="hint">{s.hint}</p>
      {message ? (
        <p class="error-message" role="alert">
          {s[message]}
        </p>
      ) : null}
    </div>
  );
}