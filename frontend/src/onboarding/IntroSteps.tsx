// The first two steps: the welcome and the choice of what the program is for.
import { useState } from "preact/hooks";
import { useLocale } from "../i18n/LocaleProvider";
import { CheckIcon, MicIcon } from "../shared/icons";
import { USE_CASES, toggleUseCase, writeUseCases, type UseCase } from "./flow";
import type { StepContext } from "./OnboardingFlow";

export function StepHeading(props: { eyebrow?: string; title: string; body?: string }) {
  return (
    <>
      {props.eyebrow ? <p class="eyebrow">{props.eyebrow}</p> : null}
      <h1 id="onboarding-title">{props.title}</h1>
      {props.body ? <p class="onboarding-body">{props.body}</p> : null}
    </>
  );
}

export function WelcomeStep({ context }: { context: StepContext }) {
  const { t } = useLocale();
  const w = t.onboarding.welcome;
  return (
    <div class="onboarding-welcome">
      <span class="onboarding-icon" aria-hidden="true">
        <MicIcon size={28} />
      </span>
      <p class="eyebrow">{w.eyebrow}</p>
      <h1 id="onboarding-title">
        {w.titleLine1}
        <br />
        {w.titleLine2}
      </h1>
      <p class="onboarding-body">{w.body}</p>
      <div class="onboarding-actions">
        <button type="button" class="primary-button" onClick={context.goOn}>
          {w.start}
        </button>
      </div>
      <p class="onboarding-note">{w.duration}</p>
    </div>
  );
}

export function UseCaseStep({ context }: { context: StepContext }) {
  const { t } = useLocale();
  const u = t.onboarding.useCase;
  const [chosen, setChosen] = useState<UseCase[]>(context.useCases);
  const choose = (key: UseCase) => {
    const next = toggleUseCase(chosen, key);
    setChosen(next);
    context.setUseCases(next);
  };
  const onContinue = () => {
    writeUseCases(chosen, context.services.storage());
    context.services.track("use_case_selected", { use_cases: chosen, primary: chosen[0] ?? null });
    context.goOn();
  };
  const onSkip = () => {
    context.services.track("onboarding_skipped", { step: "use_case" });
    context.goOn();
  };
  return (
    <div>
      <StepHeading eyebrow={u.eyebrow} title={u.title} body={u.body} />
      <div class="onb-use-cases">
        {USE_CASES.map((key) => {
          const pressed = chosen.includes(key);
          return (
            <button key={key} type="button" class="onb-use-case" aria-pressed={pressed ? "true" : "false"} onClick={() => choose(key)}>
              <strong>{u.labels[key]}</strong>
              <small>{u.hints[key]}</small>
              {pressed ? (
                <span class="onb-check" aria-hidden="true">
                  <CheckIcon size={12} />
                </span>
              ) : null}
            </button>
          );
        })}
      </div>
      <div class="onboarding-actions">
        <button type="button" class="primary-button" disabled={chosen.length === 0} onClick={onContinue}>
          {u.continue}
        </button>
        <button type="button" class="secondary-button" onClick={onSkip}>
          {u.skip}
        </button>
      </div>
    </div>
  );
}
