// The guided set-up's rules, apart from its screens: the list of steps and how the user moves
// through it, the stored use-case choices, the acquisition survey (whether to offer it, its stored
// outcome and the row sent to the backend), the microphone permission report and the finish.
import type { Autostart } from "../bridge/framework";
import { START_AT_LOGIN_KEY } from "../bootstrap/startAtLogin";
import { pageStorage, readStored, writeStored } from "../shared/storage";
import { runtimePlatform } from "../platform/runtimePlatform";
import { isCalendarProvider } from "../calendar/events";
import { PROVIDER_NAMES } from "../calendar/CalendarConnections";

export const ONBOARDING_STEPS = [
  "welcome",
  "use_case",
  "microphone",
  "shortcut",
  "practice",
  "real_app",
  "meetings",
  "phone",
  "survey",
] as const;
export type OnboardingStep = (typeof ONBOARDING_STEPS)[number];

export const USE_CASES = ["meetings", "ideas", "existing", "writing", "lectures", "interviews", "journaling", "other"] as const;
export type UseCase = (typeof USE_CASES)[number];

/** The survey's choices in the order they are shown. */
export const SURVEY_SOURCES = [
  "used_on_iphone",
  "app_store_search",
  "google_search",
  "ai_assistant",
  "friend_colleague",
  "tiktok",
  "instagram_facebook",
  "youtube",
  "linkedin",
  "reddit",
  "article_podcast",
  "other",
] as const;
export type SurveySource = (typeof SURVEY_SOURCES)[number];

export const SURVEY_PLACEMENT = "desktop_onboarding";
export const SURVEY_DETAIL_MAX = 200;
const LOCALE_MAX = 20;
const APP_VERSION_MAX = 40;

export const USE_CASES_KEY = "parlune.desktop.useCases.v1";
export const SURVEY_KEY_PREFIX = "parlune.desktop.attributionSurvey.v1:";
export { START_AT_LOGIN_KEY };

// ---- steps and navigation

/** The steps of the current list: the survey comes last, and only when it is offered. */
export function stepList(surveyOffered: boolean): OnboardingStep[] {
  return ONBOARDING_STEPS.filter((step) => step !== "survey" || surveyOffered);
}

/** The step after `current`, or null when `current` is the last one (going on then finishes). */
export function nextStep(steps: readonly OnboardingStep[], current: OnboardingStep): OnboardingStep | null {
  const index = steps.indexOf(current);
  return index >= 0 && index + 1 < steps.length ? steps[index + 1] : null;
}

export function isLastStep(steps: readonly OnboardingStep[], current: OnboardingStep): boolean {
  return nextStep(steps, current) === null;
}

/** Back exists from the third step on, so it never leads to the welcome step. */
export function hasBackButton(steps: readonly OnboardingStep[], current: OnboardingStep): boolean {
  return steps.indexOf(current) >= 2;
}

export function previousStep(steps: readonly OnboardingStep[], current: OnboardingStep): OnboardingStep | null {
  return hasBackButton(steps, current) ? steps[steps.indexOf(current) - 1] : null;
}

/** The header's dots: one per step after "welcome", the first `active` of them lit. */
export interface StepDots {
  total: number;
  active: number;
  /** Accessible label: the welcome step's, or the position among the dots. */
  label: { welcome: true } | { welcome: false; index: number; total: number };
}

export function stepDots(steps: readonly OnboardingStep[], current: OnboardingStep): StepDots {
  const dotted: readonly OnboardingStep[] = steps.filter((step) => step !== "welcome");
  const total = dotted.length;
  const active = dotted.indexOf(current) + 1;
  return { total, active, label: active === 0 ? { welcome: true } : { welcome: false, index: active, total } };
}

// ---- use cases

function isUseCase(value: unknown): value is UseCase {
  return typeof value === "string" && (USE_CASES as readonly string[]).includes(value);
}

/** The stored choices in the order chosen; unknown entries are dropped, anything unreadable is none. */
export function readUseCases(storage: Storage | undefined = pageStorage()): UseCase[] {
  const raw = readStored(USE_CASES_KEY, storage);
  if (raw === null) return [];
  try {
    const parsed: unknown = JSON.parse(raw);
    if (!Array.isArray(parsed)) return [];
    return parsed.filter(isUseCase).filter((value, index, list) => list.indexOf(value) === index);
  } catch {
    return [];
  }
}

export function writeUseCases(choices: readonly UseCase[], storage: Storage | undefined = pageStorage()): void {
  writeStored(USE_CASES_KEY, JSON.stringify(choices), storage);
}

/** Chooses `key` (at the end, keeping the order of choosing) or unchooses it. */
export function toggleUseCase(choices: readonly UseCase[], key: UseCase): UseCase[] {
  return choices.includes(key) ? choices.filter((c) => c !== key) : [...choices, key];
}

// ---- acquisition survey

export type SurveyOutcome = "answered" | "skipped";

export function surveyKey(userId: string): string {
  return SURVEY_KEY_PREFIX + userId;
}

export function storeSurveyOutcome(userId: string, outcome: SurveyOutcome, storage: Storage | undefined = pageStorage()): void {
  writeStored(surveyKey(userId), outcome, storage);
}

/** Whether the survey is offered to `userId`: never once anything is stored for that user here;
 *  else only when the backend answers exactly false (an error or any other answer: not offered). */
export async function surveyOffered(
  userId: string | null,
  askAnswered: () => Promise<unknown>,
  storage: Storage | undefined = pageStorage(),
): Promise<boolean> {
  if (!userId || readStored(surveyKey(userId), storage) !== null) return false;
  try {
    return (await askAnswered()) === false;
  } catch {
    return false;
  }
}

/** Runs the survey check for the signed-in user. Its answer may come while the user is on any
 *  step; an answer is applied only while its check is the newest one, so one asked for a user who
 *  has since signed out (or been replaced) is dropped. */
export class SurveyCheck {
  private run = 0;

  constructor(
    private readonly askAnswered: () => Promise<unknown>,
    private readonly storage: () => Storage | undefined = pageStorage,
  ) {}

  check(userId: string | null, apply: (offered: boolean) => void): void {
    const mine = ++this.run;
    apply(false);
    if (!userId) return;
    void surveyOffered(userId, this.askAnswered, this.storage()).then((offered) => {
      if (mine === this.run && offered) apply(true);
    });
  }

  /** Drops the answer of the running check (the flow closes or the user signs out). */
  cancel(): void {
    this.run += 1;
  }
}

/** The row upserted into `acquisition_survey`; the backend fills the user from the session. */
export interface AcquisitionSurveyAnswer {
  source: SurveySource;
  source_detail: string | null;
  other_text: string | null;
  platform: string;
  placement: string;
  option_order: SurveySource[];
  locale: string | null;
  app_version: string | null;
}

function capped(text: string | null | undefined, max: number): string | null {
  const trimmed = (text ?? "").trim().slice(0, max);
  return trimmed === "" ? null : trimmed;
}

export function surveyNeedsDetail(source: SurveySource | null): boolean {
  return source === "app_store_search" || source === "other";
}

/** The answer's row; `platform` is the program's (its capabilities' answer). */
export async function surveyAnswer(input: {
  source: SurveySource;
  detail: string;
  locale: string;
  appVersion: string | null;
}): Promise<AcquisitionSurveyAnswer> {
  const detail = capped(input.detail, SURVEY_DETAIL_MAX);
  return {
    source: input.source,
    source_detail: input.source === "app_store_search" ? detail : null,
    other_text: input.source === "other" ? detail : null,
    platform: await runtimePlatform(),
    placement: SURVEY_PLACEMENT,
    option_order: [...SURVEY_SOURCES],
    locale: capped(input.locale, LOCALE_MAX),
    app_version: capped(input.appVersion, APP_VERSION_MAX),
  };
}

// ---- microphone permission report

export type PermissionOutcome = "granted" | "denied";

/** Reports the microphone check's outcome, once per change of outcome. */
export class PermissionReporter {
  private last: PermissionOutcome | null = null;

  constructor(private readonly track: (name: string, props: Record<string, unknown>) => void) {}

  report(result: PermissionOutcome): void {
    if (this.last === result) return;
    this.last = result;
    this.track("permission_result", { type: "mic", result, primed: true });
  }
}

// ---- finish

export interface FinishDependencies {
  autostart: Pick<Autostart, "enable" | "disable">;
  /** Inside the program (outside it there is no autostart to change). */
  insideApp: () => boolean;
  storage: () => Storage | undefined;
  complete: () => void | Promise<void>;
}

export class StartupPreferenceError extends Error {}

/** Applies the start-at-login choice and completes the set-up. A press while a finish runs is
 *  ignored; after a failure the next press tries again. */
export class FlowFinisher {
  private running = false;

  constructor(private readonly deps: FinishDependencies) {}

  get finishing(): boolean {
    return this.running;
  }

  /** Answers "ignored" while a finish runs, "done" once completed, or the failure. */
  async finish(startAtLogin: boolean): Promise<"ignored" | "done" | { failed: unknown }> {
    if (this.running) return "ignored";
    this.running = true;
    try {
      if (this.deps.insideApp()) {
        if (startAtLogin) await this.deps.autostart.enable();
        else await this.deps.autostart.disable();
      }
      if (!writeStored(START_AT_LOGIN_KEY, startAtLogin ? "true" : "false", this.deps.storage())) {
        throw new StartupPreferenceError("the start-at-login choice could not be stored");
      }
      await this.deps.complete();
      return "done";
    } catch (failed) {
      return { failed };
    } finally {
      this.running = false;
    }
  }
}

/** The checkbox starts checked unless the stored choice is "false". */
export function initialStartAtLogin(storage: Storage | undefined = pageStorage()): boolean {
  return readStored(START_AT_LOGIN_KEY, storage) !== "false";
}

// ---- calendar connections named in the meetings step

/** The connected providers' names, without repeats, in the order given; unknown providers dropped. */
export function connectedCalendarNames(connections: readonly { provider?: unknown }[]): string[] {
  const names: string[] = [];
  for (const connection of connections) {
    const name = isCalendarProvider(connection.provider) ? PROVIDER_NAMES[connection.provider] : undefined;
    if (name && !names.includes(name)) names.push(name);
  }
  return names;
}
