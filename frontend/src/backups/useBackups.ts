// The signed-in user's dictation backups as the main window shows them (newest first). A reload
// reads the store again; an answer for a user who has since signed out or been replaced, or of an
// older reload, changes nothing, and a failed read keeps the list that was shown.
import { useCallback, useEffect, useRef, useState } from "preact/hooks";
import { listStoredBackups, type BackupListing, type DictationBackup, type UnreadableBackup } from "./store";

export interface BackupList {
  /** The user whose records are listed (the signed-in user), or null. */
  userId: string | null;
  /** The signed-in user's records, newest first. */
  list: DictationBackup[];
  /** The user's stored records that hold no usable recording, newest first. */
  unreadable: UnreadableBackup[];
  /** Reads the list again (the shell's `reloadBackups`); never fails. */
  reload(): Promise<void>;
}

let latestReload: (() => Promise<void>) | undefined;

/** The reload of the window's list (test builds use it after acting on the store themselves). */
export function reloadShownBackups(): Promise<void> {
  return latestReload ? latestReload() : Promise.resolve();
}

const EMPTY: BackupListing = { records: [], unreadable: [] };

export function useBackups(userId: string | null, list: (userId: string) => Promise<BackupListing> = listStoredBackups): BackupList {
  const [records, setRecords] = useState<BackupListing & { userId: string | null }>({ ...EMPTY, userId: null });
  const user = useRef(userId);
  const reads = useRef(0);
  const lister = useRef(list);
  lister.current = list;

  const reload = useCallback(async () => {
    const reading = user.current;
    const read = ++reads.current;
    if (!reading) {
      setRecords({ ...EMPTY, userId: null });
      return;
    }
    try {
      const found = await lister.current(reading);
      if (read === reads.current && user.current === reading) setRecords({ ...found, userId: reading });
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
    setRecords({ ...EMPTY, userId: null });
  }, [userId]);

  return { userId: records.userId, list: records.records, unreadable: records.unreadable, reload };
}
