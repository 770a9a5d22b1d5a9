// The main window's backup poll and its notice: installed by the shell on the signed-in user's
// backup list; a round in which a record completed or failed reads the recovered dictations, the
// backups, the library and the local history again.
import { useEffect, useRef, useState } from "preact/hooks";
import { currentBundle, currentTexts } from "../i18n/locale";
import { saveQuickDictation } from "../history/quickDictations";
import { keepDictationAudio } from "../localAudio/retention";
import { invalidateRecoveredDictations } from "../library/data/queries";
import { copyText } from "../platform/bridge";
import { showCompanionNotice, type CompanionNoticeContent } from "../shared/companionNotices";
import { BackupPoller, newestRecovered, type BackupPollDependencies, type RecoveredText } from "./poll";
import { checkBackupJob } from "./resubmit";
import { deleteBackup, readBackup } from "./store";
import type { BackupList } from "./useBackups";

export interface RecoveredNoticeActions {
  openQuickDictations(): void;
  copy(text: string): Promise<unknown>;
}

/** The notice content in the current language: one title for one text, the plural for more. */
export function recoveredNoticeContent(count: number): CompanionNoticeContent {
  const t = currentTexts;
  return {
    kind: "dictation",
    title: currentBundle.p(t.dictation.recoveredTitle, count),
    detail: t.dictation.recoveredDetail,
    action: t.dictation.recoveredAction,
    secondary: count > 1 ? t.dictation.copyNewest : t.common.copyText,
  };
}

/** One notice for the texts of a round; its secondary action copies the newest, or opens the library when copying fails. */
export function showRecoveredNotice(texts: readonly RecoveredText[], actions: RecoveredNoticeActions): void {
  const newest = newestRecovered(texts);
  if (!newest) return;
  const content = () => recoveredNoticeContent(texts.length);
  showCompanionNotice(
    content(),
    (response) => {
      if (response === "primary") actions.openQuickDictations();
      else void actions.copy(newest.text).catch(() => actions.openQuickDictations());
    },
    content,
  );
}

export interface BackupPollInput {
  /** The signed-in user; a round's answers reach only the account that started it. */
  userId: string | null;
  backups: BackupList;
  reloadSnapshot(): void;
  reloadLocalHistory(): Promise<void> | void;
  openQuickDictations(): void;
}

export function useBackupPoll(input: BackupPollInput, overrides: Partial<BackupPollDependencies> = {}): void {
  const latest = useRef(input);
  latest.current = input;
  const [poller] = useState(
    () =>
      new BackupPoller({
        check: checkBackupJob,
        saveHistory: (entry) => saveQuickDictation(entry),
        // the stored blob: one read before the record's last write may no longer be readable
        keepAudio: async (entry) => {
          const stored = await readBackup(entry.id).catch(() => undefined);
          return keepDictationAudio({ ...entry, audio: stored?.audio instanceof Blob ? stored.audio : entry.audio });
        },
        deleteBackup: (id) => deleteBackup(id),
        refresh: () => {
          invalidateRecoveredDictations();
          void latest.current.backups.reload();
          latest.current.reloadSnapshot();
          void latest.current.reloadLocalHistory();
        },
        notify: (texts) =>
          showRecoveredNotice(texts, {
            openQuickDictations: () => latest.current.openQuickDictations(),
            copy: (text) => copyText(text),
          }),
        setInterval: (handler, ms) => setInterval(handler, ms),
        clearInterval: (handle) => clearInterval(handle as ReturnType<typeof setInterval>),
        ...overrides,
      }),
  );
  // told while rendering, so that a round ending right after a sign-out or a switch already sees it
  poller.setAccount(input.userId);
  useEffect(() => () => poller.dispose(), [poller]);
  useEffect(() => poller.setList(input.backups.list), [poller, input.backups.list]);
}
