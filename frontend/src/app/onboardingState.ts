// Whether this computer finished the onboarding: "done" under one local-storage key, written when
// the onboarding completes and read once when the main window starts.
export const ONBOARDING_KEY = "parlune.desktop.onboarding.v5";

export function readOnboardingFinished(): boolean {
  try {
    return localStorage.getItem(ONBOARDING_KEY) === "done";
  } catch {
    return false;
  }
}

export function storeOnboardingFinished(): void {
  try {
    localStorage.setItem(ONBOARDING_KEY, "done");
  } catch {
    // the next start shows the onboarding again
  }
}
