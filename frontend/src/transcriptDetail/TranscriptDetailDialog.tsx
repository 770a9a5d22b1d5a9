// One meeting transcript over the library: its title (renamed here), when it was recorded, copies
// in every format and the Markdown download, its Smart Notes with the one language change, the
// names of its speakers, and below them the transcript section. Every change is written to the
// backend's row; the caller fetches the row again afterwards.
import type { ComponentChildren } from "preact";
import { useCallback, useEffect, useMemo, useRef, useState } from "preact/hooks";
import { useLocale } from "../i18n/LocaleProvider";
import { formatDuration } from "../format/duration";
import { isDesktopApp } from "../bridge/client";
import { copyFormatLabel, downloadTranscriptMarkdown, type CopyFormat } from "../library/formats";
import { recordingSpan } from "../library/recordingSpan";
import type { SpeakerSegment, TranscriptRow } from "../library/rows";
import { CheckIcon, CloseIcon, CopyIcon, LoaderIcon, PencilIcon } from "../shared/icons";
import type { SavedTranscriptFields } from "../transcriptEdit/editValue";
import { TranscriptSection, type TranscriptDisplay } from "../transcriptEdit/TranscriptSection";
import { confirmDiscard } from "../transcriptEdit/unsavedEdits";
import { applySuggestions, nameSuggestions, speakersOf } from "./speakerNames";
import { smartNotesLanguageOptions } from "./smartNotesLanguages";
import { changeSmartNotesLanguage, saveSpeakerLabels, saveTranscriptTitle } from "./writes";
import { errorText } from "../errors/errorText";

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
  /** How the transcript's text is shown (read-along, player). */
  display?: TranscriptDisplay;
}

/** The copy bar's order. */
export const DETAIL_FORMAT_ORDER: readonly CopyFormat[] = ["notes", "text", "speakers", "timestamps", "full"];
const WORKING_NOTES = new Set(["pending", "queued", "processing", "generating"]);
const MAX_TITLE = 120;

const messageOf = (error: unknown) => errorText(error, String(error));

function labelsOf(row: TranscriptRow, speakers: readonly string[]): Record<string, string> {
  const drafts: Record<string, string> = {};
  for (const speaker of speakers) drafts[speaker] = row.speaker_labels?.[speaker] ?? "";
  return drafts;
}

export function TranscriptDetailDialog(props: TranscriptDetailDialogProps) {
  const { t, f, p, date } = useLocale();
  const d = t.libraryDetail;
  const { row } = props;
  const speakers = useMemo(() => speakersOf(row), [row.speaker_segments]);
  const speakerKey = speakers.join(",");
  const labelsKey = JSON.stringify(row.speaker_labels ?? {});
  const [titleDraft, setTitleDraft] = useState(row.title ?? "");
  const [editingTitle, setEditingTitle] = useState(false);
  const [drafts, setDrafts] = useState<Record<string, string>>(() => labelsOf(row, speakers));
  const [editingNames, setEditingNames] = useState(false);
  const [busy, setBusy] = useState(false);
  const [error, setError] = useState<(() => string) | null>(null);
  const [unsavedText, setUnsavedText] = useState(false);

  // drafts follow the row whenever it, its labels, its title or its speakers change
  const draftSource = `${row.id}\n${labelsKey}\n${row.title ?? ""}\n${speakerKey}`;
  const shownSource = useRef(draftSource);
  useEffect(() => {
    if (shownSource.current === draftSource) return;
    shownSource.current = draftSource;
    setTitleDraft(row.title ?? "");
    setDrafts(labelsOf(row, speakers));
  }, [draftSource]);

  const labelOf = useCallback(
    (segment: SpeakerSegment) => {
      const label = row.speaker_labels?.[String(segment.speaker)];
      return typeof label === "string" && label.trim() !== "" ? label : f(d.speaker, { number: String(segment.speaker) });
    },
    [row.speaker_labels, d, f],
  );

  const close = () => {
    if (confirmDiscard(t.transcriptEdit.discardConfirm, unsavedText)) props.onClose();
  };

  /** A title or names save: busy meanwhile; success ends the editing and has the row fetched again; a failure shows its message and keeps the drafts. */
  const runSave = async (write: () => Promise<unknown>, done: () => void) => {
    setBusy(true);
    setError(null);
    try {
      await write();
      done();
      await props.onChanged();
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

  const download = () => {
    try {
      downloadTranscriptMarkdown(row, t);
    } catch {
      setError(() => () => d.exportFailed);
    }
  };

  const span = recordingSpan(row);
  const when = span ? span.startMs : row.created_at;
  const title = row.title?.trim() || "";
  return (
    <div
      class="detail-backdrop"
      onMouseDown={(event) => {
        if (event.target === event.currentTarget) close();
      }}
    >
      <div class="library-detail" role="dialog" aria-modal="true" aria-label={title || d.fallbackLabel}>
        <header class="detail-header">
          <div class="detail-heading">
            <p class="eyebrow">{d.eyebrow}</p>
            {editingTitle ? (
              <div class="title-edit">
                <input
                  class="title-editor"
                  maxLength={MAX_TITLE}
                  value={titleDraft}
                  ref={(input) => input?.focus()}
                  aria-label={d.editTitle}
                  onInput={(event) => setTitleDraft(event.currentTarget.value)}
                  onKeyDown={(event) => {
                    if (event.key === "Enter") {
                      event.preventDefault();
                      void saveTitle();
                    }
                  }}
                />
                <button type="button" class="primary-button" disabled={busy || titleDraft.trim() === ""} onClick={() => void saveTitle()}>
                  {t.common.save}
                </button>
              </div>
            ) : (
              <div class="title-edit">
                <h2>{title || t.library.untitled}</h2>
                <button type="button" class="icon-button" aria-label={d.editTitle} title={d.editTitle} onClick={() => setEditingTitle(true)}>
                  <PencilIcon size={16} />
                </button>
              </div>
            )}
            <p class="detail-meta">
              {formatDuration(row.duration_seconds)} · {(row.language ?? "").toUpperCase()} · {date(when, { dateStyle: "medium", timeStyle: "short" })}
              {span ? null : ` · ${d.addedToLibrary}`}
              {row.transcript_edited_at ? (
                <>
                  {" · "}
                  <span
                    class="edited-badge"
                    title={f(t.transcriptEdit.editedOn, { date: date(row.transcript_edited_at, { dateStyle: "medium", timeStyle: "short" }) })}
                  >
                    {t.transcriptEdit.edited}
                  </span>
                </>
              ) : null}
            </p>
          </div>
          <button type="button" class="detail-close" aria-label={t.common.close} title={t.common.close} onClick={close}>
            <CloseIcon />
          </button>
        </header>
        <div class="detail-copybar">
          <label class="library-format">
            <span>{d.defaultQuickCopy}</span>
            <select value={props.defaultFormat} onChange={(event) => props.onDefaultFormatChange(event.currentTarget.value as CopyFormat)}>
              {DETAIL_FORMAT_ORDER.map((value) => (
                <option key={value} value={value}>
                  {copyFormatLabel(value, t)}
                </option>
              ))}
            </select>
          </label>
          {DETAIL_FORMAT_ORDER.map((value) => (
            <button key={value} type="button" class="secondary-button" data-format={value} onClick={() => props.onCopy(value)}>
              {props.copiedFormat === value ? <CheckIcon size={14} /> : <CopyIcon size={14} />}
              {props.copiedFormat === value ? t.common.copied : copyFormatLabel(value, t)}
            </button>
          ))}
          <button type="button" class="secondary-button" onClick={download}>
            {d.downloadMd}
          </button>
        </div>
        <div class="detail-scroll">
          {error ? (
            <p class="error-message" role="alert">
              {error()}
            </p>
          ) : null}
          <SmartNotesBlock row={row} onChanged={props.onChanged} />
          {speakers.length > 0 ? (
            <section class="speaker-name-card">
              <header class="speaker-card-header">
                <div>
                  <h3>{d.speakerNames}</h3>
                  <p>{d.speakerNamesHint}</p>
                </div>
                {suggestions.length > 0 ? (
                  <button type="button" class="secondary-button" disabled={busy} onClick={applyAll}>
                    {p(d.applySuggestions, suggestions.length)}
                  </button>
                ) : null}
                <button type="button" class="secondary-button" onClick={() => setEditingNames((on) => !on)}>
                  {editingNames ? t.common.cancel : d.editNames}
                </button>
              </header>
              {suggestions.length > 0 && !editingNames ? (
                <ul class="name-suggestions">
                  {suggestions.map((suggestion) => (
                    <li key={suggestion.speakerId}>
                      {f(d.speaker, { number: suggestion.speakerId })} → <strong>{suggestion.name}</strong>
                    </li>
                  ))}
                </ul>
              ) : null}
              {editingNames ? (
                <div class="speaker-editor">
                  {speakers.map((speaker, index) => {
                    const number = String(index + 1);
                    return (
                      <label key={speaker}>
                        <span>{f(d.speaker, { number })}</span>
                        <input
                          value={drafts[speaker] ?? ""}
                          placeholder={f(d.namePlaceholder, { number })}
                          onInput={(event) => {
                            const text = event.currentTarget.value;
                            setDrafts((current) => ({ ...current, [speaker]: text }));
                          }}
                        />
                      </label>
                    );
                  })}
                  <button type="button" class="primary-button" disabled={busy} onClick={() => void saveNames(drafts)}>
                    {busy ? t.common.saving : d.saveSpeakerNames}
                  </button>
                </div>
              ) : null}
            </section>
          ) : null}
          {props.calendarPanel ?? null}
          <TranscriptSection row={row} labelOf={labelOf} display={props.display} onSaved={props.onTextSaved} onUnsavedChange={setUnsavedText} />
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
