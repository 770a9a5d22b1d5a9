// The shell's view of its update state, with the automatic check armed on it.
import { useCallback, useEffect, useState } from "preact/hooks";
import { useAutomaticCheck } from "./automaticCheck";
import type { UpdateSnapshot, UpdateState } from "./updateState";

export function useUpdateSnapshot(updates: UpdateState): UpdateSnapshot {
  const [snapshot, setSnapshot] = useState(updates.snapshot);
  useEffect(() => {
    setSnapshot(updates.snapshot);
    return updates.subscribe(setSnapshot);
  }, [updates]);
  return snapshot;
}

export function useUpdates(updates: UpdateState, input: { inside: boolean; session: unknown; onboardingFinished: boolean }): UpdateSnapshot {
  const check = useCallback(() => updates.checkForUpdate(), [updates]);
  useAutomaticCheck({ ...input, check });
  return useUpdateSnapshot(updates);
}
