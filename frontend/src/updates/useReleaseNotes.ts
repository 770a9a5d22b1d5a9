// Whether the shell shows the release notes: inside the program, once the installed version is
// known to carry them and the onboarding was done before (finishing it marks them seen). Closing
// the dialog marks them seen too.
import { useCallback, useEffect, useState } from "preact/hooks";
import { readOnboardingFinished } from "../app/onboardingState";
import { markReleaseNotesSeen, shouldShowReleaseNotes } from "./releaseNotes";
import { releaseVersion } from "./versions";

/** The version to show the notes for (null while closed) and the close action. */
export function useReleaseNotes(inside: boolean, appVersion: string, onboardingFinished: boolean): [string | null, () => void] {
  const [shown, setShown] = useState<string | null>(null);
  useEffect(() => {
    if (inside && onboardingFinished && shouldShowReleaseNotes(appVersion, readOnboardingFinished())) setShown(releaseVersion(appVersion));
  }, [inside, appVersion, onboardingFinished]);
  const close = useCallback(() => {
    markReleaseNotesSeen();
    setShown(null);
  }, []);
  return [shown, close];
}
