// The failed dictations kept on this computer, in dictation mode: when each was, how long, its
// state, and Retry, save the audio, delete; a stored record that holds no usable recording has a
// line of its own that says so, with delete. One action per backup at a time; the running actions
// belong to the account, not to the panel, which goes at every view or mode switch while a Retry
// may still be uploading.
import "./CapturePanels.css";
import { useLocale } from "../i18n/LocaleProvider";
import { formatDuration } from "../format/duration";
import { downloadBackupAudio, resubmitBackup } from "../backups/resubmit";
import { deleteBackup, type DictationBackup, type UnreadableBackup } from "../backups/store";
import { DownloadIcon, LoaderIcon, RotateCcwIcon, TrashIcon, WarningIcon } from "../shared/icons";
import { MEDIUM_DATE_SHORT_TIME } from "./MeetingRecordingsPanel";
import { backupStateText } from "./panelTexts";
import { IconAction, PanelError, PanelHeading } from "./PanelParts";
import { accountPanelActions, usePanelAction } from "./usePanelAction";

export interface BackupActions {
  resubmit(backup: DictationBackup): Promise<unknown>;
  download(backup: DictationBackup): void;
  remove(id: IDBValidKey): Promise<void>;
}

const storeActions: BackupActions = { resubmit: resubmitBackup, download: downloadBackupAudio, remove: deleteBackup };

export interface DictationRecoveryPanelProps {
  backups: readonly DictationBackup[];
  /** The records that hold no usable recording. */
  unreadable?: readonly UnreadableBackup[];
  /** Whose records these are (else the first backup's user). */
  userId?: string;
  /** Reloads the backups and the library. */
  onChanged(): Promise<void> | void;
  actions?: BackupActions;
}

export function DictationRecoveryPanel(props: DictationRecoveryPanelProps) {
  const { t, p, date } = useLocale();
  const r = t.recovery;
  const actions = props.actions ?? storeActions;
  // every backup listed is the signed-in user's
  const action = usePanelAction(accountPanelActions(props.userId ?? props.backups[0]?.userId ?? ""));
  const unreadable = props.unreadable ?? [];
  if (props.backups.length === 0 && unreadable.length === 0) return null;

  const changed = async () => {
    await Promise.resolve(props.onChanged()).catch(() => {});
  };
  const retry = (backup: DictationBackup) =>
    action.run(
      backup.id,
      async () => {
        try {
          await actions.resubmit(backup);
        } finally {
          await changed();
        }
      },
      "retry",
    );
  const save = (backup: DictationBackup) =>
    action.run(`${backup.id}:save`, async () => {
      actions.download(backup);
    });
  const remove = (backup: DictationBackup) =>
    action.run(backup.id, async () => {
      await actions.remove(backup.id);
      await changed();
    });
  const unreadableId = (record: UnreadableBackup) => `unreadable:${String(record.key)}`;
  const removeUnreadable = (record: UnreadableBackup) =>
    action.run(unreadableId(record), async () => {
      await actions.remove(record.key);
      await changed();
    });

  return (
    <section class="recovery-panel" aria-label={r.label}>
      <div class="recovery-head">
        <span class="recovery-icon" aria-hidden="true">
          <WarningIcon size={18} />
        </span>
        <PanelHeading title={r.title} body={p(r.count, props.backups.length)} />
      </div>
      <PanelError text={action.error} />
      <ul class="panel-rows">
        {props.backups.map((backup) => {
          const busy = action.busy.has(backup.id);
          const isRetrying = action.kindOf(backup.id) === "retry";
          return (
            <li key={backup.id} class={`panel-row dictation-backup ${backup.status}`}>
              <div class="panel-row-main">
                <strong class="panel-row-time">{date(backup.createdAt, MEDIUM_DATE_SHORT_TIME)}</strong>
                <p class="panel-row-status">
                  {formatDuration(backup.durationSeconds)} · {backupStateText(backup, isRetrying, t)}
                </p>
              </div>
              <div class="panel-row-actions">
                {backup.status !== "queued" ? (
                  <button type="button" class="secondary-button" disabled={busy} onClick={() => void retry(backup)}>
                    {isRetrying ? <LoaderIcon class="spin" size={14} /> : <RotateCcwIcon size={14} />}
                    {isRetrying ? r.retrying : t.common.retry}
                  </button>
                ) : null}
                <IconAction title={r.saveAudio} label={r.saveAudioLabel} onClick={() => void save(backup)}>
                  <DownloadIcon />
                </IconAction>
                <IconAction title={r.deleteAudio} label={r.deleteAudioLabel} disabled={busy} onClick={() => void remove(backup)}>
                  <TrashIcon />
                </IconAction>
              </div>
            </li>
          );
        })}
        {unreadable.map((record) => (
          <li key={unreadableId(record)} class="panel-row dictation-backup unreadable">
            <div class="panel-row-main">
              <strong class="panel-row-time">{date(record.createdAt, MEDIUM_DATE_SHORT_TIME)}</strong>
              <p class="panel-row-status">{r.unreadable}</p>
            </div>
            <div class="panel-row-actions">
              <IconAction title={r.deleteAudio} label={r.deleteAudioLabel} disabled={action.busy.has(unreadableId(record))} onClick={() => void removeUnreadable(record)}>
                <TrashIcon />
              </IconAction>
            </div>
          </li>
        ))}
      </ul>
    </section>
  );
}
