// Which release's notes this computer has seen: the release they describe is stored once they were
// shown, or once a new user finished the set-up (who has nothing to catch up on).
import { writeStored } from "../shared/storage";

export const RELEASE_NOTES_VERSION = "0.4.25";
export const RELEASE_NOTES_SEEN_KEY = "parlune.desktop.releaseNotesSeen.v1";

/** A storage that refuses the write is ignored: the notes may then show once more. */
export function markReleaseNotesSeen(storage?: Storage): void {
  writeStored(RELEASE_NOTES_SEEN_KEY, RELEASE_NOTES_VERSION, storage);
}
