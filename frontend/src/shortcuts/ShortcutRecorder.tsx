// Shows a shortcut as key caps and records a new one. While recording, every key press and release
// of the window is taken here first (capture phase) and suppressed, so nothing else reacts to the
// keys being tried; the combination is handed over once every modifier has been let go.
import { useEffect, useRef, useState } from "preact/hooks";
import { resolveUiMessage, type UiMessage } from "../errors/translate";
import { useLocale } from "../i18n/LocaleProvider";
import { acceleratorFromKeyEvent, localKeyName, shortcutKeyLabels } from "./accelerator";

export interface ShortcutRecorderProps {
  value: string;
  onChange: (accelerator: string) => void;
  onRecordingChange?: (recording: boolean) => void;
  label?: string;
  description?: string;
  /** How the registration of `value` stands: the confirmation of a handed-over combination ends
   *  once its registration answered (ready, or refused with the owner's error text). */
  registration?: { ready: boolean; refused: boolean };
}

interface Captured {
  accelerator: string;
  labels: string[];
}

/**
 * Whether a key release leaves Ctrl, Alt, Shift or the Windows key down. The released key itself
 * is up even where its own flag is still set: on X the release of a modifier carries the state from
 * before it (WebKitGTK reports Control's release with ctrlKey set).
 */
function modifierStillDown(event: KeyboardEvent): boolean {
  const held: [boolean, string][] = [
    [event.ctrlKey, "Control"],
    [event.altKey, "Alt"],
    [event.shiftKey, "Shift"],
    [event.metaKey, "Meta"],
  ];
  return held.some(([down, key]) => down && event.key !== key);
}

export function ShortcutKeys(props: { labels: string[] }) {
  const { t } = useLocale();
  const labels = props.labels.map((label) => localKeyName(label, t));
  return (
    <span class="shortcut-keys" role="img" aria-label={labels.join(t.shortcut.keysPlus)}>
      {labels.map((label, index) => (
        <kbd key={index} aria-hidden="true">
          {label}
        </kbd>
      ))}
    </span>
  );
}

export function ShortcutRecorder(props: ShortcutRecorderProps) {
  const { t } = useLocale();
  const [recording, setRecording] = useState(false);
  const [captured, setCaptured] = useState<Captured | null>(null);
  const [error, setError] = useState<UiMessage>(null);
  // the combination handed over, until its registration answered
  const [confirmed, setConfirmed] = useState<string | null>(null);
  const registration = props.registration;
  const answered = confirmed !== null && !!registration && props.value === confirmed && (registration.ready || registration.refused);
  useEffect(() => {
    if (answered) setConfirmed(null);
  }, [answered]);

  // The key handlers read the latest values without being re-installed on every render.
  const latest = useRef({ onChange: props.onChange, onRecordingChange: props.onRecordingChange });
  latest.current = { onChange: props.onChange, onRecordingChange: props.onRecordingChange };
  const capturedRef = useRef<Captured | null>(null);
  const recordingRef = useRef(recording);
  recordingRef.current = recording;

  const finish = () => {
    capturedRef.current = null;
    setRecording(false);
    latest.current.onRecordingChange?.(false);
  };

  const begin = () => {
    setError(null);
    setConfirmed(null);
    setCaptured(null);
    capturedRef.current = null;
    setRecording(true);
    props.onRecordingChange?.(true);
  };

  const cancel = () => {
    setCaptured(null);
    finish();
  };

  useEffect(() => {
    if (!recording) return;
    const suppress = (event: KeyboardEvent) => {
      event.preventDefault();
      event.stopImmediatePropagation();
    };
    const onKeyDown = (event: KeyboardEvent) => {
      suppress(event);
      if (event.key === "Escape") {
        setCaptured(null);
        finish();
        return;
      }
      const result = acceleratorFromKeyEvent(event);
      if (result.kind === "refused") {
        setError(() => result.message);
      } else if (result.kind === "accelerator") {
        const next = { accelerator: result.accelerator, labels: result.labels };
        capturedRef.current = next;
        setCaptured(next);
      }
    };
    const onKeyUp = (event: KeyboardEvent) => {
      suppress(event);
      const current = capturedRef.current;
      if (!current || modifierStillDown(event)) return;
      latest.current.onChange(current.accelerator);
      setConfirmed(current.accelerator);
      setCaptured(null);
      finish();
    };
    window.addEventListener("keydown", onKeyDown, true);
    window.addEventListener("keyup", onKeyUp, true);
    return () => {
      window.removeEventListener("keydown", onKeyDown, true);
      window.removeEventListener("keyup", onKeyUp, true);
    };
  }, [recording]);

  // A recorder that goes away while recording tells its owner that the recording ended.
  useEffect(
    () => () => {
      if (recordingRef.current) latest.current.onRecordingChange?.(false);
    },
    [],
  );

  const errorText = resolveUiMessage(error, t);
  return (
    <div class="shortcut-editor">
      <div class={recording ? "shortcut-recorder shortcut-listening" : "shortcut-recorder"}>
        <div class="shortcut-copy">
          <strong>{recording ? t.shortcut.pressCombination : props.label ?? t.shortcut.defaultLabel}</strong>
          {props.description && !recording ? <p class="shortcut-description">{props.description}</p> : null}
          {recording ? (
            <p class="shortcut-status" aria-live="polite">
              <span class="listening-dot" aria-hidden="true" /> {captured ? t.shortcut.releaseToSave : t.shortcut.holdModifiers}
            </p>
          ) : null}
        </div>
        {recording ? (
          captured ? <ShortcutKeys labels={captured.labels} /> : null
        ) : (
          <ShortcutKeys labels={shortcutKeyLabels(props.value)} />
        )}
        <button type="button" class="secondary-button" onClick={recording ? cancel : begin}>
          {recording ? (
            <>
              <CrossIcon /> {t.common.cancel}
            </>
          ) : (
            t.shortcut.change
          )}
        </button>
      </div>
      {confirmed !== null && !answered && !errorText ? (
        <p class="shortcut-status shortcut-confirmation">
          <CheckIcon /> {t.shortcut.captured}
        </p>
      ) : null}
      {errorText ? (
        <p class="shortcut-status shortcut-error" role="alert">
          {errorText}
        </p>
      ) : null}
      <p class="shortcut-status">{t.shortcut.help}</p>
    </div>
  );
}

const CrossIcon = () => (
  <svg width="14" height="14" viewBox="0 0 24 24" fill="none" stroke="currentColor" stroke-width="2" stroke-linecap="round" aria-hidden="true">
    <path d="M6 6l12 12M18 6L6 18" />
  </svg>
);

const CheckIcon = () => (
  <svg width="14" height="14" viewBox="0 0 24 24" fill="none" stroke="currentColor" stroke-width="2" stroke-linecap="round" stroke-linejoin="round" aria-hidden="true">
    <path d="M5 12l5 5L19 7" />
  </svg>
);
