// The overlay manager against a simulated desktop: the work queue, the generation that makes the
// newest request win, the geometry caches and the window manager that adjusts positions.
import { afterEach, beforeEach, describe, expect, it, vi } from "vitest";
import { driveOverlayFromMainWindow, OverlayController } from "../src/overlay/mainWindowSide";
import type { OverlayState } from "../src/overlay/state";
import { OverlayWindowController, shouldOverlayIgnoreCursor } from "../src/overlay/windowSide";
import { DEFAULT_OVERLAY_PREFERENCES, OVERLAY_PREFERENCES_KEY, saveOverlayPreferences } from "../src/overlay/preferences";
import { FakeDesktop } from "./support/fakeDesktop";

const listening: OverlayState = { state: "listening", message: "Speak now" };
const meeting = (time: string): OverlayState => ({ state: "meeting", message: `Recording ${time} · stop` });

let desk: FakeDesktop;
let controller: OverlayController;
let overlayWindow: OverlayWindowController;

async function settle(ms = 0) {
  await vi.advanceTimersByTimeAsync(ms);
}

function hidePreference(hidden: boolean) {
  saveOverlayPreferences({ ...DEFAULT_OVERLAY_PREFERENCES, hidden });
}

beforeEach(() => {
  vi.useFakeTimers();
  localStorage.clear();
  desk = new FakeDesktop();
  desk.cursor = { x: 500, y: 500 };
  controller = new OverlayController(desk.host());
  overlayWindow = new OverlayWindowController(desk.host());
});
afterEach(() => {
  vi.useRealTimers();
});

describe("applying states", () => {
  it("shows a state, sends it again 120 ms later when the overlay was just shown, and places it", async () => {
    await controller.setOverlayState(listening);
    expect(desk.statesSent()).toEqual([listening]);
    expect(desk.log.find((e) => e.op === "set_position")?.args).toEqual([866, 980]);
    await settle(119);
    expect(desk.statesSent()).toHaveLength(1);
    await settle(1);
    expect(desk.statesSent()).toEqual([listening, listening]);
  });

  it("an overlay that was already showing gets the state exactly once and is not moved", async () => {
    desk.win.visible = true;
    await controller.setOverlayState(listening);
    await settle(500);
    expect(desk.statesSent()).toEqual([listening]);
    expect(desk.count("set_position")).toBe(0);
  });

  it.each([
    ["hidden icon, idle: hides", true, false, { state: "idle", message: "Parlune is ready" }, false],
    ["hidden icon, idle, a notice shows: shows", true, true, { state: "idle", message: "Parlune is ready" }, true],
    ["hidden icon never hides a dictation", true, false, listening, true],
    ["visible icon, idle: shows", false, false, { state: "idle", message: "Parlune is ready" }, true],
  ] as const)("%s", async (_name, hidden, notice, state, visible) => {
    hidePreference(hidden);
    desk.noticeShowing = notice;
    await controller.setOverlayState(state);
    expect(desk.log.filter((e) => e.op === "overlay_set_visible").map((e) => e.args[0])).toEqual([visible]);
    expect(desk.statesSent()).toHaveLength(visible ? 1 : 0);
  });

  it("a delayed return to idle is cancelled by any later state", async () => {
    const back = controller.returnOverlayToIdleAfter(2200);
    await settle(1000);
    await controller.setOverlayState(listening);
    await settle(5000);
    await back;
    expect(controller.currentState).toEqual(listening);
    expect(desk.statesSent().some((s) => (s as OverlayState).state === "idle")).toBe(false);
  });

  it("a delayed return to idle happens when nothing else came", async () => {
    await controller.setOverlayState({ state: "done", message: "Typed at your cursor" });
    void controller.returnOverlayToIdleAfter(1200);
    await settle(1200);
    expect(controller.currentState).toEqual({ state: "idle", message: "Parlune is ready" });
  });

  it("a delayed hide is dropped when a state arrives first; an undisturbed one hides", async () => {
    desk.win.visible = true;
    const dropped = controller.hideOverlay(500);
    await settle(100);
    await controller.setOverlayState(listening);
    await settle(500);
    expect(await dropped).toBe(true);
    expect(desk.log.filter((e) => e.op === "overlay_set_visible").map((e) => e.args[0])).toEqual([true]);
    const hidden = controller.hideOverlay(300);
    await settle(300);
    expect(await hidden).toBe(true);
    expect(desk.win.visible).toBe(false);
  });

  it("hiding a recording pill lasts until a new recording or idle", async () => {
    await controller.setOverlayState(meeting("0:01"), { newRecording: true });
    await controller.hideOverlayForRecording();
    expect(desk.win.visible).toBe(false);
    desk.clear();
    await controller.setOverlayState(meeting("0:02"));
    await controller.setOverlayState(meeting("0:03"));
    expect(desk.log.filter((e) => e.op === "overlay_set_visible").map((e) => e.args[0])).toEqual([false, false]);
    expect(desk.statesSent()).toEqual([]);
    await controller.setOverlayState({ state: "processing", message: "Starting recording…" }, { newRecording: true });
    expect(desk.win.visible).toBe(true);
    await controller.hideOverlayForRecording();
    await controller.setOverlayIdle();
    expect(desk.win.visible).toBe(true);
  });

  it("tells its listeners each time a recording pill is hidden or comes back, and only then", async () => {
    const heard: boolean[] = [];
    const stop = controller.onHiddenForRecordingChange(() => heard.push(controller.isHiddenForRecording));
    await controller.setOverlayState(meeting("0:01"), { newRecording: true });
    await controller.hideOverlayForRecording();
    await controller.setOverlayState(meeting("0:02"));
    await controller.reshowOverlay();
    await controller.hideOverlayForRecording();
    await controller.setOverlayIdle();
    await controller.hideOverlayForRecording();
    await controller.restoreOverlay();
    stop();
    await controller.hideOverlayForRecording();
    expect(heard).toEqual([true, false, true, false, true, false]);
  });

  it("restoring clears the stored hidden preference and shows the overlay", async () => {
    hidePreference(true);
    await controller.setOverlayIdle();
    expect(desk.win.visible).toBe(false);
    expect(await controller.restoreOverlay()).toBe(true);
    expect(JSON.parse(localStorage.getItem(OVERLAY_PREFERENCES_KEY)!).hidden).toBe(false);
    expect(desk.win.visible).toBe(true);
  });

  it("queued work of an older generation is skipped: only the newest of a burst reaches the window", async () => {
    desk.win.visible = true;
    const a = controller.setOverlayState({ state: "processing", message: "Opening microphone…" });
    const b = controller.setOverlayState(listening);
    const c = controller.setOverlayState({ state: "processing", message: "Finishing every word" });
    await Promise.all([a, b, c]);
    expect(desk.statesSent()).toEqual([{ state: "processing", message: "Finishing every word" }]);
  });
});

describe("the work queue after failures", () => {
  it("a failed piece reports false, forgets the window lookup and the next piece runs afresh", async () => {
    await controller.setOverlayState(listening);
    expect(desk.count("get_all_windows")).toBe(1);
    desk.failing.add("overlay_set_visible");
    expect(await controller.reshowOverlay()).toBe(false);
    expect(await controller.hideOverlay()).toBe(false);
    desk.failing.clear();
    desk.clear();
    desk.win.visible = false;
    await controller.reshowOverlay();
    // the window lookup was forgotten: it is asked again
    expect(desk.ops()).toEqual(expect.arrayContaining(["get_all_windows", "monitor_from_point", "set_position"]));
  });

  it("a failed piece of the overlay window's own work forgets the lookup and the monitor", async () => {
    await overlayWindow.followCursorMonitor();
    expect(desk.count("monitor_from_point")).toBe(1);
    desk.failing.add("cursor_position");
    await overlayWindow.followCursorMonitor();
    desk.failing.clear();
    desk.clear();
    await overlayWindow.followCursorMonitor();
    // an unforced placement asks for the monitor only when its cache is empty
    expect(desk.ops()).toEqual(expect.arrayContaining(["get_all_windows", "monitor_from_point", "set_position"]));
  });

  it("a missing overlay window is looked up again next time", async () => {
    desk.hasOverlay = false;
    await controller.setOverlayState(listening);
    expect(desk.count("set_position")).toBe(0);
    desk.hasOverlay = true;
    desk.win.visible = false;
    await controller.setOverlayState({ state: "processing", message: "x" });
    expect(desk.count("get_all_windows")).toBe(2);
    expect(desk.count("set_position")).toBe(1);
  });

  it("never rejects, even when every window call fails", async () => {
    for (const op of ["overlay_set_visible", "emit_to", "cursor_position", "get_all_windows", "set_position"]) desk.failing.add(op);
    await expect(controller.setOverlayState(listening)).resolves.toBe(false);
    await expect(controller.reassertOverlay()).resolves.toBeUndefined();
    await expect(overlayWindow.followCursorMonitor()).resolves.toBeUndefined();
    await expect(overlayWindow.resizeOverlay(100, 40)).resolves.toBeUndefined();
  });
});

describe("re-assertion and the main window's events", () => {
  it("a visible overlay costs one call; a lost one is shown, placed and given the state", async () => {
    await controller.setOverlayState(listening);
    desk.clear();
    await controller.reassertOverlay();
    expect(desk.ops()).toEqual(["overlay_set_visible"]);
    desk.win.visible = false; // hidden by something else
    desk.clear();
    await controller.reassertOverlay();
    expect(desk.ops()).toContain("set_position");
    expect(desk.statesSent()).toEqual([listening]);
  });

  it("answers overlay-ready with the state, but not for a hidden idle icon", async () => {
    const unlisten = controller.listenOverlayMainEvents();
    await settle();
    desk.fire("overlay-ready", {});
    await settle();
    expect(desk.statesSent()).toEqual([{ state: "idle", message: "Parlune is ready" }]);
    hidePreference(true);
    desk.clear();
    desk.fire("overlay-ready", {});
    await settle();
    expect(desk.statesSent()).toEqual([]);
    desk.fire("overlay-restore-requested", null);
    await settle();
    expect(desk.win.visible).toBe(true);
    unlisten();
    expect(desk.listeners.get("overlay-ready")).toEqual([]);
  });

  it("signed out, the tray's restore only calls back and leaves the overlay alone", async () => {
    const opened = vi.fn();
    controller.listenOverlayRestore(opened);
    await settle();
    desk.fire("overlay-restore-requested", null);
    await settle();
    expect(opened).toHaveBeenCalledTimes(1);
    expect(desk.count("overlay_set_visible")).toBe(0);
  });

  it("outside the program nothing touches a window and listeners are no-ops", async () => {
    const browser = new OverlayController(desk.host({ isDesktop: () => false }));
    await browser.setOverlayState(listening);
    await browser.hideOverlay();
    await browser.reassertOverlay();
    browser.listenOverlayMainEvents()();
    new OverlayWindowController(desk.host({ isDesktop: () => false })).listenOverlayWindowEvents()();
    expect(desk.log).toEqual([]);
  });
});

describe("placement caches and the window manager", () => {
  it("unforced placements look the monitor up once per 10 and make no call when nothing moves", async () => {
    const win = desk.window();
    await overlayWindow.placeOverlay(win, true);
    desk.clear();
    for (let i = 0; i < 9; i += 1) await overlayWindow.placeOverlay(win, false);
    expect(desk.count("monitor_from_point")).toBe(0);
    expect(desk.count("set_position")).toBe(0);
    expect(desk.count("outer_size")).toBe(0);
    await overlayWindow.placeOverlay(win, false);
    expect(desk.count("monitor_from_point")).toBe(1);
  });

  it("follows the cursor to another monitor at the same percentages", async () => {
    desk.monitors.push({ name: "B", x: 1920, y: 0, width: 2560, height: 1440, panel: 0 });
    const win = desk.window();
    await overlayWindow.placeOverlay(win, true);
    expect([desk.win.x, desk.win.y]).toEqual([866, 980]);
    desk.cursor = { x: 3000, y: 300 };
    await overlayWindow.placeOverlay(win, false);
    expect([desk.win.x, desk.win.y]).toEqual([1920 + 1186, 1380]);
  });

  it("no monitor under the cursor leaves the window where it is", async () => {
    desk.cursor = { x: -50, y: -50 };
    await overlayWindow.placeOverlay(desk.window(), true);
    expect(desk.count("set_position")).toBe(0);
  });

  it("a window moved by someone else is put back by the next placement", async () => {
    const win = desk.window();
    await overlayWindow.listenOverlayWindowEvents();
    await overlayWindow.placeOverlay(win, true);
    await settle(1000);
    desk.moveBySomeoneElse(300, 300);
    await overlayWindow.placeOverlay(win, false);
    expect([desk.win.x, desk.win.y]).toEqual([866, 980]);
  });

  it.each([
    ["keeps it 7 px lower (frame offset)", (x: number, y: number) => ({ x, y: y + 7 }), 0],
    ["clamps it above a strut", (x: number, y: number) => ({ x, y: Math.min(y, 960) }), 0],
    ["adjusts it 1 px (rounding)", (x: number, y: number) => ({ x: x + 1, y: y - 1 }), 0],
    ["adjusts it a moment after the move", (x: number, y: number) => ({ x: x + 3, y: y - 20 }), 120],
  ])("a window manager that %s does not make the overlay re-place itself in a loop", async (_name, rule, delay) => {
    desk.wm = rule;
    desk.wmDelayMs = delay;
    const win = desk.window();
    overlayWindow.listenOverlayWindowEvents();
    await settle();
    await overlayWindow.placeOverlay(win, true);
    desk.clear();
    for (let tick = 0; tick < 20; tick += 1) {
      await overlayWindow.followCursorMonitor();
      await settle(300);
    }
    expect(desk.count("set_position")).toBe(0);
  });

  it("resizing sets a logical size and places with the physical size from the scale factor", async () => {
    desk.win.scale = 2;
    desk.win.visible = true;
    await overlayWindow.resizeOverlay(276, 362);
    expect(desk.log.find((e) => e.op === "set_size")?.args).toEqual([276, 362]);
    // physical 552 x 724 anchored at the bottom centre of the 1920 x 1040 work area
    expect(desk.log.find((e) => e.op === "set_position")?.args).toEqual([684, 302]);
  });

  it("a display change drops the caches so the monitor is looked up again", async () => {
    overlayWindow.listenOverlayWindowEvents();
    await settle();
    const win = desk.window();
    await overlayWindow.placeOverlay(win, true);
    desk.clear();
    desk.fire("overlay-environment-changed", null);
    await overlayWindow.placeOverlay(win, false);
    expect(desk.ops()).toEqual(expect.arrayContaining(["monitor_from_point", "outer_size", "set_position"]));
  });
});

describe("the overlay window's own operations", () => {
  it("answers pings with their sequence number and announces itself once all four listeners exist", async () => {
    overlayWindow.listenOverlayWindowEvents();
    expect(desk.sent).toEqual([]);
    await settle();
    expect(desk.sent).toEqual([{ label: "main", event: "overlay-ready", payload: {} }]);
    desk.fire("overlay-ping", 7);
    await settle();
    expect(desk.log.find((e) => e.op === "overlay_pong")?.args).toEqual([7]);
  });

  it("a failed pong is not retried", async () => {
    overlayWindow.listenOverlayWindowEvents();
    await settle();
    desk.failing.add("overlay_pong");
    desk.fire("overlay-ping", 1);
    await settle(60_000);
    expect(desk.count("overlay_pong")).toBe(1);
  });

  it("stores the dragged position as percentages of the monitor under the window's centre", async () => {
    desk.monitors.push({ name: "B", x: 1920, y: 0, width: 1000, height: 600, panel: 0 });
    desk.win = { ...desk.win, x: 1920 + 14, y: 14, width: 44, height: 44 };
    await overlayWindow.saveOverlayPositionFromWindow();
    expect(JSON.parse(localStorage.getItem(OVERLAY_PREFERENCES_KEY)!)).toMatchObject({ x: 0, y: 0 });
    desk.win = { ...desk.win, x: 5000, y: 5000 }; // off every monitor: nothing saved
    await overlayWindow.saveOverlayPositionFromWindow();
    expect(JSON.parse(localStorage.getItem(OVERLAY_PREFERENCES_KEY)!)).toMatchObject({ x: 0, y: 0 });
  });

  it("click-through is applied only on change and forgotten after a failure", async () => {
    await overlayWindow.setOverlayClickThrough(true);
    await overlayWindow.setOverlayClickThrough(true);
    expect(desk.count("set_ignore_cursor_events")).toBe(1);
    desk.failing.add("set_ignore_cursor_events");
    await overlayWindow.setOverlayClickThrough(false);
    desk.failing.clear();
    await overlayWindow.setOverlayClickThrough(false);
    expect(desk.count("set_ignore_cursor_events")).toBe(3);
    expect(desk.win.ignoreCursor).toBe(false);
  });

  it.each([
    ["processing", false, false, false, true],
    ["done", false, false, false, true],
    ["done", true, false, false, false],
    ["processing", false, true, false, false],
    ["done", false, false, true, false],
    ["listening", false, false, false, false],
    ["idle", false, false, false, false],
    ["error", false, false, false, false],
  ] as const)("clicks pass through in %s (notice %s, menu %s, moving %s): %s", (state, notice, menu, moving, expected) => {
    expect(shouldOverlayIgnoreCursor({ state, message: "" }, notice, menu, moving)).toBe(expected);
  });
});

describe("the main window driving the overlay", () => {
  it("signed in: idle once, then a re-assertion every 5 s and on focus; undone completely", async () => {
    const stop = driveOverlayFromMainWindow(true, () => {}, controller);
    await settle(200); // the state and its second send after the overlay was just shown
    expect(desk.statesSent()).toEqual([{ state: "idle", message: "Parlune is ready" }, { state: "idle", message: "Parlune is ready" }]);
    desk.win.visible = false; // minimised or hidden by something else
    desk.clear();
    await settle(5000);
    expect(desk.win.visible).toBe(true);
    expect(desk.statesSent()).toEqual([{ state: "idle", message: "Parlune is ready" }]);
    desk.clear();
    window.dispatchEvent(new Event("focus"));
    await settle();
    expect(desk.ops()).toEqual(["overlay_set_visible"]);
    stop();
    desk.clear();
    await settle(20_000);
    window.dispatchEvent(new Event("focus"));
    await settle();
    expect(desk.log).toEqual([]);
  });

  it("signed out: the overlay is hidden and the tray's restore opens the main window", async () => {
    desk.win.visible = true;
    const open = vi.fn();
    driveOverlayFromMainWindow(false, open, controller);
    await settle();
    expect(desk.win.visible).toBe(false);
    desk.fire("overlay-restore-requested", null);
    await settle(10_000);
    expect(open).toHaveBeenCalledTimes(1);
    expect(desk.win.visible).toBe(false);
  });
});
