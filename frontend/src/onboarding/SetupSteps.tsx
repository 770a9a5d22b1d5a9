// The microphone step (the microphone check with its live level) and the push-to-talk shortcut step.
import { useLocale } from "../i18n/LocaleProvider";
import { MicrophoneCheck } from "../audio/MicrophoneCheck";
import { CheckIcon } from "../shared/icons";
import { ShortcutRecorder } from "../shortcuts/ShortcutRecorder";
import { StepHeading } from "./IntroSteps";
import type { StepContext } from "./OnboardingFlow";

/** The web view's own local host name, which a permission prompt may show instead of the program's. */
function pageHost(): string {
  return typeof location === "undefined" ? "" : location.hostname || location.host;
}

export function MicrophoneStep({ context }: { context: StepContext }) {
  const { t, rich } = useLocale();
  const m = t.onboarding.microphone;
  return (
    <div>
      <StepHeading eyebrow={m.eyebrow} title={m.title} body={m.body} />
      <p class="permission-note">{rich(m.noteWindows, { host: <strong>{pageHost()}</strong> })}</p>
      <MicrophoneCheck
        selectedId={context.microphoneId}
        onChange={(id) => context.onMicrophoneChange(id)}
        onReady={(ready) => {
          context.setMicReady(ready);
          if (ready) context.reportPermission.report("granted");
        }}
        onDenied={() => context.reportPermission.report("denied")}
      />
      {context.micReady ? (
        <div class="onboarding-actions">
          <button type="button" class="primary-button" onClick={context.goOn}>
            {m.use}
          </button>
        </div>
      ) : null}
    </div>
  );
}

export function ShortcutStep({ context }: { context: StepContext }) {
  const { t, rich } = useLocale();
  const s = t.onboarding.shortcut;
  const { ready, error, accelerator } = context.pushToTalk;
  const usable = ready && !error;
  return (
    <div>
      <StepHeading eyebrow={s.eyebrow} title={s.title} />
      <p class="onboarding-body">{rich(s.body, { change: <strong>{t.shortcut.change}</strong> })}</p>
      <ShortcutRecorder
        value={accelerator}
        onChange={context.onShortcutChange}
        onRecordingChange={context.onShortcutRecording}
        registration={{ ready, refused: !!error }}
      />
      <p class={`onboarding-status${error ? " is-error" : ready ? " is-ready" : ""}`} role="status">
        {error ? (
          error
        ) : ready ? (
          <>
            <CheckIcon size={14} class="onb-status-check" /> {s.ready}
          </>
        ) : (
          s.checking
        )}
      </p>
      <div class="onboarding-actions">
        <button
          type="button"
          class="primary-button"
          disabled={!usable}
          onClick={() => {
            context.prepareTest();
            context.goOn();
          }}
        >
          {s.use}
        </button>
      </div>
    </div>
  );
}
