// The last steps: meetings (with the calendar connections), the phone app (its QR figure, store
// link and copy) and the optional acquisition survey.
import { useEffect, useRef, useState } from "preact/hooks";
import { useLocale } from "../i18n/LocaleProvider";
import { CheckIcon } from "../shared/icons";
import {
  SURVEY_DETAIL_MAX,
  SURVEY_PLACEMENT,
  SURVEY_SOURCES,
  connectedCalendarNames,
  isLastStep,
  storeSurveyOutcome,
  surveyAnswer,
  surveyNeedsDetail,
  type SurveySource,
} from "./flow";
import { PhoneAppQr } from "./phoneQr";
import { StepHeading } from "./IntroSteps";
import type { StepContext } from "./OnboardingFlow";

export const LINK_COPIED_MS = 1_800;

export function MeetingsStep({ context }: { context: StepContext }) {
  const { t, f } = useLocale();
  const m = t.onboarding.meetings;
  const [names, setNames] = useState<string[]>([]);
  const [panelOpen, setPanelOpen] = useState(false);
  const { listCalendarConnections, CalendarRows } = context.services;

  useEffect(() => {
    let current = true;
    listCalendarConnections().then(
      (connections) => current && setNames(connectedCalendarNames(connections)),
      () => {},
    );
    return () => {
      current = false;
    };
  }, [listCalendarConnections]);

  const connected = names.length > 0 && !panelOpen;
  return (
    <div>
      <StepHeading eyebrow={m.eyebrow} title={m.title} />
      {context.useCases.includes("meetings") ? <p class="onboarding-tip">{m.tailored}</p> : null}
      <p class="onboarding-body">{m.body}</p>
      <ul class="onboarding-points">
        <li>{m.pointCalendar}</li>
        <li>{m.pointSpeakers}</li>
        <li>{m.pointAnyApp}</li>
      </ul>
      {connected ? (
        <div class="onboarding-connected" role="status">
          <p>
            <CheckIcon size={16} class="onb-status-check" /> {f(t.onboardingCalendar.connected, { providers: names.join(" · ") })}
          </p>
          <p>{t.onboardingCalendar.connectedBody}</p>
        </div>
      ) : null}
      {panelOpen ? <CalendarRows email={context.email} /> : null}
      <div class="onboarding-actions">
        {connected || panelOpen ? (
          <button type="button" class="primary-button" onClick={context.goOn}>
            {m.continue}
          </button>
        ) : (
          <button type="button" class="primary-button" onClick={() => setPanelOpen(true)}>
            {m.connect}
          </button>
        )}
        {connected || panelOpen ? null : (
          <button type="button" class="secondary-button" onClick={context.goOn}>
            {m.later}
          </button>
        )}
      </div>
    </div>
  );
}

export function PhoneStep({ context }: { context: StepContext }) {
  const { t } = useLocale();
  const p = t.onboarding.phone;
  const link = context.services.phoneLink();
  const [copied, setCopied] = useState(false);
  const timer = useRef<ReturnType<typeof setTimeout> | undefined>(undefined);
  useEffect(() => () => clearTimeout(timer.current), []);

  const openStore = () => {
    context.services.track("store_link_clicked", { target: "app_store", placement: SURVEY_PLACEMENT });
    void context.services.openLink(link).catch(() => {});
  };
  const copy = async () => {
    try {
      await context.services.copyLink(link);
    } catch {
      return;
    }
    context.services.track("cross_platform_link_sent", { target: "ios", channel: "copy", placement: SURVEY_PLACEMENT });
    setCopied(true);
    clearTimeout(timer.current);
    timer.current = setTimeout(() => setCopied(false), LINK_COPIED_MS);
  };
  const last = isLastStep(context.steps, "phone");
  return (
    <div>
      <StepHeading eyebrow={p.eyebrow} title={p.title} body={p.body} />
      <div class="onb-phone">
        <div class="onb-qr">
          <PhoneAppQr link={link} label={p.qrLabel} />
        </div>
        <ul class="onboarding-points">
          <li>{p.pointShortcuts}</li>
          <li>{p.pointVoiceMemos}</li>
          <li>{p.pointSync}</li>
        </ul>
      </div>
      <div class="onboarding-actions">
        <button type="button" class="secondary-button" onClick={openStore}>
          {p.openStore}
        </button>
        <button type="button" class="secondary-button" onClick={() => void copy()}>
          {copied ? (
            <>
              <CheckIcon size={14} /> {p.copied}
            </>
          ) : (
            p.copy
          )}
        </button>
        <button type="button" class="primary-button" disabled={context.finishing} onClick={context.goOn}>
          {last ? p.finish : p.continue}
        </button>
      </div>
    </div>
  );
}

export function SurveyStep({ context }: { context: StepContext }) {
  const { t, locale } = useLocale();
  const s = t.onboarding.survey;
  const [choice, setChoice] = useState<SurveySource | null>(null);
  const [detail, setDetail] = useState("");
  const [saving, setSaving] = useState(false);
  const detailBox = useRef<HTMLInputElement>(null);
  const { services, userId } = context;

  useEffect(() => {
    if (context.surveyShown.current) return;
    context.surveyShown.current = true;
    services.track("attribution_survey_shown", { placement: SURVEY_PLACEMENT });
  }, []);
  useEffect(() => {
    if (surveyNeedsDetail(choice)) detailBox.current?.focus();
  }, [choice]);

  // Counts the saves; leaving the step (Back) or "Skip and finish" while an answer is being saved
  // moves it on, so the save's late answer changes nothing.
  const saves = useRef(0);
  useEffect(
    () => () => {
      saves.current += 1;
    },
    [],
  );

  const submit = async () => {
    if (!choice || saving || context.finishing) return;
    const save = ++saves.current;
    setSaving(true);
    const appVersion = await services.appVersion().catch(() => null);
    const row = await surveyAnswer({ source: choice, detail, locale, appVersion });
    const accepted = await services.saveSurveyAnswer(row).catch(() => false);
    if (save !== saves.current) return;
    if (accepted) {
      services.track("attribution_survey_answered", { placement: SURVEY_PLACEMENT, source: choice });
      if (userId) storeSurveyOutcome(userId, "answered", services.storage());
    }
    setSaving(false);
    context.goOn();
  };
  const skip = () => {
    saves.current += 1;
    setSaving(false);
    services.track("attribution_survey_skipped", { placement: SURVEY_PLACEMENT });
    if (userId) storeSurveyOutcome(userId, "skipped", services.storage());
    context.goOn();
  };
  return (
    <div>
      <StepHeading eyebrow={s.eyebrow} title={s.title} body={s.body} />
      <div class="survey-options" role="radiogroup" aria-labelledby="onboarding-title">
        {SURVEY_SOURCES.map((key) => (
          <label key={key} class={`survey-option${choice === key ? " is-chosen" : ""}`}>
            <input
              type="radio"
              name="survey-source"
              value={key}
              checked={choice === key}
              onChange={() => {
                setChoice(key);
                setDetail("");
              }}
            />
            <span>{s.options[key]}</span>
          </label>
        ))}
      </div>
      {surveyNeedsDetail(choice) ? (
        <input
          ref={detailBox}
          class="survey-detail"
          type="text"
          maxLength={SURVEY_DETAIL_MAX}
          value={detail}
          placeholder={choice === "other" ? s.otherPlaceholder : s.detailPlaceholder}
          onInput={(e) => setDetail((e.currentTarget as HTMLInputElement).value)}
        />
      ) : null}
      <div class="onboarding-actions">
        <button type="button" class="primary-button" disabled={!choice || saving || context.finishing} onClick={() => void submit()}>
          {saving ? s.submitting : s.submit}
        </button>
        <button type="button" class="secondary-button" disabled={context.finishing} onClick={skip}>
          {s.skip}
        </button>
      </div>
    </div>
  );
}
