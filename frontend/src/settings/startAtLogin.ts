// Changing "start at login" from the settings: the switch shows the new state at once, the
// autostart entry is written or removed, and only then is the choice stored; a failure puts the
// switch back. Changes run one after another: a click while one is pending waits for it, and asks
// for what the switch showed when it was clicked, so the switch always ends on what is stored.
import { useCallback, useRef } from "preact/hooks";
import { autostart as frameworkAutostart, type Autostart } from "../bridge/framework";
import { START_AT_LOGIN_KEY } from "../bootstrap/startAtLogin";
import { pageStorage, writeStored } from "../shared/storage";

export interface StartAtLoginState {
  get(): boolean;
  set(on: boolean): void;
}

export function createStartAtLoginChange(
  state: StartAtLoginState,
  autostart: Pick<Autostart, "enable" | "disable"> = frameworkAutostart,
  storage: () => Storage | undefined = pageStorage,
): (on: boolean) => Promise<void> {
  let pending: Promise<void> = Promise.resolve();
  return (on) => {
    const run = pending.then(async () => {
      const previous = state.get();
      if (previous === on) return;
      state.set(on);
      try {
        await (on ? autostart.enable() : autostart.disable());
      } catch {
        state.set(previous);
        return;
      }
      writeStored(START_AT_LOGIN_KEY, on ? "true" : "false", storage());
    });
    pending = run;
    return run;
  };
}

/** The shell's change operation over its start-at-login state. */
export function useStartAtLoginChange(current: boolean, set: (on: boolean) => void): (on: boolean) => Promise<void> {
  const latest = useRef(current);
  latest.current = current;
  const change = useRef<((on: boolean) => Promise<void>) | null>(null);
  change.current ??= createStartAtLoginChange({
    get: () => latest.current,
    set: (on) => {
      latest.current = on;
      set(on);
    },
  });
  return useCallback((on: boolean) => change.current!(on), []);
}
