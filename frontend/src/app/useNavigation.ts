// Which view the main window shows, the capture view's mode, the last request to open the
// settings at a section and the requests to show the quick dictations. Every change of view or of
// the capture mode asks first when it would throw unsaved text away (an editor of a part that goes
// away with the view); the library stays mounted, so its drafts never make a switch ask.
import { useCallback, useRef, useState } from "preact/hooks";
import type { CaptureMode } from "../capture/CaptureView";
import { currentTexts } from "../i18n/locale";
import { storeLibraryMode } from "../library/view/items";
import { confirmDiscard, unsavedTextWouldBeLost } from "../library/edit/unsavedEdits";
import { isDesktopApp } from "../bridge/client";
import { bringMainWindowForward } from "./mainWindow";

export type View = "capture" | "library" | "feedback" | "settings";

export interface SettingsRequest {
  id: string;
  request: number;
}

export interface Navigation {
  view: View;
  captureMode: CaptureMode;
  settingsRequest: SettingsRequest;
  /** Bumped to make the library show its quick dictations. */
  quickDictationsRequest: number;
  /** The sidebar's navigation. */
  navigateTo(view: View): void;
  /** Another view, asked for by another part of the window. */
  switchView(view: View): void;
  /** The library on its quick dictations. */
  openQuickDictations(): void;
  /** The settings view and a new request for the section `sectionId`. */
  openSettingsAt(sectionId: string): void;
  setCaptureMode(mode: CaptureMode): void;
  /** The capture view in the given mode (the current one when none is given). */
  showCapture(mode?: CaptureMode): void;
}

export function useNavigation(): Navigation {
  const [view, setView] = useState<View>("capture");
  const [captureMode, setCaptureMode] = useState<CaptureMode>("dictation");
  const [settingsRequest, setSettingsRequest] = useState<SettingsRequest>({ id: "", request: 0 });

  const [quickDictationsRequest, setQuickDictationsRequest] = useState(0);
  const shown = useRef({ view, captureMode });
  shown.current = { view, captureMode };

  /** False when the user keeps the text that going to `next` (in `mode`) would throw away. */
  const mayGo = (next: View, mode?: CaptureMode): boolean => {
    const now = shown.current;
    const moves = next !== now.view || (mode !== undefined && next === "capture" && mode !== now.captureMode);
    return !moves || confirmDiscard(currentTexts.transcriptEdit.discardConfirm, unsavedTextWouldBeLost());
  };
  const navigateTo = useCallback((next: View) => {
    if (mayGo(next)) setView(next);
  }, []);
  const switchView = navigateTo;
  const openQuickDictations = useCallback(() => {
    if (!mayGo("library")) return;
    storeLibraryMode("dictations");
    setQuickDictationsRequest((n) => n + 1);
    setView("library");
    if (isDesktopApp()) void bringMainWindowForward();
  }, []);
  const openSettingsAt = useCallback((sectionId: string) => {
    if (!mayGo("settings")) return;
    setView("settings");
    setSettingsRequest((previous) => ({ id: sectionId, request: previous.request + 1 }));
  }, []);
  const showCapture = useCallback((mode?: CaptureMode) => {
    if (!mayGo("capture", mode)) return;
    setView("capture");
    if (mode) setCaptureMode(mode);
  }, []);
  const chooseCaptureMode = useCallback((mode: CaptureMode) => {
    if (mayGo("capture", mode)) setCaptureMode(mode);
  }, []);

  return {
    view,
    captureMode,
    settingsRequest,
    quickDictationsRequest,
    navigateTo,
    switchView,
    openQuickDictations,
    openSettingsAt,
    setCaptureMode: chooseCaptureMode,
    showCapture,
  };
}
