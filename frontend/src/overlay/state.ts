// What travels between the two windows about the overlay: the state the main window sends, the
// actions the overlay sends back, the event names and the window labels.
import { APP_EVENTS } from "../shared/events";

export type OverlayStateName = "idle" | "listening" | "meeting" | "processing" | "done" | "error";

export interface OverlayState {
  state: OverlayStateName;
  message: string;
}

export const OVERLAY_STATE_NAMES: readonly OverlayStateName[] = ["idle", "listening", "meeting", "processing", "done", "error"];

export function isOverlayState(value: unknown): value is OverlayState {
  if (typeof value !== "object" || value === null) return false;
  const record = value as Record<string, unknown>;
  return OVERLAY_STATE_NAMES.includes(record.state as OverlayStateName) && typeof record.message === "string";
}

export type OverlayAction =
  | "open-app"
  | "stop-dictation"
  | "stop-meeting"
  | "start-hands-free"
  | "start-meeting"
  | "hide-recording-overlay"
  | "open-microphone-settings";

export const OVERLAY_EVENTS = APP_EVENTS.overlay;

export const OVERLAY_LABEL = "overlay";
export const MAIN_LABEL = "main";
