// The main window's library snapshot in the shell: dropped at each change of user, loaded at each
// change of `session` (the shell passes its access token: sign-in and every token refresh), and, while a first-page row is still
// being worked on, its first page refreshed every 30 s while the window is visible and at once when
// it becomes visible again.
import { useEffect, useState } from "preact/hooks";
import { librarySnapshot, watchWorkingRows, type LibrarySnapshotKeeper, type SnapshotState } from "./snapshot";

export function useLibrarySnapshot(
  userId: string | null,
  session: unknown,
  keeper: LibrarySnapshotKeeper = librarySnapshot,
): SnapshotState {
  const [state, setState] = useState<SnapshotState>(() => keeper.current);
  useEffect(() => keeper.subscribe(setState), [keeper]);
  useEffect(() => keeper.setUser(userId), [keeper, userId]);
  useEffect(() => {
    if (session) void keeper.reload();
  }, [keeper, session]);
  const working = userId !== null && state.snapshot !== null && keeper.hasWorkingRow;
  useEffect(() => (working ? watchWorkingRows(keeper) : undefined), [keeper, working, userId]);
  return state;
}
