// Whether this computer finished the onboarding, read once when the window starts, the step that
// records its completion, and the settings' replay (which leaves the stored "done" in place).
import { useCallback, useState } from "preact/hooks";
import { markReleaseNotesSeen } from "../updates/releaseNotes";
import { readOnboardingFinished, storeOnboardingFinished } from "./onboardingState";

export function useOnboardingFinished(): [boolean, () => void, () => void] {
  const [onboardingFinished, setOnboardingFinished] = useState(readOnboardingFinished);
  const completeOnboarding = useCallback(() => {
    storeOnboardingFinished();
    markReleaseNotesSeen();
    setOnboardingFinished(true);
  }, []);
  const replayOnboarding = useCallback(() => setOnboardingFinished(false), []);
  return [onboardingFinished, completeOnboarding, replayOnboarding];
}
