// Whether this computer finished the onboarding: "done" under one local-storage key, written when
// the onboarding completes and read once when the main window starts.
import { readStored, writeStored } from "../shared/storage";

export const ONBOARDING_KEY = "parlune.desktop.onboarding.v5";

export function readOnboardingFinished(): boolean {
  return readStored(ONBOARDING_KEY) === "done";
}

/** When storage refuses, the next start shows the onboarding again. */
export function storeOnboardingFinished(): void {
  writeStored(ONBOARDING_KEY, "done");
}
