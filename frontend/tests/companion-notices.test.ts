// The single-notice manager, its protocol with the overlay, and the stored companion records.
import { afterEach, beforeEach, describe, expect, it, vi } from "vitest";
import type { UnlistenFn } from "../src/bridge/framework";
import {
  COMPANION_PREFERENCES_KEY,
  CompanionNoticeManager,
  DECLINED_DEVICES_KEY,
  readCompanionPreferences,
  saveCompanionPreferences,
  type CompanionHost,
  type CompanionNotice,
} from "../src/shared/companionNotices";

interface Rig {
  manager: CompanionNoticeManager;
  sent: { label: string; event: string; payload: unknown }[];
  local: (CompanionNotice | null)[];
  shown: number;
  fire(event: string, payload: unknown): void;
}

function rig(desktop = true): Rig {
  const handlers = new Map<string, ((payload: unknown) => void)[]>();
  let next = 0;
  const r: Rig = {
    manager: undefined as unknown as CompanionNoticeManager,
    sent: [],
    local: [],
    shown: 0,
    fire: (event, payload) => handlers.get(event)?.forEach((h) => h(payload)),
  };
  const host: CompanionHost = {
    isDesktop: () => desktop,
    emitTo: async (label, event, payload) => void r.sent.push({ label, event, payload }),
    listen: async (event, handler): Promise<UnlistenFn> => {
      handlers.set(event, [...(handlers.get(event) ?? []), handler]);
      return () => handlers.set(event, (handlers.get(event) ?? []).filter((h) => h !== handler));
    },
    showOverlayWindow: async () => void (r.shown += 1),
    newId: () => `id-${++next}`,
    dispatch: (notice) => void r.local.push(notice),
  };
  r.manager = new CompanionNoticeManager(host);
  return r;
}

const device = { kind: "device", title: "New audio device", detail: "Desk Headset. Use this for your next recording?", action: "Switch", secondary: "Keep current" };
const recording = { kind: "recording", title: "Recording", detail: "Still recording" };
const meeting = { kind: "meeting", title: "Zoom meeting window detected", detail: "Starting a call?", action: "Start recording" };

afterEach(() => localStorage.clear());

describe("showing and answering notices", () => {
  it("shows a notice in both windows and makes the overlay window take clicks and show", async () => {
    const r = rig();
    const id = r.manager.show(device);
    await Promise.resolve();
    expect(id).toBe("id-1");
    expect(r.local).toEqual([{ ...device, id }]);
    expect(r.sent).toEqual([{ label: "overlay", event: "companion-notice", payload: { ...device, id } }]);
    expect(r.shown).toBe(1);
    expect(r.manager.isShowing()).toBe(true);
  });

  it.each([
    ["primary reaches the callback", "primary", ["primary"]],
    ["secondary reaches the callback", "secondary", ["secondary"]],
    ["dismiss never does", "dismiss", []],
  ] as const)("%s and clears the notice everywhere", async (_name, response, calls) => {
    const r = rig();
    const callback = vi.fn();
    const id = r.manager.show(device, callback)!;
    r.manager.respond(id, response);
    await Promise.resolve();
    expect(callback.mock.calls.map((c) => c[0])).toEqual(calls);
    expect(r.local.at(-1)).toBeNull();
    expect(r.sent.at(-1)).toEqual({ label: "overlay", event: "companion-notice", payload: null });
    expect(r.manager.isShowing()).toBe(false);
  });

  it("ignores an answer naming another notice (a card already replaced)", () => {
    const r = rig();
    const first = vi.fn();
    const second = vi.fn();
    const old = r.manager.show(device, first)!;
    r.manager.show(meeting, second);
    r.manager.respond(old, "primary");
    expect(first).not.toHaveBeenCalled();
    expect(second).not.toHaveBeenCalled();
    expect(r.manager.notice?.kind).toBe("meeting");
  });

  it("a recording notice keeps its place against other kinds; a meeting notice replaces a device notice silently", () => {
    const r = rig();
    const deviceCallback = vi.fn();
    r.manager.show(device, deviceCallback);
    r.manager.show(meeting);
    expect(deviceCallback).not.toHaveBeenCalled();
    r.manager.show(recording);
    expect(r.manager.show(device)).toBeNull();
    expect(r.manager.notice?.kind).toBe("recording");
    expect(r.manager.show({ ...recording, title: "Recording again" })).not.toBeNull();
  });

  it("answers the overlay's buttons and its request for the current notice; rejects unknown actions", async () => {
    const r = rig();
    const callback = vi.fn();
    r.manager.listen();
    await Promise.resolve();
    const id = r.manager.show(device, callback)!;
    r.sent = [];
    r.fire("companion-ready", {});
    await Promise.resolve();
    expect(r.sent).toEqual([{ label: "overlay", event: "companion-notice", payload: { ...device, id } }]);
    r.fire("companion-response", { id, action: "accept" });
    r.fire("companion-response", "primary");
    expect(r.manager.isShowing()).toBe(true);
    r.fire("companion-response", { id, action: "secondary" });
    expect(callback).toHaveBeenCalledWith("secondary");
  });

  it("a language switch rebuilds a notice that has a text factory, under the same id", () => {
    const r = rig();
    let language = "en";
    const id = r.manager.show(device, undefined, () => ({ ...device, title: language === "en" ? "New audio device" : "Neues Audiogerät" }))!;
    language = "de";
    window.dispatchEvent(new Event("parlune-locale-changed")); // not watched by this instance
    expect(r.manager.notice?.title).toBe("New audio device");
    const unwatch = r.manager.watchLocale(window);
    window.dispatchEvent(new Event("parlune-locale-changed"));
    unwatch();
    expect(r.manager.notice).toEqual({ ...device, title: "Neues Audiogerät", id });
    // a notice without a factory keeps its texts
    r.manager.show(meeting);
    const before = r.manager.notice;
    r.manager.relocalize();
    expect(r.manager.notice).toBe(before);
  });

  it("outside the program only the window itself hears of notices", async () => {
    const r = rig(false);
    r.manager.show(device);
    r.manager.listen()();
    await Promise.resolve();
    expect(r.sent).toEqual([]);
    expect(r.shown).toBe(0);
    expect(r.local).toHaveLength(1);
  });
});

describe("companion preferences", () => {
  beforeEach(() => localStorage.clear());

  it.each([
    ["absent", null, { deviceSwitch: "ask", meetingDetection: true }],
    ["unreadable", "{", { deviceSwitch: "ask", meetingDetection: true }],
    ["automatic, detection off", '{"deviceSwitch":"automatic","meetingDetection":false}', { deviceSwitch: "automatic", meetingDetection: false }],
    ["unknown behaviour, detection not exactly false", '{"deviceSwitch":"sometimes","meetingDetection":0}', { deviceSwitch: "ask", meetingDetection: true }],
  ])("reads %s", (_name, stored, expected) => {
    if (stored !== null) localStorage.setItem(COMPANION_PREFERENCES_KEY, stored);
    expect(readCompanionPreferences()).toEqual(expected);
  });

  it("a changed device behaviour forgets the declined devices; an unchanged one keeps them", () => {
    localStorage.setItem(DECLINED_DEVICES_KEY, '["Desk Headset"]');
    saveCompanionPreferences({ deviceSwitch: "ask", meetingDetection: false });
    expect(localStorage.getItem(DECLINED_DEVICES_KEY)).not.toBeNull();
    const changed = vi.fn();
    window.addEventListener("companion-preferences-changed", changed);
    saveCompanionPreferences({ deviceSwitch: "off", meetingDetection: false });
    window.removeEventListener("companion-preferences-changed", changed);
    expect(localStorage.getItem(DECLINED_DEVICES_KEY)).toBeNull();
    expect(changed).toHaveBeenCalledTimes(1);
  });

  it("a storage failure reaches the caller", () => {
    const refusing = { getItem: () => null, removeItem: () => {}, setItem: () => { throw new Error("quota"); } } as unknown as Storage;
    expect(() => saveCompanionPreferences({ deviceSwitch: "ask", meetingDetection: true }, refusing)).toThrow("quota");
  });
});
