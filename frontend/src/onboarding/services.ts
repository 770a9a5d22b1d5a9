// What the guided set-up asks of the world outside its screens: the backend (survey, calendar
// connections), the program (autostart, opener, clipboard, version) and the analytics. One object,
// so a test can hand in its own.
import type { ComponentType } from "preact";
import { trackEvent } from "../analytics/analytics";
import { backendClient } from "../backend/client";
import { isDesktopApp } from "../bridge/client";
import { appVersion, autostart, openUrl, type Autostart } from "../bridge/framework";
import { phoneStoreUrl } from "../config/settings";
import { copyText } from "../platform/bridge";
import { pageStorage } from "../shared/storage";
import { listCalendarConnections, type CalendarConnection } from "../calendar/client";
import { CalendarConnections } from "../calendar/CalendarConnections";
import { JSON_CALL_TIMEOUT_MS, timeoutSignal } from "../transcription/jobs";
import type { AcquisitionSurveyAnswer } from "./flow";

export const PHONE_LINK_QUERY = "ct=desktop_onboarding&utm_source=desktop&utm_campaign=onboarding";

/** The phone app's store page with the onboarding's query. */
export function phoneAppLink(base: string = phoneStoreUrl()): string {
  return `${base}${base.includes("?") ? "&" : "?"}${PHONE_LINK_QUERY}`;
}

export interface OnboardingServices {
  askSurveyAnswered(): Promise<unknown>;
  /** True when the backend accepted the row. */
  saveSurveyAnswer(row: AcquisitionSurveyAnswer): Promise<boolean>;
  listCalendarConnections: () => Promise<CalendarConnection[]>;
  /** The calendar connection rows shown inside the meetings step after "Connect a calendar". */
  CalendarRows: ComponentType<{ email: string }>;
  autostart: Pick<Autostart, "enable" | "disable">;
  insideApp(): boolean;
  openLink(url: string): Promise<void>;
  copyLink(text: string): Promise<void>;
  appVersion(): Promise<string | null>;
  track(name: string, props: Record<string, unknown>): void;
  storage(): Storage | undefined;
  phoneLink(): string;
}

/** The web view's clipboard first; where it refuses, the program's own copy. */
async function copyWithFallback(text: string): Promise<void> {
  try {
    await navigator.clipboard.writeText(text);
  } catch (error) {
    if (!isDesktopApp()) throw error;
    await copyText(text);
  }
}

export const programServices: OnboardingServices = {
  askSurveyAnswered: async () => {
    const { data, error } = await backendClient().rpc("acquisition_survey_answered");
    if (error) throw error;
    return data;
  },
  saveSurveyAnswer: async (row) => {
    // bounded: a stalled request counts as not accepted, and the flow goes on
    const timer = timeoutSignal(JSON_CALL_TIMEOUT_MS);
    try {
      const { error } = await backendClient()
        .from("acquisition_survey")
        .upsert(row, { onConflict: "user_id", ignoreDuplicates: true })
        .abortSignal(timer.signal);
      return !error;
    } catch {
      return false;
    } finally {
      timer.clear();
    }
  },
  listCalendarConnections: () => listCalendarConnections(),
  CalendarRows: CalendarConnections,
  autostart,
  insideApp: isDesktopApp,
  openLink: async (url) => {
    if (isDesktopApp()) await openUrl(url);
    else window.open(url, "_blank", "noopener,noreferrer");
  },
  copyLink: copyWithFallback,
  appVersion: async () => {
    if (!isDesktopApp()) return null;
    try {
      const version = await appVersion();
      return typeof version === "string" && version !== "" ? version : null;
    } catch {
      return null;
    }
  },
  track: trackEvent,
  storage: pageStorage,
  phoneLink: () => phoneAppLink(),
};
