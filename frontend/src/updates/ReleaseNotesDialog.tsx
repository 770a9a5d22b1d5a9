// The notes of the release this version carries, shown once over the application after an update.
import "./updates.css";
import { useEffect, useRef } from "preact/hooks";
import { useLocale } from "../i18n/LocaleProvider";
import { CloseIcon } from "../shared/icons";
import { useDialogFocus } from "../shared/useDialogFocus";

export interface ReleaseNotesDialogProps {
  /** The version shown in the title, without pre-release or build parts. */
  version: string;
  onClose(): void;
}

export function ReleaseNotesDialog(props: ReleaseNotesDialogProps) {
  const { t, f } = useLocale();
  const dialog = useRef<HTMLDivElement>(null);
  const gotIt = useRef<HTMLButtonElement>(null);
  useDialogFocus(dialog);
  // after the dialog took the focus (and noted where it was): "Got it" has it, so Enter closes
  useEffect(() => gotIt.current?.focus({ preventScroll: true }), []);
  const { onClose } = props;
  useEffect(() => {
    const onKey = (event: KeyboardEvent) => {
      if (event.key !== "Escape" || event.defaultPrevented) return;
      event.preventDefault();
      onClose();
    };
    window.addEventListener("keydown", onKey);
    return () => window.removeEventListener("keydown", onKey);
  }, [onClose]);
  const title = f(t.releaseNotes.title, { version: props.version });
  return (
    <div
      class="detail-backdrop"
      onMouseDown={(event) => {
        if (event.target === event.currentTarget) onClose();
      }}
    >
      <div class="release-notes-dialog" role="dialog" aria-modal="true" aria-label={title} tabIndex={-1} ref={dialog}>
        <header class="release-notes-header">
          <h2>{title}</h2>
          <button type="button" class="detail-close" aria-label={t.common.close} title={t.common.close} onClick={onClose}>
            <CloseIcon />
          </button>
        </header>
        <div class="release-notes-body">
          <p>{t.releaseNotes.intro}</p>
          <ul>
            <li>{t.releaseNotes.speech}</li>
            <li>{t.releaseNotes.names}</li>
            <li>{t.releaseNotes.clipboard}</li>
          </ul>
        </div>
        <footer class="release-notes-footer">
          <button type="button" class="primary-button" ref={gotIt} onClick={onClose}>
            {t.releaseNotes.close}
          </button>
        </footer>
      </div>
    </div>
  );
}
