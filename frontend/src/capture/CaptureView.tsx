// The "Capture" view: the mode switch, the dictation card with its hold-to-talk orb and status line,
// the readiness cards, and what was dictated in this run (the last result and the session list).
// The meeting card and the panels of the other modes are handed in by the shell as slots.
import "./CaptureView.css";
import type { ComponentChildren } from "preact";
import { useEffect, useRef, useState } from "preact/hooks";
import { useLocale } from "../i18n/LocaleProvider";
import { resolveUiMessage, type UiMessage } from "../errors/translate";
import { copyText } from "../platform/bridge";
import { localKeyLabels } from "../shortcuts/accelerator";
import { sendPageEvent } from "../shared/events";
import type { DictationState } from "../dictation/controller";
import type { QuickDictation } from "../history/quickDictations";
import { CheckIcon, CommandIcon, CopyIcon, FileUploadIcon, HeadphonesIcon, MicIcon, RotateCcwIcon, SparklesIcon, StopIcon } from "../shared/icons";
import { SessionDictationList } from "./SessionDictationList";

export type CaptureMode = "dictation" | "meeting" | "import";

export const LAST_RESULT_COPIED_MS = 1_800;
export const MANUAL_COPY_KEYS = "CommandOrControl+C";

export interface OrbHandlers {
  down(): void;
  up(): void;
  leave(): void;
}

export interface CaptureViewProps {
  mode: CaptureMode;
  onModeChange(mode: CaptureMode): void;
  dictationState: DictationState;
  /** A hands-free dictation runs: its status says how it ends, and the hold hint does not apply. */
  handsFree?: boolean;
  statusMessage: UiMessage;
  pushToTalkAccelerator: string;
  pasteLastAccelerator: string;
  pushToTalkError: UiMessage;
  lastText: string;
  lastTextSaved: boolean;
  sessionDictations: readonly QuickDictation[];
  orb: OrbHandlers;
  onReset(): void;
  /** Mode "meeting": the meeting card. */
  meetingCard?: ComponentChildren;
  /** Mode "meeting": the meeting recordings panel under the readiness cards. */
  meetingPanels?: ComponentChildren;
  /** Mode "dictation": the local dictation recovery panel, when there are backups. */
  dictationRecovery?: ComponentChildren;
}

function KeyCaps(props: { accelerator: string }) {
  const { t } = useLocale();
  const labels = localKeyLabels(props.accelerator, t);
  return (
    <span class="shortcut">
      {labels.map((label, index) => (
        <>
          {index > 0 ? <span class="shortcut-plus">+</span> : null}
          <kbd class="kbd">{label}</kbd>
        </>
      ))}
    </span>
  );
}

function LastResult(props: { text: string; saved: boolean }) {
  const { t, f } = useLocale();
  const [copied, setCopied] = useState(false);
  const [failure, setFailure] = useState("");
  const timer = useRef<ReturnType<typeof setTimeout> | undefined>(undefined);
  useEffect(() => () => clearTimeout(timer.current), []);
  const copy = () => {
    copyText(props.text).then(
      () => {
        setFailure("");
        setCopied(true);
        clearTimeout(timer.current);
        timer.current = setTimeout(() => setCopied(false), LAST_RESULT_COPIED_MS);
      },
      () => {
        setCopied(false);
        setFailure(f(t.capture.copyFailedManual, { keys: localKeyLabels(MANUAL_COPY_KEYS, t).join("+") }));
      },
    );
  };
  return (
    <section class="last-result">
      <div class="last-result-head">
        <span class="caption">{props.saved ? t.capture.lastSaved : t.capture.lastUnsaved}</span>
        <span aria-live="polite">
          <button type="button" class="secondary-button" onClick={copy}>
            {copied ? <CheckIcon size={15} /> : <CopyIcon size={15} />}
            {copied ? t.common.copied : t.common.copyText}
          </button>
        </span>
      </div>
      <p class="last-result-text">{props.text}</p>
      {failure ? <p class="inline-alert">{failure}</p> : null}
    </section>
  );
}

export function CaptureView(props: CaptureViewProps) {
  const { t } = useLocale();
  const modes: { mode: CaptureMode; label: string; icon: typeof MicIcon }[] = [
    { mode: "dictation", label: t.capture.modeDictate, icon: CommandIcon },
    { mode: "meeting", label: t.capture.modeMeeting, icon: HeadphonesIcon },
    { mode: "import", label: t.capture.modeUpload, icon: FileUploadIcon },
  ];
  const listening = props.dictationState === "listening";
  const pushToTalkError = resolveUiMessage(props.pushToTalkError, t);
  return (
    <div class="capture-view">
      <div class="mode-switch" role="group" aria-label={t.capture.modeLabel}>
        {modes.map((item) => (
          <button
            type="button"
            key={item.mode}
            class={item.mode === props.mode ? "selected" : undefined}
            aria-pressed={item.mode === props.mode ? "true" : "false"}
            onClick={() => props.onModeChange(item.mode)}
          >
            <item.icon size={16} />
            {item.label}
          </button>
        ))}
      </div>

      {props.mode === "dictation" ? (
        <section class="capture-card">
          <div class="capture-copy">
            <span class="feature-chip">
              <SparklesIcon size={14} />
              {t.capture.chip}
            </span>
            <h2>
              {t.capture.titleLine1}
              <br />
              {t.capture.titleLine2}
            </h2>
            <p>{t.capture.body}</p>
            <KeyCaps accelerator={props.pushToTalkAccelerator} />
            {pushToTalkError ? (
              <div class="shortcut-refusal">
                <p class="card-error">{pushToTalkError}</p>
                {/* another program may have let go of the combination since */}
                <button type="button" class="card-retry" onClick={() => sendPageEvent("shortcutRetry", undefined)}>
                  <RotateCcwIcon size={14} />
                  {t.common.tryAgain}
                </button>
              </div>
            ) : null}
          </div>
          <div class="orb-wrap" aria-live="polite">
            <button
              type="button"
              class={`capture-orb ${props.dictationState}`}
              aria-label={listening ? t.capture.stopDictation : t.capture.startDictation}
              onPointerDown={() => props.orb.down()}
              onPointerUp={() => props.orb.up()}
              onPointerCancel={() => props.orb.up()}
              onPointerLeave={() => props.orb.leave()}
            >
              {listening ? <StopIcon size={38} /> : <MicIcon size={38} />}
            </button>
            <strong class="orb-status">{resolveUiMessage(props.statusMessage, t)}</strong>
            {props.handsFree ? null : <p class="orb-hint">{t.capture.holdHint}</p>}
            {props.dictationState === "error" ? (
              <button type="button" class="orb-retry" onClick={() => props.onReset()}>
                <RotateCcwIcon size={15} />
                {t.capture.clearError}
              </button>
            ) : null}
          </div>
        </section>
      ) : null}
      {props.mode === "meeting" ? props.meetingCard : null}

      <div class="readiness-grid">
        <article>
          <span class="readiness-number">01</span>
          <h3>{t.capture.readiness1Title}</h3>
          <p>{t.capture.readiness1Body}</p>
        </article>
        <article>
          <span class="readiness-number">02</span>
          <h3>{t.capture.readiness3Title}</h3>
          <p>{t.capture.readiness3Body}</p>
        </article>
      </div>

      {props.mode === "dictation" ? props.dictationRecovery : null}
      {props.mode === "meeting" ? props.meetingPanels : null}
      {props.mode === "dictation" && props.lastText !== "" ? <LastResult text={props.lastText} saved={props.lastTextSaved} /> : null}
      {props.mode === "dictation" && props.sessionDictations.length > 0 ? (
        <SessionDictationList entries={props.sessionDictations} pasteLastAccelerator={props.pasteLastAccelerator} />
      ) : null}
    </div>
  );
}
