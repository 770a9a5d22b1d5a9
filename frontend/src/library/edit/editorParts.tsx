// Pieces every text editor shares: text areas that grow with their content, the keys that save and
// cancel while editing, and the footer with its hint and buttons.
import type { TextareaHTMLAttributes } from "preact";
import { useLayoutEffect, useRef } from "preact/hooks";
import { useLocale } from "../../i18n/LocaleProvider";
import { useViewHost } from "../../shared/viewHost";

export const SAVE_SHORTCUT = "Ctrl+S";

function grow(area: HTMLTextAreaElement): void {
  area.style.height = "auto";
  area.style.height = `${area.scrollHeight + 2}px`;
}

export function GrowingTextArea(props: TextareaHTMLAttributes<HTMLTextAreaElement> & { value: string; onValue: (text: string) => void; autoFocus?: boolean }) {
  const { onValue, autoFocus, ...rest } = props;
  const ref = useRef<HTMLTextAreaElement>(null);
  useLayoutEffect(() => {
    if (ref.current) grow(ref.current);
  }, []);
  useLayoutEffect(() => {
    if (autoFocus) ref.current?.focus();
  }, [autoFocus]);
  return (
    <textarea
      {...rest}
      ref={ref}
      onInput={(event) => {
        grow(event.currentTarget);
        onValue(event.currentTarget.value);
      }}
    />
  );
}

/**
 * While `active` and its view shows: Ctrl+S or Meta+S saves and Escape cancels, before anything
 * else on the page sees the key (the web view's own save dialog included).
 */
export function useEditorKeys(editing: boolean, onSave: () => void, onCancel: () => void): void {
  const { shown } = useViewHost();
  const active = editing && shown;
  const latest = useRef({ onSave, onCancel });
  latest.current = { onSave, onCancel };
  // bound as soon as the editor shows, before the first key can reach it
  useLayoutEffect(() => {
    if (!active) return;
    const onKey = (event: KeyboardEvent) => {
      const save = (event.ctrlKey || event.metaKey) && (event.key === "s" || event.key === "S");
      if (!save && event.key !== "Escape") return;
      event.preventDefault();
      event.stopPropagation();
      if (save) latest.current.onSave();
      else latest.current.onCancel();
    };
    window.addEventListener("keydown", onKey, true);
    return () => window.removeEventListener("keydown", onKey, true);
  }, [active]);
}

export function EditorFooter(props: { saving: boolean; notesHint?: boolean; onCancel(): void; onSave(): void }) {
  const { t, f } = useLocale();
  const e = t.transcriptEdit;
  return (
    <div class="transcript-edit-footer">
      <span class="transcript-edit-hint">
        {f(e.hint, { shortcut: SAVE_SHORTCUT })}
        {props.notesHint ? ` · ${e.notesNotUpdated}` : ""}
      </span>
      <button type="button" class="secondary-button" disabled={props.saving} onClick={props.onCancel}>
        {t.common.cancel}
      </button>
      <button type="button" class="primary-button" disabled={props.saving} onClick={props.onSave}>
        {props.saving ? t.common.saving : t.common.save}
      </button>
    </div>
  );
}
