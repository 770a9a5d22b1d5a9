// Which release's notes this computer has seen: the release they describe is stored once they were
// shown, or once a new user finished the set-up (who has nothing to catch up on).
import { pageStorage, writeStored } from "../shared/storage";
import { isVersionAtLeast, releaseVersion } from "./versions";

export const RELEASE_NOTES_VERSION = "0.4.25";
export const RELEASE_NOTES_SEEN_KEY = "parlune.desktop.releaseNotesSeen.v1";

/** A storage that refuses the write is ignored: the notes may then show once more. */
export function markReleaseNotesSeen(storage?: Storage): void {
  writeStored(RELEASE_NOTES_SEEN_KEY, RELEASE_NOTES_VERSION, storage);
}

/**
 * Whether the installed `version` should show the notes now: it carries them (0.4.25 or later,
 * pre-release and build parts aside), the onboarding is done and they were not seen yet. A storage
 * that cannot be read shows nothing.
 */
export function shouldShowReleaseNotes(version: string, onboardingDone: boolean, storage: Storage | undefined = pageStorage()): boolean {
  if (!isVersionAtLeast(releaseVersion(version), RELEASE_NOTES_VERSION) || !onboardingDone) return false;
  if (!storage) return false;
  try {
    return storage.getItem(RELEASE_NOTES_SEEN_KEY) !== RELEASE_NOTES_VERSION;
  } catch {
    return false;
  }
}
