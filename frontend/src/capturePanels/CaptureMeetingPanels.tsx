// The capture view's panels in meeting mode for the signed-in user: the meeting recordings still on
// this computer, fed from the meeting controller, above the recent meeting captures of the
// library. The shell rebuilds it when the account changes.
import "./CapturePanels.css";
import { revealMeetingAudio } from "../platform/bridge";
import type { TranscriptRow } from "../library/data/rows";
import { librarySnapshot } from "../library/data/snapshot";
import type { MeetingController } from "../meetings/meetingController";
import { useMeetingSnapshot } from "../meetings/meetingServices";
import { MeetingRecordingsPanel } from "./MeetingRecordingsPanel";
import { RecentMeetingsList } from "./RecentMeetingsList";

export interface CaptureMeetingPanelsProps {
  userId: string;
  controller: MeetingController;
  /** The library's transcripts of the user, in the library's order. */
  library: readonly TranscriptRow[];
}

// the recent meetings' refresh, as the library's: the recovered dictations are asked again too
const refreshLibrary = () => librarySnapshot.refresh();

export function CaptureMeetingPanels(props: CaptureMeetingPanelsProps) {
  const { controller } = props;
  const { entries } = useMeetingSnapshot(controller);
  return (
    <RecentMeetingsList userId={props.userId} library={props.library} hasEntries={entries.length > 0} onRefresh={refreshLibrary}>
      <MeetingRecordingsPanel
        entries={entries}
        onRetry={(entry) => controller.retryMeeting(entry)}
        onReveal={(entry) => revealMeetingAudio(entry.path)}
        onDelete={(entry) => controller.deleteMeeting(entry)}
      />
    </RecentMeetingsList>
  );
}
