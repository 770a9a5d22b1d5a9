// Which view the main window shows, the capture view's mode, and the last request to open the
// settings at a section.
import { useCallback, useState } from "preact/hooks";
import type { CaptureMode } from "../capture/CaptureView";

export type View = "capture" | "library" | "feedback" | "settings";

export interface SettingsRequest {
  id: string;
  request: number;
}

export interface Navigation {
  view: View;
  captureMode: CaptureMode;
  settingsRequest: SettingsRequest;
  /** The sidebar's navigation. */
  navigateTo(view: View): void;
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

  const navigateTo = useCallback((next: View) => setView(next), []);
  const openSettingsAt = useCallback((sectionId: string) => {
    setView("settings");
    setSettingsRequest((previous) => ({ id: sectionId, request: previous.request + 1 }));
  }, []);
  const showCapture = useCallback((mode?: CaptureMode) => {
    setView("capture");
    if (mode) setCaptureMode(mode);
  }, []);

  return { view, captureMode, settingsRequest, navigateTo, openSettingsAt, setCaptureMode, showCapture };
}
