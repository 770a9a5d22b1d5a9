// The practice dictation (its text stays in the step) and the dictation into a real application
// (while that step is shown the shell lets dictations insert into other programs).
import { useEffect, useRef, useState } from "preact/hooks";
import { useLocale } from "../i18n/LocaleProvider";
import { CheckIcon } from "../shared/icons";
import { PAGE_EVENTS } from "../shared/events";
import { localKeyLabels, readShortcut, shortcutKeyLabels } from "../shortcuts/accelerator";
import { ShortcutKeys } from "../shortcuts/ShortcutRecorder";
import type { DictationState } from "../dictation/controller";
import { StepHeading } from "./IntroSteps";
import type { StepContext } from "./OnboardingFlow";

type PracticeTexts = ReturnType<typeof useLocale>["t"]["onboarding"]["practice"];

/** The stage's status and hint by the dictation's state; a last text counts once nothing runs. */
export function practiceStage(state: DictationState, lastText: string, p: PracticeTexts): [string, string] {
  if (state === "starting") return [p.starting, p.startingHint];
  if (state === "listening") return [p.listening, p.listeningHint];
  if (state === "processing") return [p.processing, p.processingHint];
  if (state === "error") return [p.error, p.errorHint];
  if (lastText) return [p.success, p.successHint];
  return [p.idle, p.idleHint];
}

function isRunning(state: DictationState): boolean {
  return state === "starting" || state === "listening" || state === "processing";
}

export function PracticeStep({ context }: { context: StepContext }) {
  const { t } = useLocale();
  const p = t.onboarding.practice;
  const { state, message, lastText } = context.dictation;
  const [status, hint] = practiceStage(state, lastText, p);
  const failedWithoutText = state === "error" && !lastText;
  return (
    <div>
      <StepHeading eyebrow={p.eyebrow} title={p.title} body={p.body} />
      <div class={`practice-stage is-${lastText && !isRunning(state) && state !== "error" ? "success" : state}`}>
        <ShortcutKeys labels={shortcutKeyLabels(context.pushToTalk.accelerator)} />
        <strong class="practice-status" role="status">
          {lastText && state !== "error" && !isRunning(state) ? <CheckIcon size={16} class="onb-status-check" /> : null} {status}
        </strong>
        <small>{hint}</small>
      </div>
      {/* while a dictation runs the stage above says what happens; the message would say it twice */}
      {lastText ? <p class="practice-text">{lastText}</p> : isRunning(state) ? null : <p class="practice-message">{message}</p>}
      <label class="startup-choice">
        <span>
          <strong>{p.startAtLogin}</strong>
          <small>{p.startAtLoginHint}</small>
        </span>
        <input type="checkbox" checked={context.startAtLogin} onChange={(e) => context.setStartAtLogin((e.currentTarget as HTMLInputElement).checked)} />
      </label>
      <div class="onboarding-actions">
        <button type="button" class="primary-button" disabled={!lastText || isRunning(state)} onClick={context.goOn}>
          {t.common.continue}
        </button>
        {failedWithoutText ? (
          <button
            type="button"
            class="secondary-button"
            onClick={() => {
              context.services.track("onboarding_skipped", { step: "practice" });
              context.goOn();
            }}
          >
            {p.continueLater}
          </button>
        ) : null}
      </div>
    </div>
  );
}

export function RealAppStep({ context }: { context: StepContext }) {
  const { t, f } = useLocale();
  const r = t.onboarding.realApp;
  const [detected, setDetected] = useState(false);
  const [fallback, setFallback] = useState(false);
  const box = useRef<HTMLTextAreaElement>(null);

  useEffect(() => {
    const onCompleted = (event: Event) => {
      if ((event as CustomEvent<{ inserted?: unknown }>).detail?.inserted === true) setDetected(true);
    };
    window.addEventListener(PAGE_EVENTS.dictationCompleted, onCompleted);
    return () => window.removeEventListener(PAGE_EVENTS.dictationCompleted, onCompleted);
  }, []);
  useEffect(() => {
    if (fallback) box.current?.focus();
  }, [fallback]);

  const tip = context.useCases.includes("writing") ? r.tailoredDictation : context.useCases.includes("ideas") ? r.tailoredIdeas : "";
  const handsFree = localKeyLabels(readShortcut("handsFree", context.services.storage()), t).join("+");
  const skip = () => {
    context.services.track("onboarding_skipped", { step: "real_app" });
    context.goOn();
  };
  return (
    <div>
      <StepHeading eyebrow={r.eyebrow} title={r.title} body={r.bodyWindows} />
      <ol class="real-app-steps">
        <li>{r.stepOpenWindows}</li>
        <li>{r.stepClick}</li>
        <li>
          {r.stepHold} <ShortcutKeys labels={shortcutKeyLabels(context.pushToTalk.accelerator)} />
        </li>
      </ol>
      {tip ? <p class="onboarding-tip">{tip}</p> : null}
      <div class={`real-app-status${detected ? " is-detected" : ""}`} role="status">
        {detected ? (
          <>
            <p>
              <CheckIcon size={16} class="onb-status-check" /> {r.detected}
            </p>
            <p class="onboarding-tip">{f(r.handsFreeTip, { shortcut: handsFree })}</p>
          </>
        ) : (
          <p>
            <span class="onb-waiting-dot" aria-hidden="true" /> {r.waiting}
          </p>
        )}
      </div>
      {fallback ? (
        <textarea ref={box} class="real-app-box" rows={3} placeholder={r.fallbackPlaceholder} />
      ) : (
        <button type="button" class="onb-link" onClick={() => setFallback(true)}>
          {r.fallbackLabel}
        </button>
      )}
      <div class="onboarding-actions">
        {detected ? (
          <button type="button" class="primary-button" onClick={context.goOn}>
            {t.common.continue}
          </button>
        ) : (
          <>
            <button type="button" class="primary-button" onClick={context.goOn}>
              {r.worked}
            </button>
            <button type="button" class="secondary-button" onClick={skip}>
              {r.skip}
            </button>
          </>
        )}
      </div>
    </div>
  );
}
