// The main window's start-up: first the release of every shortcut an earlier page left registered,
// then the date from which recordings are kept on this computer (fixed at the first start that
// reads it), history sync for the signed-in user, then, again on each change of the user or of the onboarding state, the runtime's capabilities, the
// program's version, the start-at-login state and the local lists. Every step ignores its own
// failure and leaves its default in place.
import { useEffect, useState } from "preact/hooks";
import { appVersion as frameworkAppVersion, autostart } from "../bridge/framework";
import { ensureStartAtLogin } from "../bootstrap/startAtLogin";
import { APP_VERSION } from "../config/settings";
import { getRuntimeCapabilities, type RuntimeCapabilities } from "../platform/bridge";
import { localAudioSince } from "../localAudio/retention";
import type { ShortcutRegistrar } from "../shortcuts/registrar";
import { watchHistorySync } from "../history/sync";
import { ignore } from "./mainWindow";
import { startedRegistrar, takeEarlyRegistrar } from "./startupShortcuts";

/**
 * The registrar, started before any other step so that the window's first call releases the
 * shortcuts: the one the entry module started, or else one started here, both fed with the stored
 * sign-in until the session has been read.
 */
export function useStartupRegistrar(): ShortcutRegistrar {
  const [registrar] = useState(() => takeEarlyRegistrar() ?? startedRegistrar());
  return registrar;
}

export interface StartupInput {
  inside: boolean;
  userId: string | null;
  onboardingFinished: boolean;
  reloadBackups(): void;
  reloadLocalHistory(): Promise<void>;
}

/** What the start-up learnt, for the views that show it (meetings, feedback, settings). */
export interface StartupFacts {
  capabilities: RuntimeCapabilities | null;
  appVersion: string;
  startAtLogin: boolean;
  setStartAtLogin(on: boolean): void;
}

export function useStartup(input: StartupInput): StartupFacts {
  const { inside, userId, onboardingFinished, reloadBackups, reloadLocalHistory } = input;
  const [capabilities, setCapabilities] = useState<RuntimeCapabilities | null>(null);
  const [appVersion, setAppVersion] = useState(APP_VERSION);
  const [startAtLogin, setStartAtLogin] = useState(false);

  useEffect(() => {
    localAudioSince();
  }, []);

  // history sync follows the signed-in user (it does nothing while the user has it off)
  useEffect(() => (userId ? watchHistorySync(userId) : undefined), [userId]);

  useEffect(() => {
    let current = true;
    getRuntimeCapabilities().then((answer) => current && setCapabilities(answer), ignore);
    if (inside) {
      frameworkAppVersion().then((answer) => current && typeof answer === "string" && answer !== "" && setAppVersion(answer), ignore);
      const enabled = onboardingFinished ? ensureStartAtLogin(autostart) : autostart.isEnabled();
      enabled.then((answer) => current && setStartAtLogin(answer === true), ignore);
    }
    reloadBackups();
    void reloadLocalHistory();
    return () => {
      current = false;
    };
  }, [inside, userId, onboardingFinished, reloadBackups, reloadLocalHistory]);

  return { capabilities, appVersion, startAtLogin, setStartAtLogin };
}
