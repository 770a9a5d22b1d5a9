// The quick-dictation sharing block: turns the copy of the local history to the user's cloud
// history on and off, removes the cloud copies, syncs on request and shows the last run's status.
// It belongs to one user: the page re-creates it for another, and events of other users change
// nothing here.
import { useEffect, useState } from "preact/hooks";
import { useLocale } from "../i18n/LocaleProvider";
import { resolveUiMessage, type UiMessage } from "../errors/translate";
import {
  QUICK_SYNC_CHANGED,
  QUICK_SYNC_STATUS,
  getHistorySyncStatus,
  isHistorySyncOn,
  removeCloudHistory,
  setHistorySyncOn,
  syncHistoryNow,
  type HistorySyncStatus,
} from "../history/sync";

export type { HistorySyncStatus };

/** The five history-sync operations the block uses (a test hands in its own). */
export interface HistorySyncOperations {
  isHistorySyncOn(userId: string): boolean;
  /** Fails with the user's sentence when the choice could not be stored. */
  setHistorySyncOn(userId: string, on: boolean): Promise<void> | void;
  syncHistoryNow(userId: string): Promise<unknown>;
  removeCloudHistory(userId: string): Promise<void>;
  getHistorySyncStatus(userId: string): HistorySyncStatus | undefined;
}

export const HISTORY_SYNC: HistorySyncOperations = { isHistorySyncOn, setHistorySyncOn, syncHistoryNow, removeCloudHistory, getHistorySyncStatus };

function failureMessage(error: unknown): UiMessage {
  if (error instanceof Error && error.message) return error.message;
  if (typeof error === "string" && error) return error;
  return (t) => t.quickSync.changeFailed;
}

function forUser(event: Event, userId: string): unknown {
  const detail = (event as CustomEvent<unknown>).detail;
  if (typeof detail !== "object" || detail === null || (detail as { userId?: unknown }).userId !== userId) return undefined;
  return detail;
}

export function HistorySyncSettings(props: { userId: string; operations?: HistorySyncOperations }) {
  const { t, p } = useLocale();
  const { userId } = props;
  const ops = props.operations ?? HISTORY_SYNC;
  const [on, setOn] = useState(() => ops.isHistorySyncOn(userId));
  const [status, setStatus] = useState(() => ops.getHistorySyncStatus(userId));
  const [busy, setBusy] = useState(false);
  const [error, setError] = useState<UiMessage>(null);

  useEffect(() => {
    const onStatus = (event: Event) => {
      const detail = forUser(event, userId);
      if (detail) setStatus(detail as HistorySyncStatus);
    };
    const onChanged = (event: Event) => {
      if (forUser(event, userId)) setOn(ops.isHistorySyncOn(userId));
    };
    window.addEventListener(QUICK_SYNC_STATUS, onStatus);
    window.addEventListener(QUICK_SYNC_CHANGED, onChanged);
    return () => {
      window.removeEventListener(QUICK_SYNC_STATUS, onStatus);
      window.removeEventListener(QUICK_SYNC_CHANGED, onChanged);
    };
  }, [userId, ops]);

  const startSync = () => void Promise.resolve().then(() => ops.syncHistoryNow(userId)).catch(() => {});

  const turnOn = async () => {
    if (busy) return;
    setError(null);
    setBusy(true);
    try {
      await ops.setHistorySyncOn(userId, true);
      setOn(true);
      startSync();
    } catch (failure) {
      const message = failureMessage(failure);
      setError(() => message);
      setOn(ops.isHistorySyncOn(userId));
    } finally {
      setBusy(false);
    }
  };

  const removeCopies = async () => {
    if (busy) return;
    setError(null);
    setOn(false);
    setBusy(true);
    try {
      await ops.removeCloudHistory(userId);
    } catch (failure) {
      setOn(ops.isHistorySyncOn(userId));
      const message = failureMessage(failure);
      setError(() => message);
    } finally {
      setBusy(false);
    }
  };

  const shownError = resolveUiMessage(error, t) || (on && status?.state === "error" ? resolveUiMessage(status.error, t) : "");
  const statusLine = !on || !status ? "" : status.state === "syncing" ? t.quickSync.syncing : status.state === "done" ? p(t.quickSync.synced, status.count ?? 0) : "";

  return (
    <section class="quick-sync-settings" aria-label={t.quickSync.label}>
      <h3>{t.quickSync.title}</h3>
      <p>{t.quickSync.body}</p>
      <div class="quick-sync-actions">
        <button type="button" class={on ? "secondary danger" : "primary"} disabled={busy} onClick={() => void (on ? removeCopies() : turnOn())}>
          {busy ? t.quickSync.updating : on ? t.quickSync.turnOff : t.quickSync.enable}
        </button>
        {on ? (
          <button
            type="button"
            class="secondary"
            disabled={busy || status?.state === "syncing"}
            onClick={() => {
              setError(null);
              startSync();
            }}
          >
            {t.quickSync.syncNow}
          </button>
        ) : (
          <button type="button" class="text" disabled={busy} onClick={() => void removeCopies()}>
            {t.quickSync.removeCopies}
          </button>
        )}
      </div>
      <p class="quick-sync-footnote">{t.quickSync.footnote}</p>
      {statusLine ? <p role="status">{statusLine}</p> : null}
      {shownError ? (
        <p role="alert" class="settings-alert">
          {shownError}
        </p>
      ) : null}
    </section>
  );
}
