// One quick dictation over the library: when it was made, its length and where it is kept, its
// text (corrected in place when it is kept on this computer) and a copy of the whole text.
import { useRef, useState } from "preact/hooks";
import { useLocale } from "../../i18n/LocaleProvider";
import { formatDuration } from "../../format/duration";
import { CheckIcon, CloseIcon, CopyIcon } from "../../shared/icons";
import { useDialogFocus } from "../../shared/useDialogFocus";
import { DictationAudioPlayer } from "../readAlong/DictationAudioPlayer";
import { QuickDictationText } from "../edit/QuickDictationText";
import { confirmDiscard } from "../edit/unsavedEdits";
import type { QuickItem } from "./items";

export interface QuickDictationDialogProps {
  item: QuickItem;
  copied: boolean;
  onCopy(): void;
  onSave(text: string): Promise<void>;
  onClose(): void;
}

export function QuickDictationDialog(props: QuickDictationDialogProps) {
  const { t, date } = useLocale();
  const [unsaved, setUnsaved] = useState(false);
  const { item } = props;
  const close = () => {
    if (confirmDiscard(t.transcriptEdit.discardConfirm, unsaved)) props.onClose();
  };
  const dialog = useRef<HTMLDivElement>(null);
  useDialogFocus(dialog);
  return (
    <div
      class="detail-backdrop"
      onMouseDown={(event) => {
        if (event.target === event.currentTarget) close();
      }}
    >
      <div class="quick-detail" role="dialog" aria-modal="true" aria-label={t.quickDetail.label} tabIndex={-1} ref={dialog}>
        <header class="detail-header">
          <div>
            <p class="eyebrow">{t.quickDetail.eyebrow}</p>
            <h2>{date(item.createdAt, { dateStyle: "medium", timeStyle: "short" })}</h2>
            <p class="detail-meta">
              {formatDuration(item.durationSeconds)} · {item.local ? t.library.onlyThisComputer : t.library.recoveredAudio} ·{" "}
              {t.quickDetail.noSmartNotes}
            </p>
          </div>
          <button type="button" class="detail-close" aria-label={t.common.close} title={t.common.close} onClick={close}>
            <CloseIcon />
          </button>
        </header>
        <QuickDictationText
          key={item.id}
          id={item.id}
          text={item.text}
          editable={item.local}
          editedAt={item.editedAt}
          player={<DictationAudioPlayer id={item.id} fallbackSeconds={item.durationSeconds} />}
          onSave={props.onSave}
          onUnsavedChange={setUnsaved}
        />
        <footer class="quick-detail-footer">
          <button type="button" class="primary-button" aria-live="polite" onClick={props.onCopy}>
            {props.copied ? <CheckIcon /> : <CopyIcon />}
            {props.copied ? t.common.copied : t.quickDetail.copyAll}
          </button>
        </footer>
      </div>
    </div>
  );
}
