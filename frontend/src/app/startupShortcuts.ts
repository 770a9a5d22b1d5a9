// The main window's shortcut registrar, started as soon as the page runs rather than once the main
// application has loaded: its first call releases whatever an earlier page left registered, and the
// user of the stored session and the stored onboarding state let push-to-talk register while the
// rest of the application is still being fetched. The shell takes this registrar over, and from
// then on the signed-in user it knows decides (a stored session that turns out to be gone releases
// the shortcuts again).
import { buildSettings } from "../config/settings";
import { readStored } from "../shared/storage";
import { ShortcutRegistrar } from "../shortcuts/registrar";
import { readOnboardingFinished } from "./onboardingState";

/** Where the backend client keeps its session: "sb-" + the first label of the backend's host + "-auth-token". */
export function sessionStorageKey(backendUrl: string = buildSettings().backendUrl): string | null {
  try {
    return `sb-${new URL(backendUrl).hostname.split(".")[0]}-auth-token`;
  } catch {
    return null;
  }
}

/** The user of the session the backend client will restore, or null when none is stored. */
export function storedSessionUser(storage?: Storage): string | null {
  const key = sessionStorageKey();
  const text = key ? readStored(key, storage) : null;
  if (!text) return null;
  try {
    const id = (JSON.parse(text) as { user?: { id?: unknown } } | null)?.user?.id;
    return typeof id === "string" && id !== "" ? id : null;
  } catch {
    return null;
  }
}

export interface StartupShortcuts {
  registrar: ShortcutRegistrar;
  storedUser: string | null;
}

let started: StartupShortcuts | undefined;
let taken = false;

function start(): StartupShortcuts {
  const registrar = new ShortcutRegistrar();
  const storedUser = storedSessionUser();
  registrar.start();
  registrar.setSession({ userId: storedUser, onboardingFinished: readOnboardingFinished() });
  return { registrar, storedUser };
}

/** Starts the window's registrar with the stored session's user, unless a shell has one already. */
export function startupShortcuts(): void {
  if (!started && !taken) started = start();
}

/** The started registrar for the shell that takes it over (started now when the page has not yet);
 *  a shell mounted later gets one of its own. */
export function takeStartupShortcuts(): StartupShortcuts {
  const shortcuts = started ?? start();
  started = undefined;
  taken = true;
  return shortcuts;
}
