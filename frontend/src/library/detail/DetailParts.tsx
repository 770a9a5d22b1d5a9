// The detail dialog's parts: the header with the title editor and the recording's facts, the copy
// bar, and the card where the speakers are named.
import { useEffect, useRef } from "preact/hooks";
import { useLocale } from "../../i18n/LocaleProvider";
import { formatDuration } from "../../format/duration";
import { copyFormatLabel, type CopyFormat } from "../data/formats";
import { recordingSpan } from "../data/recordingSpan";
import type { TranscriptRow } from "../data/rows";
import { CheckIcon, CloseIcon, CopyIcon, PencilIcon } from "../../shared/icons";
import type { DetailEdits } from "./useDetailEdits";
import type { DownloadOutcome } from "../../shared/download";
import { resolveUiMessage } from "../../errors/translate";

/** The copy bar's order. */
export const DETAIL_FORMAT_ORDER: readonly CopyFormat[] = ["notes", "text", "speakers", "timestamps", "full"];
const MAX_TITLE = 120;

export function DetailHeader(props: { row: TranscriptRow; title: string; edits: DetailEdits; onClose(): void }) {
  const { t, f, date } = useLocale();
  const d = t.libraryDetail;
  const { row, title, onClose: close } = props;
  const { editingTitle, titleDraft, setTitleDraft, setEditingTitle, busy, saveTitle } = props.edits;
  const span = recordingSpan(row);
  const when = span ? span.startMs : row.created_at;
  // the editor takes the focus when it opens, not on every render (the player renders many times a second)
  const titleInput = useRef<HTMLInputElement>(null);
  useEffect(() => {
    if (editingTitle) titleInput.current?.focus();
  }, [editingTitle]);
  return (
    <header class="detail-header">
      <div class="detail-heading">
        <p class="eyebrow">{d.eyebrow}</p>
        {editingTitle ? (
          <div class="title-edit">
            <input
              class="title-editor"
              maxLength={MAX_TITLE}
              value={titleDraft}
              ref={titleInput}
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
  );
}

export function DetailCopyBar(props: {
  copiedFormat: CopyFormat | null;
  defaultFormat: CopyFormat;
  onDefaultFormatChange(format: CopyFormat): void;
  onCopy(format: CopyFormat): void;
  onDownload(): void;
  /** How the last download ended, shown beside its button whatever the body is scrolled to. */
  downloadOutcome?: DownloadOutcome | null;
}) {
  const { t } = useLocale();
  const d = t.libraryDetail;
  const download = props.onDownload;
  return (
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
      <DownloadOutcomeLine outcome={props.downloadOutcome ?? null} />
    </div>
  );
}

export function SpeakerNamesCard(props: { speakers: readonly string[]; edits: DetailEdits }) {
  const { t, f, p } = useLocale();
  const d = t.libraryDetail;
  const { speakers } = props;
  const { suggestions, busy, applyAll, editingNames, setEditingNames, drafts, setDrafts, saveNames } = props.edits;
  return (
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
  );
}

/** Where the exported file went, as its whole path, or why it was not saved (the program's
 *  sentence in the UI language). */
export function DownloadOutcomeLine(props: { outcome: DownloadOutcome | null }) {
  const { t, rich } = useLocale();
  const outcome = props.outcome;
  if (outcome?.kind === "saved") {
    const path = outcome.folder.endsWith("/") ? outcome.folder + outcome.file : `${outcome.folder}/${outcome.file}`;
    return (
      <p class="detail-saved" role="status">
        <CheckIcon size={14} />
        <span>{rich(t.libraryDetail.savedTo, { folder: <code class="detail-saved-file">{path}</code> })}</span>
      </p>
    );
  }
  if (outcome?.kind === "failed") {
    return (
      <p class="error-message" role="alert">
        {resolveUiMessage(outcome.error, t)}
      </p>
    );
  }
  return null;
}
