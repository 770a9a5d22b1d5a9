// The window sizes the overlay page asks for, in CSS pixels (the content rule then fits the window
// to what is rendered).
import type { OverlayPreferences } from "./preferences";

export interface WindowSize {
  width: number;
  height: number;
}

export const MENU_SIZE = { width: 276, height: 362 } as const;
export const MOVE_BAR_SIZE = { width: 210, height: 46 } as const;
export const PILL_SIZE = { width: 188, height: 46 } as const;
/** Room around the rendered content. */
export const CONTENT_MARGIN = 6;

/** The idle window size for the preferences. */
export function idleSize(preferences: OverlayPreferences): WindowSize {
  return preferences.appearance === "dot" ? { width: 34, height: 34 } : { width: preferences.size + 6, height: preferences.size + 6 };
}
