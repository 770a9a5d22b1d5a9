// The main window's top bar: the view's eyebrow and title, and the status cluster (the update pill,
// the meeting's stop pill or the status pill, the show-microphone-icon button while a meeting
// records with its pill hidden, and the sign-out button).
import { useLocale } from "../i18n/LocaleProvider";
import type { UiTextTable } from "../i18n/locale";
import { resolveUiMessage, type UiMessage } from "../errors/translate";
import type { DictationState } from "../dictation/controller";
import type { MeetingController } from "../meetings/meetingController";
import { MeetingTopStatus } from "../meetings/MeetingTopStatus";
import { DownloadIcon, SignOutIcon } from "../shared/icons";
import type { View } from "./useNavigation";

export interface TopBarProps {
  view: View;
  /** The capture view shows meeting mode. */
  meetingMode: boolean;
  /** A meeting is starting, recording or being prepared. */
  meetingBusy: boolean;
  meetings: MeetingController;
  dictationState: DictationState;
  dictationMessage: UiMessage;
  /** The version of an available update, or null. */
  availableUpdate: string | null;
  /** A dictation or a meeting runs: signing out waits. */
  busy: boolean;
  onReviewUpdate(): void;
  onClearDictationError(): void;
  onSignOut(): void;
  /** The user hid the overlay's pill for the running recording. */
  overlayHidden: boolean;
  /** While a meeting records: shows the overlay's recording controls again. */
  onReshowOverlay(): void;
}

export function viewHeading(t: UiTextTable, view: View): { eyebrow: string; title: string } {
  return {
    capture: { eyebrow: t.shell.eyebrowCapture, title: t.shell.titleCapture },
    library: { eyebrow: t.shell.eyebrowLibrary, title: t.shell.titleLibrary },
    feedback: { eyebrow: t.shell.eyebrowFeedback, title: t.shell.titleFeedback },
    settings: { eyebrow: t.shell.eyebrowSettings, title: t.shell.titleSettings },
  }[view];
}

function dictationStatusLabel(t: UiTextTable, state: DictationState): string {
  return {
    idle: t.status.ready,
    done: t.status.ready,
    starting: t.status.starting,
    listening: t.status.listening,
    processing: t.status.transcribing,
    error: t.status.lastAttemptFailed,
  }[state];
}

function StatusCluster(props: TopBarProps) {
  const { t, f } = useLocale();
  const statusLabel = dictationStatusLabel(t, props.dictationState);
  const statusTitle =
    props.dictationState === "error" ? f(t.shell.clickToClear, { message: resolveUiMessage(props.dictationMessage, t) }) : statusLabel;
  const signOutLabel = props.busy ? t.shell.finishBeforeSignOut : t.shell.signOut;
  return (
    <div class="status-cluster">
      {props.availableUpdate ? (
        <button type="button" class="update-ready-pill" onClick={props.onReviewUpdate}>
          <DownloadIcon size={14} />
          {f(t.shell.reviewUpdate, { version: props.availableUpdate })}
        </button>
      ) : null}
      {props.meetingBusy || props.meetingMode ? (
        <MeetingTopStatus
          meetingMode={props.meetingMode}
          otherStatus={statusLabel}
          controller={props.meetings}
          overlayHidden={props.overlayHidden}
          reshowOverlay={props.onReshowOverlay}
        />
      ) : (
        <button
          type="button"
          class={`status-pill ${props.dictationState}`}
          title={statusTitle}
          onClick={() => {
            if (props.dictationState === "error") props.onClearDictationError();
          }}
        >
          <span class="status-dot" />
          {statusLabel}
        </button>
      )}
      <button type="button" class="icon-button" disabled={props.busy} aria-label={signOutLabel} title={signOutLabel} onClick={props.onSignOut}>
        <SignOutIcon size={17} />
      </button>
    </div>
  );
}

export function TopBar(props: TopBarProps) {
  const { t } = useLocale();
  const heading = viewHeading(t, props.view);
  return (
    <header class="topbar">
      <div>
        <div class="eyebrow">{heading.eyebrow}</div>
        <h1>{heading.title}</h1>
      </div>
      <StatusCluster {...props} />
    </header>
  );
}
