import { afterEach, describe, expect, it } from "vitest";
import {
  DEFAULT_OVERLAY_PREFERENCES,
  OVERLAY_PREFERENCES_KEY,
  normalizeOverlayPreferences,
  overlayPercentFromPosition,
  overlayPlacement,
  readOverlayPreferences,
  saveOverlayPreferences,
} from "../src/overlay/preferences";

afterEach(() => localStorage.clear());

describe("placement inside the work area", () => {
  const defaults = { x: 50, y: 100 };
  it.each([
    // the fault each row would catch
    ["defaults: centred, 14 px above the panel", { x: 0, y: 0, width: 1920, height: 1040 }, { width: 188, height: 46 }, defaults, { x: 866, y: 980 }],
    ["work area offset by its monitor", { x: 1920, y: 24, width: 1280, height: 776 }, { width: 188, height: 46 }, defaults, { x: 2466, y: 740 }],
    ["top left corner keeps the 14 px inset", { x: 0, y: 0, width: 1920, height: 1040 }, { width: 188, height: 46 }, { x: 0, y: 0 }, { x: 14, y: 14 }],
    ["narrower than window + 28: inset (W - w) / 2", { x: 0, y: 0, width: 200, height: 1040 }, { width: 188, height: 46 }, { x: 100, y: 0 }, { x: 6, y: 14 }],
    ["narrower than the window: left edge, inset 0", { x: 0, y: 0, width: 150, height: 1040 }, { width: 188, height: 46 }, { x: 100, y: 0 }, { x: 0, y: 14 }],
    ["fractions round to whole pixels", { x: 0, y: 0, width: 1001, height: 501 }, { width: 44, height: 44 }, { x: 33, y: 67 }, { x: 321, y: 301 }],
  ])("%s", (_name, area, size, prefs, expected) => {
    expect(overlayPlacement(area, size, prefs)).toEqual(expected);
  });

  it("turns a dragged position back into percentages that place the window there again", () => {
    const area = { x: 1920, y: 0, width: 2560, height: 1400 };
    const size = { width: 44, height: 44 };
    for (const position of [{ x: 1934, y: 14 }, { x: 3000, y: 700 }, { x: 4422, y: 1342 }]) {
      const prefs = overlayPercentFromPosition(area, size, position, { ...DEFAULT_OVERLAY_PREFERENCES });
      const back = overlayPlacement(area, size, prefs);
      expect(Math.abs(back.x - position.x)).toBeLessThanOrEqual(26);
      expect(Math.abs(back.y - position.y)).toBeLessThanOrEqual(14);
    }
    // dragged beyond the edges: clamped into 0..100
    expect(overlayPercentFromPosition(area, size, { x: 0, y: 5000 }, { ...DEFAULT_OVERLAY_PREFERENCES })).toMatchObject({ x: 0, y: 100 });
    // no room to move on an axis: 50
    expect(overlayPercentFromPosition({ x: 0, y: 0, width: 100, height: 46 }, { width: 188, height: 46 }, { x: 0, y: 0 }, { ...DEFAULT_OVERLAY_PREFERENCES })).toMatchObject({ x: 50, y: 50 });
  });
});

describe("stored preferences", () => {
  it.each([
    ["out of range, wrong types and case", { size: 100, opacity: 0, x: "10", hidden: "true", appearance: "Dot" }, { size: 72, opacity: 0.2, x: 50, y: 100, hidden: false, appearance: "microphone" }],
    ["valid values kept without rounding", { size: 30.5, opacity: 0.55, x: 12.25, y: 0, hidden: true, appearance: "dot" }, { size: 30.5, opacity: 0.55, x: 12.25, y: 0, hidden: true, appearance: "dot" }],
    ["not finite", { size: Number.NaN, opacity: Number.POSITIVE_INFINITY }, { ...DEFAULT_OVERLAY_PREFERENCES }],
    ["not an object", [1, 2], { ...DEFAULT_OVERLAY_PREFERENCES }],
    ["unknown fields dropped", { size: 40, colour: "red" }, { ...DEFAULT_OVERLAY_PREFERENCES, size: 40 }],
  ])("%s", (_name, stored, expected) => {
    expect(normalizeOverlayPreferences(stored)).toEqual(expected);
  });

  it("reads defaults from absent or broken text and saves normalised records with a window event", () => {
    expect(readOverlayPreferences()).toEqual(DEFAULT_OVERLAY_PREFERENCES);
    localStorage.setItem(OVERLAY_PREFERENCES_KEY, "{not json");
    expect(readOverlayPreferences()).toEqual(DEFAULT_OVERLAY_PREFERENCES);
    let events = 0;
    const count = () => (events += 1);
    window.addEventListener("overlay-preferences-changed", count);
    saveOverlayPreferences({ ...DEFAULT_OVERLAY_PREFERENCES, size: 10, x: 120 });
    window.removeEventListener("overlay-preferences-changed", count);
    expect(JSON.parse(localStorage.getItem(OVERLAY_PREFERENCES_KEY)!)).toEqual({ ...DEFAULT_OVERLAY_PREFERENCES, size: 28, x: 100 });
    expect(events).toBe(1);
  });

  it("reports a storage that refuses to the saving caller", () => {
    const refusing = { getItem: () => null, setItem: () => { throw new Error("quota"); } } as unknown as Storage;
    expect(() => saveOverlayPreferences({ ...DEFAULT_OVERLAY_PREFERENCES }, refusing)).toThrow("quota");
  });
});
