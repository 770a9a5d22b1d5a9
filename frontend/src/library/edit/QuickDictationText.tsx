// A quick dictation's text in its dialog: shown as written, or, for an entry kept on this
// computer, corrected in place (Ctrl+S saves, Escape cancels).
import type { ComponentChildren } from "preact";
import { useCallback, useEffect, useState } from "preact/hooks";
import { useLocale } from "../../i18n/LocaleProvider";
import type { UiTextTable } from "../../i18n/locale";
import { confirmDiscard, useUnsavedMark } from "./unsavedEdits";
import { quickDraftChanged } from "./editValue";
import { EditorFooter, GrowingTextArea, useEditorKeys } from "./editorParts";

export interface QuickDictationTextProps {
  id: string;
  text: string;
  editable: boolean;
  editedAt?: string;
  /** The player of the dictation's kept audio, when there is one. */
  player?: ComponentChildren;
  onSave(text: string): Promise<void>;
  onUnsavedChange?(unsaved: boolean): void;
}

export function QuickDictationText(props: QuickDictationTextProps) {
  const { t, f, date } = useLocale();
  const [editing, setEditing] = useState(false);
  const [draft, setDraft] = useState("");
  const [saving, setSaving] = useState(false);
  const [error, setError] = useState<((x: UiTextTable) => string) | null>(null);
  const unsaved = editing && quickDraftChanged(props.text, draft);
  useUnsavedMark(`dictation:${props.id}`, unsaved);
  const { onUnsavedChange } = props;
  useEffect(() => onUnsavedChange?.(unsaved), [unsaved, onUnsavedChange]);

  const save = useCallback(async () => {
    if (saving) return;
    if (!quickDraftChanged(props.text, draft)) {
      setEditing(false);
      return;
    }
    if (draft.trim() === "") {
      setError(() => (x: UiTextTable) => x.errors.transcriptRequired);
      return;
    }
    setSaving(true);
    setError(null);
    try {
      await props.onSave(draft);
      setEditing(false);
    } catch {
      setError(() => (x: UiTextTable) => x.transcriptEdit.saveFailed);
    } finally {
      setSaving(false);
    }
  }, [saving, draft, props.text, props.onSave]);

  const cancel = useCallback(() => {
    if (saving || !confirmDiscard(t.transcriptEdit.discardConfirm, quickDraftChanged(props.text, draft))) return;
    setEditing(false);
    setError(null);
  }, [saving, draft, props.text, t]);

  useEditorKeys(editing, () => void save(), cancel);

  return (
    <div class="quick-detail-body">
      <div class="quick-detail-tools">
        {props.editedAt ? (
          <span class="edited-badge" title={f(t.transcriptEdit.editedOn, { date: date(props.editedAt, { dateStyle: "medium", timeStyle: "short" }) })}>
            {t.transcriptEdit.edited}
          </span>
        ) : null}
        {props.editable && !editing ? (
          <button
            type="button"
            class="secondary-button"
            onClick={() => {
              setDraft(props.text);
              setError(null);
              setEditing(true);
            }}
          >
            {t.transcriptEdit.editText}
          </button>
        ) : null}
      </div>
      {props.player}
      {error ? (
        <p class="error-message" role="alert">
          {error(t)}
        </p>
      ) : null}
      {editing ? (
        <>
          <GrowingTextArea class="plain-transcript-editor" aria-label={t.quickDetail.label} value={draft} onValue={setDraft} autoFocus />
          <EditorFooter saving={saving} onCancel={cancel} onSave={() => void save()} />
        </>
      ) : (
        <p class="quick-detail-text">{props.text}</p>
      )}
    </div>
  );
}
