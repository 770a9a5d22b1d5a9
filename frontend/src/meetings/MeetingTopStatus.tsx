// The top bar's part of a meeting: while one is starting, recording or being prepared, the stop
// pill (outside meeting mode) instead of the status pill; otherwise the status pill, which in
// meeting mode shows the meeting's status (its state is the pill's class) and clears its error when
// clicked. While a meeting records with its pill hidden by the user, a button beside them shows the
// overlay's recording controls again.
import { useLocale } from "../i18n/LocaleProvider";
import { formatText } from "../i18n/locale";
import { resolveUiMessage } from "../errors/translate";
import { formatDuration } from "../format/duration";
import { meetingStatusText, type MeetingController } from "./meetingController";
import { useMeetingSnapshot } from "./meetingServices";

export interface MeetingTopStatusProps {
  /** The capture view shows meeting mode (the card's own button serves then). */
  meetingMode: boolean;
  /** The pill to show outside meeting mode. */
  otherStatus: string;
  controller: MeetingController;
  /** The user hid the overlay's pill for this recording. */
  overlayHidden: boolean;
  /** Shows the overlay again (the main window's overlay controller). */
  reshowOverlay(): unknown;
}

export function MeetingTopStatus(props: MeetingTopStatusProps) {
  const { t } = useLocale();
  const controller = props.controller;
  const { state, elapsed, message } = useMeetingSnapshot(controller);
  const busy = state === "starting" || state === "recording" || state === "processing";
  const showIcon =
    state === "recording" && props.overlayHidden ? (
      <button type="button" class="show-overlay-top" title={t.shell.showPillTitle} onClick={() => void props.reshowOverlay()}>
        {t.shell.showPill}
      </button>
    ) : null;
  if (busy) {
    if (props.meetingMode) return showIcon;
    const label =
      state === "recording" ? formatText(t.shell.stopMeeting, { time: formatDuration(elapsed) })
      : state === "starting" ? t.shell.startingMeeting
      : t.shell.preparingMeeting;
    return (
      <>
        <button type="button" class="meeting-stop-top" disabled={state !== "recording"} onClick={() => void controller.stopMeeting()}>
          {label}
        </button>
        {showIcon}
      </>
    );
  }
  const text = props.meetingMode ? meetingStatusText(state, elapsed, t) : props.otherStatus;
  const error = props.meetingMode && state === "error";
  return (
    <button
      type="button"
      class={props.meetingMode ? `status-pill ${state}` : "status-pill"}
      title={props.meetingMode ? resolveUiMessage(message, t) : undefined}
      onClick={error ? () => controller.clearError() : undefined}
    >
      <span class="status-dot" />
      {text}
    </button>
  );
}
