// The settings' update section: the installed version, whether a newer one is ready (or why that is
// not known), the check and install buttons, the release's notes as plain text, the download's
// progress and the last error.
import "./updates.css";
import { useState } from "preact/hooks";
import { useLocale } from "../i18n/LocaleProvider";
import { resolveUiMessage } from "../errors/translate";
import { DownloadIcon, RefreshIcon } from "../shared/icons";
import { SettingsGroup, SettingsRow } from "../settings/SettingsBlocks";
import { progressBar } from "./progress";
import { useUpdateSnapshot } from "./useUpdates";
import type { UpdateState } from "./updateState";

export interface UpdatePanelProps {
  /** The installed version as the shell holds it. */
  appVersion: string;
  /** The shell's update state: offered update, check error, install and its progress. */
  updates: UpdateState;
  /** A dictation or meeting is starting, running or processing: no install then. */
  recordingBusy: boolean;
}

export function UpdatePanel(props: UpdatePanelProps) {
  const { t, f } = useLocale();
  const { updates, recordingBusy } = props;
  const snapshot = useUpdateSnapshot(updates);
  const [checking, setChecking] = useState(false);
  const { handle, installing } = snapshot;
  const checkError = resolveUiMessage(snapshot.checkError, t);
  const error = resolveUiMessage(snapshot.installError, t) || checkError;

  const check = async () => {
    setChecking(true);
    updates.clearInstallError();
    try {
      await updates.checkForUpdate();
    } finally {
      setChecking(false);
    }
  };

  const status = handle ? f(t.updates.ready, { version: handle.version }) : checkError ? t.updates.unavailable : t.updates.upToDate;
  const badge = handle ? (
    <span class="update-version available">v{handle.version}</span>
  ) : (
    <span class="update-version">v{props.appVersion}</span>
  );
  const bar = installing ? progressBar(snapshot.progress) : null;
  const body = typeof handle?.body === "string" ? handle.body : "";

  return (
    <SettingsGroup class="update-panel" footer={f(t.updates.installed, { version: props.appVersion })}>
      <SettingsRow
        class="update-status"
        label={
          <>
            <span class="update-status-label">{status}</span> {badge}
          </>
        }
        description={recordingBusy ? t.updates.finishRecording : undefined}
        control={
          <>
            <button type="button" class="secondary" disabled={checking || installing} onClick={() => void check()}>
              <RefreshIcon size={14} class={checking ? "spin" : undefined} />
              {checking ? t.updates.checking : t.updates.check}
            </button>
            {handle ? (
              <button
                type="button"
                class="primary"
                disabled={installing || recordingBusy}
                onClick={() => void updates.installUpdate(recordingBusy)}
              >
                <DownloadIcon size={14} />
                {installing ? t.updates.installing : t.updates.install}
              </button>
            ) : null}
          </>
        }
      />
      {body.trim() !== "" ? (
        // the notes come from the manifest: shown as text, never as markup
        <SettingsRow class="update-whats-new" label={t.updates.whatsNew} description={<span class="update-notes">{body}</span>} />
      ) : null}
      {bar ? (
        <div class="settings-row update-progress">
          <div class="update-progress-track" aria-hidden="true">
            <div class="update-progress-bar" style={{ width: `${bar.width}%` }} />
          </div>
          <p class="update-progress-text" aria-live="polite">
            {bar.text(t)}
          </p>
        </div>
      ) : null}
      {error ? (
        <div class="settings-row update-error">
          <p role="alert" class="settings-alert">
            {error}
          </p>
        </div>
      ) : null}
    </SettingsGroup>
  );
}
