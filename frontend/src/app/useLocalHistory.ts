// The signed-in user's quick dictations as the main window shows them, and the warning the library
// shows above them. The dictation controller adds what it saves; a reload reads the store again
// and keeps what the controller saved while the read was under way.
import { useCallback, useRef, useState } from "preact/hooks";
import type { UiMessage } from "../errors/translate";
import { forgetCommitsBefore, mergeLocalHistory, addCommittedDictation, type RecentCommit } from "../history/mergeLocalHistory";
import { listQuickDictations, type QuickDictation } from "../history/quickDictations";

export interface LocalHistory {
  list: QuickDictation[];
  warning: UiMessage;
  /** The controller saved `entry` for the signed-in user. */
  committed(entry: QuickDictation): void;
  warn(message: UiMessage): void;
  reload(): Promise<void>;
}

export function useLocalHistory(userId: string | null, recentCommits: Map<string, RecentCommit>): LocalHistory {
  const [list, setList] = useState<QuickDictation[]>([]);
  const [warning, setWarning] = useState<UiMessage>(null);
  const user = useRef(userId);
  user.current = userId;

  const committed = useCallback((entry: QuickDictation) => setList((current) => addCommittedDictation(current, entry)), []);
  // a message may be a selector: never hand it to the state setter as an updater
  const warn = useCallback((message: UiMessage) => setWarning(() => message), []);

  const reload = useCallback(async () => {
    const reading = user.current;
    if (!reading) {
      setList([]);
      return;
    }
    const readStartedAt = performance.now();
    try {
      const records = await listQuickDictations(reading);
      forgetCommitsBefore(recentCommits, readStartedAt);
      const merged = mergeLocalHistory(reading, records, recentCommits.values());
      if (user.current === reading) {
        setList(merged);
        setWarning(null);
      }
    } catch {
      warn((texts) => texts.dictation.refreshFailed);
    }
  }, [recentCommits, warn]);

  return { list, warning, committed, warn, reload };
}
