// The actions a panel runs on its records: which records have an action running, and the panel's
// one error text. One action per record at a time. A panel belongs to one account and is rebuilt
// when the account changes; an answer that arrives after it was taken down changes nothing.
import { useEffect, useRef, useState } from "preact/hooks";
import { errorText } from "../errors/errorText";

export interface PanelAction {
  /** The ids of the records whose action runs. */
  busy: ReadonlySet<string>;
  /** The last failure's text as received (shown translated). */
  error: string;
  setError(text: string): void;
  /** Clears the error and runs `action` for record `id` unless one runs for it; a failure becomes the error. */
  run(id: string, action: () => Promise<void>): Promise<void>;
}

export function usePanelAction(): PanelAction {
  const [busy, setBusy] = useState<ReadonlySet<string>>(new Set());
  const [error, setErrorState] = useState("");
  const live = useRef(true);
  const running = useRef(new Set<string>());
  useEffect(() => {
    live.current = true;
    return () => {
      live.current = false;
    };
  }, []);
  const setError = (text: string) => {
    if (live.current) setErrorState(text);
  };
  const publish = () => {
    if (live.current) setBusy(new Set(running.current));
  };
  const run = async (id: string, action: () => Promise<void>) => {
    if (running.current.has(id)) return;
    running.current.add(id);
    publish();
    setError("");
    try {
      await action();
    } catch (failure) {
      setError(errorText(failure, String(failure)));
    } finally {
      running.current.delete(id);
      publish();
    }
  };
  return { busy, error, setError, run };
}
