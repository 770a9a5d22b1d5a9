// The main window's update state, held by the shell for the life of the window: the offered update,
// the last check's error, whether an install runs and how far its download got. The check is the
// automatic one's and the panel's button's; the install is the panel's. Readers that decide at once
// (dictation and meeting starts, the overlay's busy audio controls) read `installing` directly.
import { isDesktopApp } from "../bridge/client";
import { restartApp, updater, type DownloadEvent, type UpdateMetadata } from "../bridge/framework";
import { errorText } from "../errors/errorText";
import { fallbackUnexpected, type UiMessage } from "../errors/translate";
import { applyDownloadEvent, NO_PROGRESS, type DownloadProgress } from "./progress";

export type UpdateHandle = UpdateMetadata;

export interface UpdateSnapshot {
  /** The offered update, or null. */
  handle: UpdateHandle | null;
  /** The last check's error; empty when it succeeded. */
  checkError: UiMessage;
  installing: boolean;
  progress: DownloadProgress;
  /** The last install's error; empty when none. */
  installError: UiMessage;
}

export interface UpdateDeps {
  inside(): boolean;
  check(): Promise<UpdateHandle | null>;
  downloadAndInstall(rid: number, onEvent: (event: DownloadEvent) => void): Promise<void>;
  restart(): Promise<void>;
}

export const programUpdateDeps: UpdateDeps = {
  inside: isDesktopApp,
  check: () => updater.check(),
  downloadAndInstall: (rid, onEvent) => updater.downloadAndInstall(rid, onEvent),
  restart: restartApp,
};

/** The failure's text, or its text form. */
function failureText(error: unknown): string {
  return errorText(error, error === undefined || error === null ? "" : String(error));
}

/** A missing manifest ("404", "Not Found") means no channel has been published; other failures show as they came. */
export function checkErrorMessage(error: unknown): UiMessage {
  const message = failureText(error);
  if (/404|not found/i.test(message)) return (t) => t.dictation.noUpdateChannel;
  // a failure without words is still no answer: never "up to date"
  return message || fallbackUnexpected;
}

function asHandle(answer: unknown): UpdateHandle | null {
  if (typeof answer !== "object" || answer === null) return null;
  const handle = answer as UpdateHandle;
  return typeof handle.version === "string" && typeof handle.rid === "number" ? handle : null;
}

export class UpdateState {
  private current: UpdateSnapshot = { handle: null, checkError: "", installing: false, progress: NO_PROGRESS, installError: "" };
  private readonly listeners = new Set<(snapshot: UpdateSnapshot) => void>();

  constructor(private readonly deps: UpdateDeps = programUpdateDeps) {}

  get snapshot(): UpdateSnapshot {
    return this.current;
  }

  get installing(): boolean {
    return this.current.installing;
  }

  subscribe(listener: (snapshot: UpdateSnapshot) => void): () => void {
    this.listeners.add(listener);
    return () => this.listeners.delete(listener);
  }

  private set(change: Partial<UpdateSnapshot>): void {
    this.current = { ...this.current, ...change };
    for (const listener of [...this.listeners]) listener(this.current);
  }

  /** The panel's check clears the last install's error. */
  clearInstallError(): void {
    if (this.current.installError) this.set({ installError: "" });
  }

  /** Asks for a newer version; a failure keeps the offered update and becomes the check error. */
  async checkForUpdate(): Promise<UpdateHandle | null> {
    if (!this.deps.inside()) return null;
    this.set({ checkError: "" });
    try {
      const handle = asHandle(await this.deps.check());
      this.set({ handle });
      return handle;
    } catch (error) {
      this.set({ checkError: checkErrorMessage(error) });
      return null;
    }
  }

  /**
   * Downloads and installs the offered update, then restarts the program. Nothing happens without an
   * update, while an install runs or while a recording is busy. A failure ends the install with its
   * error shown; the program runs on and the install may be tried again.
   */
  async installUpdate(recordingBusy: boolean): Promise<void> {
    const handle = this.current.handle;
    if (!handle || this.current.installing || recordingBusy) return;
    this.set({ installing: true, progress: NO_PROGRESS, installError: "" });
    try {
      await this.deps.downloadAndInstall(handle.rid, (event) => {
        if (this.current.installing) this.set({ progress: applyDownloadEvent(this.current.progress, event) });
      });
      await this.deps.restart();
    } catch (error) {
      // a failure without words still shows that the install did not happen
      this.set({ installing: false, installError: failureText(error) || fallbackUnexpected });
    }
  }
}
