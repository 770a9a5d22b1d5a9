// The meeting recordings still on this computer, in meeting mode: what each is doing, its
// recording details, and continue or try again, show the file, delete.
import { useState } from "preact/hooks";
import { useLocale } from "../i18n/LocaleProvider";
import type { MeetingRecoveryEntry } from "../meetings/recoveryEntries";
import { ExternalLinkIcon, LoaderIcon, RotateCcwIcon, TrashIcon } from "../shared/icons";
import { meetingEntryWorking, meetingStatusLine, recordingDetails } from "./panelTexts";
import { IconAction, PanelError, PanelHeading } from "./PanelParts";
import { usePanelAction } from "./usePanelAction";

export interface MeetingRecordingsPanelProps {
  entries: readonly MeetingRecoveryEntry[];
  onRetry(entry: MeetingRecoveryEntry): Promise<void>;
  onReveal(entry: MeetingRecoveryEntry): Promise<void>;
  onDelete(entry: MeetingRecoveryEntry): Promise<void>;
}

export const MEDIUM_DATE_SHORT_TIME: Intl.DateTimeFormatOptions = { dateStyle: "medium", timeStyle: "short" };

export function MeetingRecordingsPanel(props: MeetingRecordingsPanelProps) {
  const { t, date } = useLocale();
  const m = t.meetingRecovery;
  const action = usePanelAction();
  // the entry being continued keeps its button, saying "Working…", while its upload runs
  const [retrying, setRetrying] = useState<string | null>(null);
  const retry = async (entry: MeetingRecoveryEntry) => {
    setRetrying(entry.id);
    try {
      await props.onRetry(entry);
    } finally {
      setRetrying((id) => (id === entry.id ? null : id));
    }
  };
  if (props.entries.length === 0) return null;
  const anyBusy = action.busy.size > 0;
  return (
    <section class="meeting-recovery-panel" aria-label={m.label}>
      <PanelHeading title={m.title} body={m.body} />
      <PanelError text={action.error} />
      <ul class="panel-rows">
        {props.entries.map((entry) => {
          const mine = action.busy.has(entry.id);
          const working = meetingEntryWorking(entry);
          const retryLabel = entry.status === "ready" ? m.continue : entry.status === "failed" ? m.tryAgain : retrying === entry.id ? m.working : null;
          return (
            <li key={entry.id} class={`panel-row meeting-entry ${entry.status}`}>
              <div class="panel-row-main">
                <strong class="panel-row-time">{date(entry.createdAt, MEDIUM_DATE_SHORT_TIME)}</strong>
                <p class="panel-row-status" role="status">
                  {working ? <LoaderIcon class="spin" size={13} /> : null}
                  {meetingStatusLine(entry, t)}
                </p>
                {entry.warnings.length > 0 ? (
                  <details class="recording-details">
                    <summary>{m.details}</summary>
                    <p>{recordingDetails(entry.warnings, t)}</p>
                  </details>
                ) : null}
              </div>
              <div class="panel-row-actions">
                {retryLabel ? (
                  <button
                    type="button"
                    class="secondary-button"
                    disabled={anyBusy}
                    onClick={() => void action.run(entry.id, () => retry(entry))}
                  >
                    {mine ? <LoaderIcon class="spin" size={14} /> : <RotateCcwIcon size={14} />}
                    {mine ? m.working : retryLabel}
                  </button>
                ) : null}
                <IconAction title={m.reveal} label={m.revealLabel} disabled={mine} onClick={() => void action.run(entry.id, () => props.onReveal(entry))}>
                  <ExternalLinkIcon />
                </IconAction>
                <IconAction title={m.delete} label={m.deleteLabel} disabled={anyBusy || working} onClick={() => void action.run(entry.id, () => props.onDelete(entry))}>
                  <TrashIcon />
                </IconAction>
              </div>
            </li>
          );
        })}
      </ul>
    </section>
  );
}
