// The capture view's panels in meeting mode for the signed-in user: the meeting recordings still on
// this computer, fed from the meeting controller. The shell rebuilds it when the account changes.
import "./CapturePanels.css";
import { revealMeetingAudio } from "../platform/bridge";
import type { MeetingController } from "../meetings/meetingController";
import { useMeetingSnapshot } from "../meetings/meetingServices";
import { MeetingRecordingsPanel } from "./MeetingRecordingsPanel";

export interface CaptureMeetingPanelsProps {
  controller: MeetingController;
}

export function CaptureMeetingPanels(props: CaptureMeetingPanelsProps) {
  const { controller } = props;
  const { entries } = useMeetingSnapshot(controller);
  return (
    <MeetingRecordingsPanel
      entries={entries}
      onRetry={(entry) => controller.retryMeeting(entry)}
      onReveal={(entry) => revealMeetingAudio(entry.path)}
      onDelete={(entry) => controller.deleteMeeting(entry)}
    />
  );
}
