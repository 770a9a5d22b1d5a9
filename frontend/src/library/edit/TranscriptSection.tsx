// The transcript section of a meeting's details dialog: the read-along with its player (heading,
// "Edit text", the recording or why there is none), and the editor that replaces the text while the
// user corrects it, turn by turn when the stored turns match the text, else as one text; the player
// stays meanwhile.
import type { ComponentChildren } from "preact";
import { useCallback, useEffect, useRef, useState } from "preact/hooks";
import { useLocale } from "../../i18n/LocaleProvider";
import type { UiTextTable } from "../../i18n/locale";
import { formatDuration } from "../../format/duration";
import type { SpeakerSegment, TranscriptRow } from "../data/rows";
import { editableSegmentsOf } from "../data/segments";
import { TranscriptDetailBody, type TranscriptDetailBodyProps } from "../readAlong/TranscriptDetailBody";
import { saveTranscriptText } from "../detail/writes";
import { applyEditValue, hasUnsavedText, initialEditValue, type MeetingEditValue, type SavedTranscriptFields } from "./editValue";
import { confirmDiscard, useUnsavedMark } from "./unsavedEdits";
import { EditorFooter, GrowingTextArea, useEditorKeys } from "./editorParts";

export interface TranscriptSectionProps {
  row: TranscriptRow;
  labelOf(segment: SpeakerSegment): string;
  /** Where the recording comes from (tests give their own). */
  playbackSource?: TranscriptDetailBodyProps["playbackSource"];
  onSaved(fields: SavedTranscriptFields): void;
  onUnsavedChange(unsaved: boolean): void;
}

type Message = ((x: UiTextTable) => string) | null;

export function TranscriptSection(props: TranscriptSectionProps) {
  const { t, f } = useLocale();
  const { row } = props;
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

  const editButton = (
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
  );
  return (
    <TranscriptDetailBody
      row={row}
      labelOf={props.labelOf}
      editing={editing}
      editButton={editButton}
      editor={
        <>
          {error ? (
            <p class="error-message" role="alert">
              {error(t)}
            </p>
          ) : null}
          {editor}
        </>
      }
      playbackSource={props.playbackSource}
    />
  );
}
