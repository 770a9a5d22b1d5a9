// The actions a panel runs on its records: which records have an action running (and which action),
// and the panel's one error text. One action per record at a time. By default they live with the
// panel, which belongs to one account and is rebuilt when the account changes. A panel that is taken
// down while its actions still run (the dictation recovery panel goes at every view or mode switch)
// keeps them in its account's `PanelActionState` instead, so that coming back shows them running and
// refuses a second one for the same record.
import { useEffect, useState } from "preact/hooks";
import { errorText } from "../errors/errorText";

/** Running actions (record id → kind) and the last error, with listeners for the panels showing them. */
export class PanelActionState {
  readonly running = new Map<string, string>();
  error = "";
  private readonly listeners = new Set<() => void>();

  subscribe(listener: () => void): () => void {
    this.listeners.add(listener);
    return () => void this.listeners.delete(listener);
  }

  changed(): void {
    for (const listener of [...this.listeners]) listener();
  }
}

const accountStates = new Map<string, PanelActionState>();

/** The actions of one account's panel, kept for the life of the window. */
export function accountPanelActions(account: string): PanelActionState {
  let state = accountStates.get(account);
  if (!state) {
    state = new PanelActionState();
    accountStates.set(account, state);
  }
  return state;
}

export interface PanelAction {
  /** The ids of the records whose action runs. */
  busy: ReadonlySet<string>;
  /** The kind of the action running for record `id`, if any. */
  kindOf(id: string): string | undefined;
  /** The last failure's text as received (shown translated). */
  error: string;
  setError(text: string): void;
  /** Clears the error and runs `action` for record `id` unless one runs for it; a failure becomes the error. */
  run(id: string, action: () => Promise<void>, kind?: string): Promise<void>;
}

export function usePanelAction(shared?: PanelActionState): PanelAction {
  const [own] = useState(() => new PanelActionState());
  const state = shared ?? own;
  const [, rerender] = useState(0);
  useEffect(() => state.subscribe(() => rerender((n) => n + 1)), [state]);
  const setError = (text: string) => {
    state.error = text;
    state.changed();
  };
  const run = async (id: string, action: () => Promise<void>, kind = "run") => {
    if (state.running.has(id)) return;
    state.running.set(id, kind);
    setError("");
    try {
      await action();
    } catch (failure) {
      state.error = errorText(failure, String(failure));
    } finally {
      state.running.delete(id);
      state.changed();
    }
  };
  return { busy: new Set(state.running.keys()), kindOf: (id) => state.running.get(id), error: state.error, setError, run };
}
