// The transcript section of a meeting's details dialog: its heading with "Edit text", the display
// of the text (a component the dialog hands in; the plain one below shows turns or one block), and
// the editor that replaces the text while the user corrects it, turn by turn when the stored turns
// match the text, else as one text.
import type { ComponentChildren, ComponentType } from "preact";
import { useCallback, useEffect, useRef, useState } from "preact/hooks";
import { useLocale } from "../i18n/LocaleProvider";
import type { UiTextTable } from "../i18n/locale";
import { formatDuration } from "../format/duration";
import type { SpeakerSegment, TranscriptRow } from "../library/rows";
import { editableSegmentsOf, speakerSegmentsOf } from "../library/segments";
import { saveTranscriptText } from "../transcriptDetail/writes";
import { applyEditValue, hasUnsavedText, initialEditValue, type MeetingEditValue, type SavedTranscriptFields } from "./editValue";
import { confirmDiscard, useUnsavedMark } from "./unsavedEdits";
import { EditorFooter, GrowingTextArea, useEditorKeys } from "./editorParts";

export interface TranscriptDisplayProps {
  row: TranscriptRow;
  labelOf(segment: SpeakerSegment): string;
  /** While the text is being corrected: the editor, shown in place of the text. */
  editor: ComponentChildren | null;
}

export type TranscriptDisplay = ComponentType<TranscriptDisplayProps>;

/** The text as turns with their speaker and start, or as one block. */
export function PlainTranscriptDisplay(props: TranscriptDisplayProps) {
  const { t } = useLocale();
  if (props.editor) return <>{props.editor}</>;
  const segments = speakerSegmentsOf(props.row);
  if (segments.length > 0) {
    return (
      <div class="read-along">
        {segments.map((segment, index) => (
          <section key={`${segment.startMs}-${index}`} data-seg={index}>
            <header>
              <strong>{props.labelOf(segment)}</strong> <span class="segment-time">{formatDuration(segment.startMs / 1000)}</span>
            </header>
            <p>{segment.text}</p>
          </section>
        ))}
      </div>
    );
  }
  if (props.row.transcript) {
    return (
      <div class="read-along">
        <div class="plain-transcript">
          <p>{props.row.transcript}</p>
        </div>
      </div>
    );
  }
  return <p class="empty-state">{t.libraryDetail.noTranscript}</p>;
}

export interface TranscriptSectionProps {
  row: TranscriptRow;
  labelOf(segment: SpeakerSegment): string;
  display?: TranscriptDisplay;
  onSaved(fields: SavedTranscriptFields): void;
  onUnsavedChange(unsaved: boolean): void;
}

type Message = ((x: UiTextTable) => string) | null;

export function TranscriptSection(props: TranscriptSectionProps) {
  const { t, f } = useLocale();
  const { row } = props;
  const Display = props.display ?? PlainTranscriptDisplay;
  const [value, setValue] = useState<MeetingEditValue | null>(null);
  const [saving, setSaving] = useState(false);
  const [error, setError] = useState<Message>(null);
  const editing = value !== null;
  const unsaved = value !== null && hasUnsavedText(row, value);
  useUnsavedMark(`transcript:${row.id}`, unsaved);
  const { onUnsavedChange } = props;
  useEffect(() => onUnsavedChange(unsaved), [unsaved, onUnsavedChange]);

  // another transcript ends the editing
  const shownId = useRef(row.id);
  useEffect(() => {
    if (shownId.current === row.id) return;
    shownId.current = row.id;
    setValue(null);
    setError(null);
  }, [row.id]);

  const save = useCallback(async () => {
    if (saving || !value) return;
    if (!hasUnsavedText(row, value)) {
      setValue(null);
      return;
    }
    if (applyEditValue(row, value).transcript === "") {
      setError(() => (x: UiTextTable) => x.errors.transcriptRequired);
      return;
    }
    setSaving(true);
    setError(null);
    try {
      const saved = await saveTranscriptText(row, value);
      props.onSaved(saved);
      setValue(null);
    } catch {
      setError(() => (x: UiTextTable) => x.transcriptEdit.saveFailed);
    } finally {
      setSaving(false);
    }
  }, [saving, value, row, props.onSaved]);

  const cancel = useCallback(() => {
    if (saving || !value) return;
    if (!confirmDiscard(t.transcriptEdit.discardConfirm, hasUnsavedText(row, value))) return;
    setValue(null);
    setError(null);
  }, [saving, value, row, t]);

  useEditorKeys(editing, () => void save(), cancel);

  const hasText = !!row.transcript || speakerSegmentsOf(row).length > 0;
  let editor: ComponentChildren | null = null;
  if (value) {
    const segments = editableSegmentsOf(row);
    editor = (
      <div class="transcript-editor">
        {value.mode === "turns" ? (
          segments.map((segment, index) => {
            const time = formatDuration(segment.startMs / 1000);
            const speaker = props.labelOf(segment);
            return (
              <section key={`${segment.startMs}-${index}`} class="segment-editor">
                <header>
                  <strong>{speaker}</strong> <span class="segment-time">{time}</span>
                </header>
                <GrowingTextArea
                  class="plain-transcript-editor"
                  aria-label={f(t.transcriptEdit.segmentLabel, { speaker, time })}
                  value={value.drafts[index] ?? segment.text}
                  autoFocus={index === 0}
                  onValue={(text) =>
                    setValue((current) =>
                      current && current.mode === "turns" ? { mode: "turns", drafts: current.drafts.map((d, i) => (i === index ? text : d)) } : current,
                    )
                  }
                />
              </section>
            );
          })
        ) : (
          <GrowingTextArea
            class="plain-transcript-editor"
            aria-label={t.libraryDetail.transcript}
            value={value.draft}
            autoFocus
            onValue={(text) => setValue({ mode: "text", draft: text })}
          />
        )}
        <EditorFooter saving={saving} notesHint onCancel={cancel} onSave={() => void save()} />
      </div>
    );
  }

  return (
    <section class="transcript-detail">
      <div class="transcript-heading">
        <h3>{t.libraryDetail.transcript}</h3>
        {!editing && hasText ? (
          <button
            type="button"
            class="secondary-button"
            onClick={() => {
              setValue(initialEditValue(row));
              setError(null);
            }}
          >
            {t.transcriptEdit.editText}
          </button>
        ) : null}
      </div>
      {error ? (
        <p class="error-message" role="alert">
          {error(t)}
        </p>
      ) : null}
      <Display row={row} labelOf={props.labelOf} editor={editor} />
    </section>
  );
}
