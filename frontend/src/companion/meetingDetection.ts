// Suggesting to record a call: while a user is in, the program is asked every 8 s which meeting
// provider's window is in front, and a provider is suggested at most once per 15 minutes. Only the
// provider's name reaches the page; window titles are never stored, logged or sent.
import { formatText, type UiTextTable } from "../i18n/locale";
import type { CompanionNoticeCallback, CompanionNoticeContent } from "../shared/companionNotices";

export const MEETING_POLL_MS = 8_000;
export const MEETING_QUIET_MS = 900_000;

export interface MeetingDetectionHost {
  /** The program's answer about the window in front: {provider, confidence} or null. */
  check(): Promise<unknown>;
  /** Still signed in with onboarding finished. */
  ready(): boolean;
  /** A dictation or meeting starts, runs or is processed, or an update installs. */
  busy(): boolean;
  /** The stored switch, read afresh on every use. */
  enabled(): boolean;
  now(): number;
  texts(): UiTextTable;
  show(content: CompanionNoticeContent, callback: CompanionNoticeCallback): void;
  startMeeting(): void;
}

/** The provider named by an answer of the program, or null. */
export function detectedProvider(answer: unknown): string | null {
  if (typeof answer !== "object" || answer === null) return null;
  const provider = (answer as Record<string, unknown>).provider;
  return typeof provider === "string" && provider.trim() !== "" ? provider : null;
}

export function meetingNoticeContent(provider: string, t: UiTextTable): CompanionNoticeContent {
  const c = t.companion;
  return {
    kind: "meeting",
    title: formatText(c.meetingDetected, { provider }),
    detail: c.meetingDetectedBody,
    action: c.startRecording,
    secondary: t.common.notNow,
  };
}

/** Starts the poll with no prompts remembered; the returned stop ends it. */
export function startMeetingDetection(host: MeetingDetectionHost): () => void {
  let stopped = false;
  let inFlight = false;
  const prompted = new Map<string, number>();

  const tick = async () => {
    if (stopped || inFlight || host.busy() || !host.enabled()) return;
    inFlight = true;
    try {
      const provider = detectedProvider(await host.check());
      if (stopped || provider === null || host.busy() || !host.enabled()) return;
      const now = host.now();
      const last = prompted.get(provider);
      if (last !== undefined && now - last < MEETING_QUIET_MS) return;
      // the quiet time starts with the prompt, whatever the answer (or when a recording notice keeps its place)
      prompted.set(provider, now);
      // no text factory: the notice keeps the language it was raised in
      host.show(meetingNoticeContent(provider, host.texts()), (response) => {
        if (response === "primary" && host.ready() && !host.busy()) host.startMeeting();
      });
    } catch {
      // an unavailable detection simply never prompts
    } finally {
      inFlight = false;
    }
  };

  const timer = setInterval(() => void tick(), MEETING_POLL_MS);
  return () => {
    stopped = true;
    clearInterval(timer);
  };
}
