// Which view the main window shows, the capture view's mode, the last request to open the
// settings at a section and the requests to show the quick dictations. The sidebar's navigation asks
// before it leaves unsaved text behind; the other view changes switch at once.
import { useCallback, useRef, useState } from "preact/hooks";
import type { CaptureMode } from "../capture/CaptureView";
import { currentTexts } from "../i18n/locale";
import { storeLibraryMode } from "../library/view/items";
import { confirmDiscard } from "../library/edit/unsavedEdits";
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
  /** The sidebar's navigation: asks first when another view would leave unsaved text behind. */
  navigateTo(view: View): void;
  /** Another view at once, without the question. */
  switchView(view: View): void;
  /** The library on its quick dictations, at once. */
  openQuickDictations(): void;
  /** The settings view at once, and a new request for the section `sectionId`. */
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
  const shown = useRef(view);
  shown.current = view;

  const navigateTo = useCallback((next: View) => {
    if (next !== shown.current && !confirmDiscard(currentTexts.transcriptEdit.discardConfirm)) return;
    setView(next);
  }, []);
  const switchView = useCallback((next: View) => setView(next), []);
  const openQuickDictations = useCallback(() => {
    storeLibraryMode("dictations");
    setQuickDictationsRequest((n) => n + 1);
    setView("library");
    if (isDesktopApp()) void bringMainWindowForward();
  }, []);
  const openSettingsAt = useCallback((sectionId: string) => {
    setView("settings");
    setSettingsRequest((previous) => ({ id: sectionId, request: previous.request + 1 }));
  }, []);
  const showCapture = useCallback((mode?: CaptureMode) => {
    setView("capture");
    if (mode) setCaptureMode(mode);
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
    setCaptureMode,
    showCapture,
  };
}
