// The top bar's part of a meeting: while one is starting, recording or being prepared, the stop
// pill (outside meeting mode) instead of the status pill; otherwise the status pill, which in
// meeting mode shows the meeting's status and clears its error when clicked.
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
}

export function MeetingTopStatus(props: MeetingTopStatusProps) {
  const { t } = useLocale();
  const controller = props.controller;
  const { state, elapsed, message } = useMeetingSnapshot(controller);
  const busy = state === "starting" || state === "recording" || state === "processing";
  if (busy) {
    if (props.meetingMode) return null;
    const label =
      state === "recording" ? formatText(t.shell.stopMeeting, { time: formatDuration(elapsed) })
      : state === "starting" ? t.shell.startingMeeting
      : t.shell.preparingMeeting;
    return (
      <button type="button" class="meeting-stop-top" disabled={state !== "recording"} onClick={() => void controller.stopMeeting()}>
        {label}
      </button>
    );
  }
  const text = props.meetingMode ? meetingStatusText(state, elapsed, t) : props.otherStatus;
  const error = props.meetingMode && state === "error";
  return (
    <button
      type="button"
      class={error ? "status-pill error" : "status-pill"}
      title={props.meetingMode ? resolveUiMessage(message, t) : undefined}
      onClick={error ? () => controller.clearError() : undefined}
    >
      <span class="status-dot" />
      {text}
    </button>
  );
}
