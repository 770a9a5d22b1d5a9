// The guided set-up: a card with its header (back, brand, step dots) and the current step, which is
// rebuilt on every step change. The flow keeps its own state (step, survey offered, use cases,
// microphone readiness, the start-at-login box, finishing, error) and sends the step views.
import "./Onboarding.css";
import { useEffect, useMemo, useRef, useState } from "preact/hooks";
import { useLocale } from "../i18n/LocaleProvider";
import { formatText } from "../i18n/locale";
import type { DictationState } from "../dictation/controller";
import { MicIcon } from "../shared/icons";
import {
  FlowFinisher,
  PermissionReporter,
  SurveyCheck,
  hasBackButton,
  initialStartAtLogin,
  nextStep,
  previousStep,
  readUseCases,
  stepDots,
  stepList,
  type OnboardingStep,
  type UseCase,
} from "./flow";
import { programServices, type OnboardingServices } from "./services";
import { UseCaseStep, WelcomeStep } from "./IntroSteps";
import { MicrophoneStep, ShortcutStep } from "./SetupSteps";
import { PracticeStep, RealAppStep } from "./DictationSteps";
import { MeetingsStep, PhoneStep, SurveyStep } from "./ClosingSteps";

/** What the shell hands the flow. */
export interface OnboardingInputs {
  userId: string | null;
  email: string;
  microphoneId: string;
  onMicrophoneChange(id: string): void;
  pushToTalk: { accelerator: string; ready: boolean; error: string };
  onShortcutChange(accelerator: string): void;
  onShortcutRecording(recording: boolean): void;
  dictation: { state: DictationState; message: string; lastText: string };
  /** Resets the dictation controller to idle before the practice. */
  prepareTest(): void;
  /** Whether the real-application test is live (only while that step is shown). */
  onRealAppTest(active: boolean): void;
  onComplete(): void | Promise<void>;
  services?: OnboardingServices;
}

/** What every step gets: the inputs, the flow's state and its moves. */
export interface StepContext extends OnboardingInputs {
  services: OnboardingServices;
  steps: readonly OnboardingStep[];
  step: OnboardingStep;
  useCases: UseCase[];
  setUseCases(choices: UseCase[]): void;
  micReady: boolean;
  setMicReady(ready: boolean): void;
  reportPermission: PermissionReporter;
  startAtLogin: boolean;
  setStartAtLogin(on: boolean): void;
  finishing: boolean;
  surveyShown: { current: boolean };
  /** To the next step, or the finish on the last one. */
  goOn(): void;
}

export function OnboardingFlow(props: OnboardingInputs) {
  const { t } = useLocale();
  const services = props.services ?? programServices;
  const [step, setStep] = useState<OnboardingStep>("welcome");
  const [surveyOffered, setSurveyOffered] = useState(false);
  const [useCases, setUseCases] = useState<UseCase[]>(() => readUseCases(services.storage()));
  const [micReady, setMicReady] = useState(false);
  const [startAtLogin, setStartAtLogin] = useState(() => initialStartAtLogin(services.storage()));
  const [finishing, setFinishing] = useState(false);
  const [error, setError] = useState("");
  const steps = useMemo(() => stepList(surveyOffered), [surveyOffered]);
  const surveyShown = useRef(false);
  const latest = useRef(props);
  latest.current = props;

  const [reportPermission] = useState(() => new PermissionReporter(services.track));
  const [finisher] = useState(
    () =>
      new FlowFinisher({
        autostart: services.autostart,
        insideApp: services.insideApp,
        storage: services.storage,
        complete: () => latest.current.onComplete(),
      }),
  );

  // The survey check: when the flow opens and whenever the user changes.
  const [surveyCheck] = useState(() => new SurveyCheck(services.askSurveyAnswered, services.storage));
  useEffect(() => {
    surveyCheck.check(props.userId, setSurveyOffered);
    return () => surveyCheck.cancel();
  }, [surveyCheck, props.userId]);

  // Each step shown is reported with its place in the list of that moment.
  const stepsNow = useRef(steps);
  stepsNow.current = steps;
  useEffect(() => {
    services.track("desktop_onboarding_step_viewed", { step, index: stepsNow.current.indexOf(step) });
  }, [step, services]);

  // The real-application test is live exactly while its step is shown; leaving by any road ends it.
  useEffect(() => {
    if (step !== "real_app") return;
    latest.current.onRealAppTest(true);
    return () => latest.current.onRealAppTest(false);
  }, [step]);

  const finish = async () => {
    if (finisher.finishing) return;
    setFinishing(true);
    setError("");
    const outcome = await finisher.finish(startAtLogin);
    if (typeof outcome === "object") setError(t.onboarding.saveStartupFailed);
    setFinishing(false);
  };

  // The microphone step starts a new check each time it is shown: its button waits for that check.
  const moveTo = (next: OnboardingStep) => {
    setMicReady(false);
    setStep(next);
  };

  const goOn = () => {
    const next = nextStep(steps, step);
    if (next) {
      setError("");
      moveTo(next);
    } else void finish();
  };

  const back = previousStep(steps, step);
  const dots = stepDots(steps, step);
  const dotsLabel = dots.label.welcome
    ? t.onboarding.welcomeLabel
    : formatText(t.onboarding.stepLabel, { index: dots.label.index, total: dots.label.total });

  const context: StepContext = {
    ...props,
    services,
    steps,
    step,
    useCases,
    setUseCases,
    micReady,
    setMicReady,
    reportPermission,
    startAtLogin,
    setStartAtLogin,
    finishing,
    surveyShown,
    goOn,
  };

  return (
    <div class="onboarding-shell">
      <section class="onboarding-card" aria-labelledby="onboarding-title">
        <header class="onboarding-header">
          {hasBackButton(steps, step) && back ? (
            <button type="button" class="secondary-button onboarding-back" onClick={() => moveTo(back)}>
              ← {t.common.back}
            </button>
          ) : (
            <span class="onboarding-back-space" />
          )}
          <div class="brand-lockup">
            <span class="brand-mark">
              <MicIcon size={17} />
            </span>
            <span class="brand-name">Parlune</span>
          </div>
          <div class="step-dots" role="img" aria-label={dotsLabel}>
            {Array.from({ length: dots.total }, (_, i) => (
              <span key={i} class={i < dots.active ? "active" : undefined} />
            ))}
          </div>
        </header>
        <div class="onboarding-step" key={step} data-step={step}>
          <StepContent context={context} />
        </div>
        {error ? (
          <p class="onboarding-error" role="alert">
            {error}
          </p>
        ) : null}
      </section>
    </div>
  );
}

function StepContent({ context }: { context: StepContext }) {
  switch (context.step) {
    case "welcome":
      return <WelcomeStep context={context} />;
    case "use_case":
      return <UseCaseStep context={context} />;
    case "microphone":
      return <MicrophoneStep context={context} />;
    case "shortcut":
      return <ShortcutStep context={context} />;
    case "practice":
      return <PracticeStep context={context} />;
    case "real_app":
      return <RealAppStep context={context} />;
    case "meetings":
      return <MeetingsStep context={context} />;
    case "phone":
      return <PhoneStep context={context} />;
    case "survey":
      return <SurveyStep context={context} />;
  }
}
