// The automatic update check: while signed in, with the onboarding done and inside the program, a
// check runs 12 s after each change of the session (sign-in and every token refresh, which hands
// over a new session object), of the onboarding state or of the check routine.
import { useEffect } from "preact/hooks";

export const UPDATE_CHECK_DELAY_MS = 12_000;

export interface AutomaticCheckInput {
  inside: boolean;
  session: unknown;
  onboardingFinished: boolean;
  check(): unknown;
}

/** Arms the check when its conditions hold; the answer cancels it (none when nothing was armed). */
export function armAutomaticCheck(input: AutomaticCheckInput): (() => void) | undefined {
  if (!input.inside || !input.session || !input.onboardingFinished) return undefined;
  const { check } = input;
  const timer = setTimeout(() => void check(), UPDATE_CHECK_DELAY_MS);
  return () => clearTimeout(timer);
}

/** Re-arms the check (the pending one cancelled) whenever one of its inputs changes. */
export function useAutomaticCheck(input: AutomaticCheckInput): void {
  const { inside, session, onboardingFinished, check } = input;
  useEffect(() => armAutomaticCheck({ inside, session, onboardingFinished, check }), [inside, session, onboardingFinished, check]);
}
