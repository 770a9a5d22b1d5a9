// Small operations on the main window itself.
import { currentWindow } from "../bridge/framework";

export const ignore = (): void => {};

/** Shows, unminimises and focuses the main window, in that order; failures are ignored. */
export async function bringMainWindowForward(): Promise<void> {
  const win = currentWindow();
  await win.show().catch(ignore);
  await win.unminimize().catch(ignore);
  await win.setFocus().catch(ignore);
}
