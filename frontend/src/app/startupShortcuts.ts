// The main window's shortcut registrar, started by the entry module as soon as the page runs. The
// stored accelerators, the stored sign-in and the stored onboarding state are all it needs, so the
// shortcut release and push-to-talk's registration go out while the application module still
// loads. The shell takes this registrar over and keeps its inputs current from then on: once the
// backend client has read the session, its user replaces the stored one (none after a failed
// refresh, which releases the shortcuts again).
import { storedUserId } from "../backend/storedSession";
import { ShortcutRegistrar } from "../shortcuts/registrar";
import { readOnboardingFinished } from "./onboardingState";

let early: ShortcutRegistrar | undefined;

/** A registrar fed with what is stored, and started. */
export function startedRegistrar(): ShortcutRegistrar {
  const registrar = new ShortcutRegistrar();
  registrar.setSession({ userId: storedUserId(), onboardingFinished: readOnboardingFinished() });
  registrar.start();
  return registrar;
}

/** Starts the window's registrar ahead of the shell (the entry module calls it once). */
export function startShortcutsEarly(): void {
  early ??= startedRegistrar();
}

/** The registrar started ahead of the shell, handed over once; later shells start their own. */
export function takeEarlyRegistrar(): ShortcutRegistrar | undefined {
  const registrar = early;
  early = undefined;
  return registrar;
}
