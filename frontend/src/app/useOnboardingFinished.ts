// Whether this computer finished the onboarding, read once when the window starts, and the step
// that records its completion.
import { useCallback, useState } from "preact/hooks";
import { readOnboardingFinished, storeOnboardingFinished } from "./onboardingState";

export function useOnboardingFinished(): [boolean, () => void] {
  const [onboardingFinished, setOnboardingFinished] = useState(readOnboardingFinished);
  const completeOnboarding = useCallback(() => {
    storeOnboardingFinished();
    setOnboardingFinished(true);
  }, []);
  return [onboardingFinished, completeOnboarding];
}
