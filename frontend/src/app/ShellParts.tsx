// Parts of the application screen the shell lays out: the overlay's audio pickers, the companion
// notice, and the library and import hosts that stay mounted while other views show.
import { memo } from "preact/compat";
import { useMemo, useRef } from "preact/hooks";
import type { AudioDevicesState } from "../audio/useAudioDevices";
import { CompanionAudioProvider } from "../companion/CompanionAudioProvider";
import { respondToCompanionNotice, type CompanionNotice } from "../shared/companionNotices";
import { CompanionNoticeCard } from "../shared/CompanionNoticeCard";
import { ImportCard } from "../audioImport/ImportCard";
import type { LibraryViewProps } from "../library/view/LibraryView";
import { LibraryView } from "./onDemand";
import type { SnapshotState } from "../library/data/snapshot";
import { ErrorBoundary } from "../shared/ErrorBoundary";
import { ViewHostContext } from "../shared/viewHost";
import type { LocalHistory } from "./useLocalHistory";
import type { LibraryActions } from "./useLibraryActions";

export function ShellCompanionAudio(props: { ready: boolean; audio: AudioDevicesState; busy: boolean; startMeeting(): void }) {
  const { audio } = props;
  return (
    <CompanionAudioProvider
      ready={props.ready}
      loading={audio.loading}
      devices={audio.devices}
      dictationMicrophones={audio.dictationMicrophones}
      selection={audio.selection}
      busy={props.busy}
      refresh={audio.refresh}
      select={audio.select}
      startMeeting={props.startMeeting}
    />
  );
}

export function ShellNotice(props: { notice: CompanionNotice }) {
  const { notice } = props;
  return (
    <div class="main-companion-notice">
      <ErrorBoundary name="the notice" resetKey={notice.id}>
        <CompanionNoticeCard notice={notice} onResponse={(response) => respondToCompanionNotice(notice.id, response)} />
      </ErrorBoundary>
    </div>
  );
}

export interface ShellLibraryProps {
  shown: boolean;
  userId: string | null;
  library: SnapshotState;
  list: LocalHistory["list"];
  warning: LocalHistory["warning"];
  quickRequest: LibraryViewProps["quickRequest"];
  actions: LibraryActions;
}

/** Whether two sets of inputs show the same library (the actions' members are what counts). */
function sameLibraryInputs(a: ShellLibraryProps, b: ShellLibraryProps): boolean {
  return (
    a.shown === b.shown &&
    a.userId === b.userId &&
    a.library === b.library &&
    a.list === b.list &&
    a.warning === b.warning &&
    a.quickRequest === b.quickRequest &&
    a.actions.refreshLibrary === b.actions.refreshLibrary &&
    a.actions.deleteLocal === b.actions.deleteLocal &&
    a.actions.editLocal === b.actions.editLocal
  );
}

// The library is mounted the first time it shows and stays mounted while other views show from
// then on, so a dialog's unsaved text survives a switch the user did not ask for; it is rebuilt
// when the signed-in user changes. It renders only when its own inputs change, and while hidden its
// dialogs take no keys and its player is paused.
export const ShellLibrary = memo(function ShellLibrary(props: ShellLibraryProps) {
  const { userId, library, actions } = props;
  const host = useMemo(() => ({ shown: props.shown, kept: true }), [props.shown]);
  const shownOnce = useRef(false);
  if (props.shown) shownOnce.current = true;
  return (
    <div class="library-host" hidden={!props.shown}>
      {userId && shownOnce.current ? (
        <ViewHostContext.Provider value={host}>
          <ErrorBoundary name="the library" resetKey={userId}>
            <LibraryView
              key={userId}
              userId={userId}
              snapshot={library.snapshot}
              localList={props.list}
              loading={library.loading}
              error={library.error}
              warning={props.warning}
              quickRequest={props.quickRequest}
              onRefresh={actions.refreshLibrary}
              onDeleteLocal={actions.deleteLocal}
              onEditLocal={actions.editLocal}
            />
          </ErrorBoundary>
        </ViewHostContext.Provider>
      ) : null}
    </div>
  );
}, sameLibraryInputs);

export function ShellImport(props: { shown: boolean; active: boolean; userId: string | null; onCompleted(): void }) {
  return (
    // The import card stays mounted while the user moves between modes and views, so an import
    // goes on in the background; it is rebuilt when the signed-in user changes.
    <div class="import-card-host" hidden={!props.shown}>
      {props.active ? (
        <ErrorBoundary name="the import" resetKey={props.userId}>
          <ImportCard key={props.userId} onCompleted={props.onCompleted} />
        </ErrorBoundary>
      ) : null}
    </div>
  );
}
