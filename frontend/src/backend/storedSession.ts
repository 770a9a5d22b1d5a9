// Where the backend client keeps the signed-in session in the page's local storage, and the user
// that session names, read without the client: the main window's start-up acts on the stored
// sign-in before the client is loaded. The client itself still decides whether the session holds.
import { buildSettings, type BuildSettings } from "../config/settings";
import { pageStorage, readStored } from "../shared/storage";

/** The client's storage key: "sb-" + the first label of the backend's host + "-auth-token". */
export function sessionStorageKey(settings: BuildSettings = buildSettings()): string {
  let host = "";
  try {
    host = new URL(settings.backendUrl).hostname;
  } catch {
    // an address that is no URL gives a key no session is stored under
  }
  return `sb-${host.split(".")[0]}-auth-token`;
}

/**
 * The id of the user whose session is stored, or null: nothing stored, unreadable storage, or a
 * record the client would not take as a session (it needs both tokens and the expiry).
 */
export function storedUserId(storage: Storage | undefined = pageStorage(), settings: BuildSettings = buildSettings()): string | null {
  const raw = readStored(sessionStorageKey(settings), storage);
  if (!raw) return null;
  try {
    const stored: unknown = JSON.parse(raw);
    if (typeof stored !== "object" || stored === null) return null;
    const session = stored as { access_token?: unknown; refresh_token?: unknown; expires_at?: unknown; user?: { id?: unknown } | null };
    if (typeof session.access_token !== "string" || typeof session.refresh_token !== "string" || session.expires_at === undefined) return null;
    const id = session.user?.id;
    return typeof id === "string" && id !== "" ? id : null;
  } catch {
    return null;
  }
}
