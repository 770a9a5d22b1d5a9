// The signed-in user's dictation backups as the main window shows them (newest first). A reload
// reads the store again; an answer for a user who has since signed out or been replaced, or of an
// older reload, changes nothing, and a failed read keeps the list that was shown.
import { useCallback, useEffect, useRef, useState } from "preact/hooks";
import { listBackups, type DictationBackup } from "./store";

export interface BackupList {
  /** The signed-in user's records, newest first. */
  list: DictationBackup[];
  /** Reads the list again (the shell's `reloadBackups`); never fails. */
  reload(): Promise<void>;
}

let latestReload: (() => Promise<void>) | undefined;

/** The reload of the window's list (test builds use it after acting on the store themselves). */
export function reloadShownBackups(): Promise<void> {
  return latestReload ? latestReload() : Promise.resolve();
}

export function useBackups(userId: string | null, list: (userId: string) => Promise<DictationBackup[]> = listBackups): BackupList {
  const [records, setRecords] = useState<DictationBackup[]>([]);
  const user = useRef(userId);
  const reads = useRef(0);
  const lister = useRef(list);
  lister.current = list;

  const reload = useCallback(async () => {
    const reading = user.current;
    const read = ++reads.current;
    if (!reading) {
      setRecords([]);
      return;
    }
    try {
      const found = await lister.current(reading);
      if (read === reads.current && user.current === reading) setRecords(found);
    } catch {
      // the last known list stays
    }
  }, []);

  useEffect(() => {
    latestReload = reload;
    return () => {
      if (latestReload === reload) latestReload = undefined;
    };
  }, [reload]);

  useEffect(() => {
    if (user.current === userId) return;
    user.current = userId;
    // another account's records are never shown, not even until the next read answers
    reads.current += 1;
    setRecords([]);
  }, [userId]);

  return { list: records, reload };
}
