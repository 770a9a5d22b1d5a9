// First-run rule for starting at login: the first time the main window applies it (no choice stored
// yet) start at login is switched on and "true" stored; a stored choice is never overridden.
import type { Autostart } from "../bridge/framework";
import { pageStorage } from "../shared/storage";

export const START_AT_LOGIN_KEY = "parlune.desktop.startAtLogin";

let running: Promise<boolean> | undefined;

function hasChoice(storage: Storage | undefined): boolean {
  try {
    return storage?.getItem(START_AT_LOGIN_KEY) != null;
  } catch {
    return false;
  }
}

export function ensureStartAtLogin(
  autostart: Pick<Autostart, "isEnabled" | "enable">,
  storage: Storage | undefined = pageStorage(),
): Promise<boolean> {
  if (running) return running;
  const run = (async () => {
    const enabled = await autostart.isEnabled();
    if (hasChoice(storage)) return enabled;
    try {
      storage?.setItem(START_AT_LOGIN_KEY, "true");
    } catch {
      // Unwritable storage: the rule runs again next start.
    }
    if (!enabled) {
      try {
        await autostart.enable();
      } catch (error) {
        try {
          storage?.removeItem(START_AT_LOGIN_KEY);
        } catch {
          // nothing more to undo
        }
        throw error;
      }
    }
    return true;
  })();
  running = run;
  const clear = () => {
    if (running === run) running = undefined;
  };
  run.then(clear, clear);
  return run;
}
