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

/** How long the interface waits at most for the release's answer (a program that does not answer). */
export const RELEASE_WAIT_MS = 2_000;

/**
 * Starts the window's registrar ahead of the shell (the entry module calls it once). Resolves when
 * the release of earlier grabs has been answered, just before push-to-talk's registration goes
 * out (or after RELEASE_WAIT_MS): the entry module loads the interface then, so that parsing the
 * large module and its first render do not hold the answer back on the page's one thread.
 */
export function startShortcutsEarly(): Promise<void> {
  early ??= startedRegistrar();
  const released = early.idle();
  return new Promise<void>((resolve) => {
    const timer = setTimeout(resolve, RELEASE_WAIT_MS);
    void released.then(() => {
      clearTimeout(timer);
      resolve();
    });
  });
}

/** The registrar started ahead of the shell, handed over once; later shells start their own. */
export function takeEarlyRegistrar(): ShortcutRegistrar | undefined {
  const registrar = early;
  early = undefined;
  return registrar;
}
