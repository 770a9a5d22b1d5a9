// Parts of the application screen the shell lays out: the overlay's audio pickers, the companion
// notice, and the library and import hosts that stay mounted while other views show.
import type { AudioDevicesState } from "../audio/useAudioDevices";
import { CompanionAudioProvider } from "../companion/CompanionAudioProvider";
import { respondToCompanionNotice, type CompanionNotice } from "../shared/companionNotices";
import { CompanionNoticeCard } from "../shared/CompanionNoticeCard";
import { ImportCard } from "../audioImport/ImportCard";
import { LibraryView, type LibraryViewProps } from "../library/view/LibraryView";
import type { useLibrarySnapshot } from "../library/data/useLibrarySnapshot";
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
      <CompanionNoticeCard notice={notice} onResponse={(response) => respondToCompanionNotice(notice.id, response)} />
    </div>
  );
}

export function ShellLibrary(props: {
  shown: boolean;
  userId: string | null;
  library: ReturnType<typeof useLibrarySnapshot>;
  history: LocalHistory;
  quickRequest: LibraryViewProps["quickRequest"];
  actions: LibraryActions;
}) {
  const { userId, library, history, actions } = props;
  return (
    // The library stays mounted while other views show, so a dialog's unsaved text survives a
    // switch the user did not ask for; it is rebuilt when the signed-in user changes.
    <div class="library-host" hidden={!props.shown}>
      {userId ? (
        <LibraryView
          key={userId}
          userId={userId}
          snapshot={library.snapshot}
          localList={history.list}
          loading={library.loading}
          error={library.error}
          warning={history.warning}
          quickRequest={props.quickRequest}
          onRefresh={actions.refreshLibrary}
          onDeleteLocal={actions.deleteLocal}
          onEditLocal={actions.editLocal}
        />
      ) : null}
    </div>
  );
}

export function ShellImport(props: { shown: boolean; active: boolean; userId: string | null; onCompleted(): void }) {
  return (
    // The import card stays mounted while the user moves between modes and views, so an import
    // goes on in the background; it is rebuilt when the signed-in user changes.
    <div class="import-card-host" hidden={!props.shown}>
      {props.active ? <ImportCard key={props.userId} onCompleted={props.onCompleted} /> : null}
    </div>
  );
}
