// The automatic update check: 12 s after each change of the session (sign-in and every token
// refresh), inside the program and once the onboarding is finished. A failed check changes nothing.
import { useEffect, useState } from "preact/hooks";
import { updater } from "../bridge/framework";
import { ignore } from "./mainWindow";

export const UPDATE_CHECK_DELAY_MS = 12_000;

/** The version of the available update, or null. */
export function useUpdateCheck(inside: boolean, session: unknown, onboardingFinished: boolean): string | null {
  const [availableUpdate, setAvailableUpdate] = useState<string | null>(null);
  useEffect(() => {
    if (!inside || !session || !onboardingFinished) return;
    const timer = setTimeout(() => {
      updater.check().then((update) => setAvailableUpdate(update ? update.version : null), ignore);
    }, UPDATE_CHECK_DELAY_MS);
    return () => clearTimeout(timer);
  }, [inside, session, onboardingFinished]);
  return availableUpdate;
}
