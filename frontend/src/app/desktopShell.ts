// The main window's desktop duties while the application runs: it drives the overlay (shown once a
// user is signed in, kept hidden otherwise) and answers the tray's hands-free item.
import { useEffect } from "preact/hooks";
import { isDesktopApp } from "../bridge/client";
import { AppWindow, listen, type UnlistenFn } from "../bridge/framework";
import { registerAll } from "../shared/listeners";
import { driveOverlayFromMainWindow, MAIN_LABEL } from "../shared/overlayController";

export const TRAY_HANDS_FREE_EVENT = "parlune://tray-hands-free";

/** Shows, unminimises and focuses the main window, in that order; a failing step is skipped. */
export async function showMainWindow(): Promise<void> {
  const main = new AppWindow(MAIN_LABEL);
  for (const step of [() => main.show(), () => main.unminimize(), () => main.setFocus()]) {
    await step().catch(() => {});
  }
}

/**
 * `active`: a user is signed in (and has finished onboarding). `toggleHandsFree` is the dictation
 * controller's; without one the tray item brings the main window forward, as it does while signed out.
 */
export function startDesktopShell(active: boolean, toggleHandsFree?: () => void): UnlistenFn {
  if (!isDesktopApp()) return () => {};
  const openMain = () => void showMainWindow();
  const undoOverlay = driveOverlayFromMainWindow(active, openMain);
  const undoTray = registerAll([
    listen(TRAY_HANDS_FREE_EVENT, () => (active && toggleHandsFree ? toggleHandsFree() : openMain())),
  ]);
  return () => {
    undoOverlay();
    undoTray();
  };
}

export function useDesktopShell(active: boolean): void {
  useEffect(() => startDesktopShell(active), [active]);
}
