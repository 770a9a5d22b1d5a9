// What the library view asks of the shell: a refresh of the library snapshot and the local history,
// and the removal or correction of one quick dictation kept on this computer.
import { useCallback } from "preact/hooks";
import { librarySnapshot } from "../library/data/snapshot";
import { deleteQuickDictation, editQuickDictation } from "../history/quickDictations";
import { deleteDictationAudio } from "../localAudio/retention";

export function useLibraryActions(reloadLocalHistory: () => Promise<void>) {
  const refreshLibrary = useCallback(async () => {
    await Promise.all([librarySnapshot.refresh(), reloadLocalHistory()]);
  }, [reloadLocalHistory]);
  const deleteLocal = useCallback(
    async (id: string) => {
      await deleteQuickDictation(id);
      await deleteDictationAudio(id);
      await reloadLocalHistory();
    },
    [reloadLocalHistory],
  );
  const editLocal = useCallback(
    async (id: string, text: string) => {
      await editQuickDictation(id, text);
      await reloadLocalHistory();
    },
    [reloadLocalHistory],
  );
  return { refreshLibrary, deleteLocal, editLocal };
}

export type LibraryActions = ReturnType<typeof useLibraryActions>;
