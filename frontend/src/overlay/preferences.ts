import { PAGE_EVENTS } from "../shared/events";
import { pageStorage } from "../shared/storage";
// The stored look and place of the floating microphone icon, and the placement rule both windows
// use. All geometry here is in physical pixels.

export const OVERLAY_PREFERENCES_KEY = "parlune.desktop.overlay.preferences";

export type OverlayAppearance = "microphone" | "dot";

export interface OverlayPreferences {
  size: number;
  opacity: number;
  x: number;
  y: number;
  hidden: boolean;
  appearance: OverlayAppearance;
}

export const DEFAULT_OVERLAY_PREFERENCES: Readonly<OverlayPreferences> = Object.freeze({
  size: 38,
  opacity: 1,
  x: 50,
  y: 100,
  hidden: false,
  appearance: "microphone",
});

const RANGES = { size: [28, 72], opacity: [0.2, 1], x: [0, 100], y: [0, 100] } as const;

function clampField(value: unknown, field: keyof typeof RANGES): number {
  const [low, high] = RANGES[field];
  if (typeof value !== "number" || !Number.isFinite(value)) return DEFAULT_OVERLAY_PREFERENCES[field];
  return Math.min(high, Math.max(low, value));
}

/** Any value to a valid record: numbers clamped (not rounded), strict booleans and appearance. */
export function normalizeOverlayPreferences(value: unknown): OverlayPreferences {
  const record = typeof value === "object" && value !== null && !Array.isArray(value) ? (value as Record<string, unknown>) : {};
  return {
    size: clampField(record.size, "size"),
    opacity: clampField(record.opacity, "opacity"),
    x: clampField(record.x, "x"),
    y: clampField(record.y, "y"),
    hidden: record.hidden === true,
    appearance: record.appearance === "dot" ? "dot" : "microphone",
  };
}

/** Reads afresh every time; unreadable or absent text gives the defaults. */
export function readOverlayPreferences(storage: Storage | undefined = pageStorage()): OverlayPreferences {
  try {
    const text = storage?.getItem(OVERLAY_PREFERENCES_KEY);
    return normalizeOverlayPreferences(text == null ? {} : JSON.parse(text));
  } catch {
    return { ...DEFAULT_OVERLAY_PREFERENCES };
  }
}

/** Writes the normalised record and tells this window; a storage failure reaches the caller. */
export function saveOverlayPreferences(
  preferences: OverlayPreferences,
  storage: Storage | undefined = pageStorage(),
): OverlayPreferences {
  const normalized = normalizeOverlayPreferences(preferences);
  if (!storage) throw new Error("Local storage is unavailable.");
  storage.setItem(OVERLAY_PREFERENCES_KEY, JSON.stringify(normalized));
  if (typeof window !== "undefined") window.dispatchEvent(new Event(PAGE_EVENTS.overlayPreferencesChanged));
  return normalized;
}

export interface Point {
  x: number;
  y: number;
}

export interface Size {
  width: number;
  height: number;
}

export interface Rect extends Point, Size {}

/** Where the window's top-left corner goes inside a work area for the given percentages. */
export function overlayPlacement(area: Rect, size: Size, preferences: Pick<OverlayPreferences, "x" | "y">): Point {
  const insetX = Math.min(14, Math.max(0, (area.width - size.width) / 2));
  const insetY = Math.min(14, Math.max(0, (area.height - size.height) / 2));
  return {
    x: Math.round(area.x + insetX + (Math.max(0, area.width - size.width - 2 * insetX) * preferences.x) / 100),
    y: Math.round(area.y + insetY + (Math.max(0, area.height - size.height - 2 * insetY) * preferences.y) / 100),
  };
}

/** The inverse of the placement: the percentages that put the window at `position`. */
export function overlayPercentFromPosition(
  area: Rect,
  size: Size,
  position: Point,
  preferences: OverlayPreferences,
): OverlayPreferences {
  const at0 = overlayPlacement(area, size, { x: 0, y: 0 });
  const at100 = overlayPlacement(area, size, { x: 100, y: 100 });
  const percent = (value: number, low: number, high: number) =>
    low === high ? 50 : Math.round(((value - low) / (high - low)) * 100);
  return normalizeOverlayPreferences({
    ...preferences,
    x: percent(position.x, at0.x, at100.x),
    y: percent(position.y, at0.y, at100.y),
  });
}
