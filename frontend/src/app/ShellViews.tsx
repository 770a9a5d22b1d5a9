// The view area of the application screen: the view the navigation chose, with its inputs. Each
// view is one component here; the ones not built yet show their title.
import type { ComponentChildren } from "preact";
import { useLocale } from "../i18n/LocaleProvider";
import { CaptureView, type CaptureMode } from "../capture/CaptureView";
import { FeedbackBoard } from "./onDemand";
import type { ShellDictation } from "./useShellDictation";
import { viewHeading } from "./TopBar";
import type { View } from "./useNavigation";
import type { BackupList } from "../backups/useBackups";
import { DictationRecoveryPanel } from "../capturePanels/DictationRecoveryPanel";
import { librarySnapshot } from "../library/data/snapshot";
import { ErrorBoundary } from "../shared/ErrorBoundary";

// after a backup's action: its list and the library (a re-submitted backup's text lands there)
const reloadAfterBackup = (backups: BackupList) => Promise.all([backups.reload(), librarySnapshot.reload()]).then(() => {});

export interface ShellViewsProps {
  view: View;
  captureMode: CaptureMode;
  onCaptureModeChange(mode: CaptureMode): void;
  dictation: ShellDictation;
  /** The signed-in user's dictation backups, for the dictation recovery panel. */
  backups: BackupList;
  /** The capture view's meeting card. */
  meetingCard: ComponentChildren;
  /** The capture view's panels in meeting mode. */
  meetingPanels?: ComponentChildren;
  /** The installed version as the shell holds it. */
  appVersion: string;
  settingsPage: ComponentChildren;
}

function Capture(props: ShellViewsProps) {
  const { view, shortcuts, controller, orb } = props.dictation;
  return (
    <CaptureView
      mode={props.captureMode}
      onModeChange={props.onCaptureModeChange}
      dictationState={view.state}
      handsFree={view.handsFreeActive}
      statusMessage={view.message}
      pushToTalkAccelerator={shortcuts.pushToTalk.accelerator}
      pasteLastAccelerator={shortcuts.pasteLast.accelerator}
      pushToTalkError={shortcuts.pushToTalk.error}
      lastText={view.lastText}
      lastTextSaved={view.lastTextSaved}
      sessionDictations={view.sessionDictations}
      orb={orb}
      meetingCard={props.meetingCard}
      meetingPanels={props.meetingPanels}
      dictationRecovery={
        props.backups.userId && (props.backups.list.length > 0 || props.backups.unreadable.length > 0) ? (
          <ErrorBoundary name="the dictation recovery" resetKey={props.backups.userId}>
            <DictationRecoveryPanel
              key={props.backups.userId}
              userId={props.backups.userId}
              backups={props.backups.list}
              unreadable={props.backups.unreadable}
              onChanged={() => reloadAfterBackup(props.backups)}
            />
          </ErrorBoundary>
        ) : null
      }
      onReset={() => controller.resetDictation()}
    />
  );
}

function NotBuiltYet(props: { view: View }) {
  const { t } = useLocale();
  return (
    <section class="surface-panel">
      <div class="empty-state">{viewHeading(t, props.view).title}</div>
    </section>
  );
}

/** The chosen view; a view that fails to render shows a notice and the rest of the window goes on. */
export function ShellViews(props: ShellViewsProps) {
  return (
    <ErrorBoundary name={`the ${props.view} view`} resetKey={props.view}>
      <ChosenView {...props} />
    </ErrorBoundary>
  );
}

function ChosenView(props: ShellViewsProps) {
  switch (props.view) {
    case "capture":
      return <Capture {...props} />;
    case "library":
      // the library has a host of its own in the shell, mounted while other views show
      return null;
    case "feedback":
      return <FeedbackBoard appVersion={props.appVersion} />;
    case "settings":
      return <>{props.settingsPage}</>;
    default:
      return <NotBuiltYet view={props.view} />;
  }
}
