// The settings section of the microphone icon, and the main window's audio provider for the overlay.
import { afterEach, beforeEach, describe, expect, it, vi } from "vitest";
import { cleanup, fireEvent, render, waitFor } from "@testing-library/preact";
import { LocaleProvider } from "../src/i18n/LocaleProvider";
import { OverlaySettingsPanel } from "../src/overlay/OverlaySettingsPanel";
import { OVERLAY_PREFERENCES_KEY, saveOverlayPreferences, DEFAULT_OVERLAY_PREFERENCES } from "../src/overlay/preferences";
import { CompanionAudioProvider, type CompanionAudioProviderProps } from "../src/companion/CompanionAudioProvider";
import { companionNotices, COMPANION_PREFERENCES_KEY, DECLINED_DEVICES_KEY } from "../src/shared/companionNotices";
import { installNative, type NativeStub } from "./support/native";

beforeEach(() => localStorage.clear());
afterEach(() => cleanup());

const stored = () => JSON.parse(localStorage.getItem(OVERLAY_PREFERENCES_KEY) ?? "{}");

describe("overlay settings panel", () => {
  function panel(controller = { hideOverlay: vi.fn(async () => true), reshowOverlay: vi.fn(async () => true) }) {
    const view = render(
      <LocaleProvider>
        <OverlaySettingsPanel controller={controller} />
      </LocaleProvider>,
    );
    return { view, controller };
  }

  it("the switch hides and shows the icon and tells how to bring it back", async () => {
    const { view, controller } = panel();
    const toggle = view.getByRole("switch", { name: "Show microphone icon" });
    fireEvent.click(toggle);
    expect(stored().hidden).toBe(true);
    expect(controller.hideOverlay).toHaveBeenCalledWith(0);
    expect(view.container.textContent).toContain("The microphone icon is hidden. Your shortcut still works.");
    fireEvent.click(toggle);
    expect(stored().hidden).toBe(false);
    expect(controller.reshowOverlay).toHaveBeenCalledTimes(1);
  });

  it("a failed show is reported", async () => {
    const { view } = panel({ hideOverlay: vi.fn(async () => true), reshowOverlay: vi.fn(async () => false) });
    saveOverlayPreferences({ ...DEFAULT_OVERLAY_PREFERENCES, hidden: true });
    fireEvent.click(await view.findByRole("switch", { name: "Show microphone icon" }));
    expect((await view.findByRole("alert")).textContent).toBe("Could not show the microphone icon. Please restart Parlune.");
  });

  it("sliders store size, transparency and position with their shown values", () => {
    const { view } = panel();
    const [size, transparency, horizontal, vertical] = [...view.container.querySelectorAll("input[type=range]")] as HTMLInputElement[];
    expect(size!.min + ".." + size!.max + "/" + size!.step).toBe("28..72/2");
    fireEvent.input(size!, { target: { value: "50" } });
    fireEvent.input(transparency!, { target: { value: "35" } });
    fireEvent.input(horizontal!, { target: { value: "20" } });
    fireEvent.input(vertical!, { target: { value: "0" } });
    expect(stored()).toMatchObject({ size: 50, opacity: 0.65, x: 20, y: 0 });
    expect(view.container.textContent).toContain("50 px");
    expect(view.container.textContent).toContain("35%");
    expect(view.container.textContent).toContain("20% · left to right");
    expect(view.container.textContent).toContain("0% · top to bottom");
  });

  it("the quiet dot hides the size slider; a change saved elsewhere shows at once; reset restores", async () => {
    const { view, controller } = panel();
    fireEvent.click(view.getByRole("button", { name: "Quiet dot" }));
    expect(view.container.querySelectorAll("input[type=range]")).toHaveLength(3);
    expect(view.container.textContent).toContain("A 12 px dot with a larger invisible click target.");
    // the overlay window stored a dragged position
    localStorage.setItem(OVERLAY_PREFERENCES_KEY, JSON.stringify({ ...stored(), x: 7 }));
    window.dispatchEvent(new StorageEvent("storage", { key: OVERLAY_PREFERENCES_KEY }));
    await waitFor(() => expect(view.container.textContent).toContain("7% · left to right"));
    fireEvent.click(view.getByRole("button", { name: "Reset icon appearance" }));
    expect(stored()).toEqual(DEFAULT_OVERLAY_PREFERENCES);
    expect(controller.reshowOverlay).toHaveBeenCalled();
  });

  it("a storage that refuses shows the save error", () => {
    const { view } = panel();
    const spy = vi.spyOn(localStorage, "setItem").mockImplementation(() => {
      throw new Error("quota");
    });
    fireEvent.click(view.getByRole("button", { name: "Quiet dot" }));
    spy.mockRestore();
    expect(view.getByRole("alert").textContent).toBe("Could not save these preferences. Please try again.");
  });
});

describe("the main window's audio provider", () => {
  let native: NativeStub;
  beforeEach(() => {
    native = installNative(() => ({ value: null }), "main");
  });
  afterEach(() => {
    companionNotices.dismiss();
    native.uninstall();
  });

  const mic = (i: number, name: string) => ({ id: `input:${i}:${name}`, name, isDefault: i === 0, continuity: false });
  const base = (): CompanionAudioProviderProps => ({
    ready: true,
    loading: false,
    devices: { microphones: [mic(0, "Built-in")], outputs: [] },
    dictationMicrophones: [{ id: "w1", name: "Built-in" }],
    selection: { dictation: "", microphone: "", output: "" },
    busy: false,
    refresh: vi.fn(async () => {}),
    select: vi.fn(),
  });
  const sent = (event: string) => native.calls.filter((c) => c.cmd === "plugin:event|emit_to" && c.args.event === event).map((c) => c.args.payload);

  it("asks first, declines by name, and ignores picker choices naming unknown devices", async () => {
    const props = base();
    const view = render(<CompanionAudioProvider {...props} />);
    const headset = { ...props, devices: { microphones: [mic(0, "Built-in"), mic(1, "Desk Headset")], outputs: [] } };
    view.rerender(<CompanionAudioProvider {...headset} />);
    expect(companionNotices.notice).toMatchObject({ kind: "device", title: "New audio device", detail: "Desk Headset. Use this for your next recording?", action: "Switch", secondary: "Keep current" });
    companionNotices.respond(companionNotices.notice!.id, "secondary");
    expect(JSON.parse(localStorage.getItem(DECLINED_DEVICES_KEY)!)).toEqual(["Desk Headset"]);
    expect(props.select).not.toHaveBeenCalled();
    await waitFor(() => expect(native.listeners.size).toBeGreaterThanOrEqual(4));
    native.emit("companion-audio-select", { dictation: "w1", microphone: "input:7:Gone", output: "" });
    native.emit("companion-audio-select", { dictation: "w1", microphone: "input:1:Desk Headset", output: "" });
    await waitFor(() => expect(props.select).toHaveBeenCalledTimes(1));
    expect(props.select).toHaveBeenCalledWith({ dictation: "w1", microphone: "input:1:Desk Headset", output: "" });
    native.emit("companion-audio-request", {});
    await waitFor(() => expect(props.refresh).toHaveBeenCalled());
    expect(sent("companion-audio").at(-1)).toMatchObject({ busy: false, dictationMicrophones: [{ id: "w1", name: "Built-in" }] });
  });

  it("automatic switches at once and Undo restores the earlier choices", () => {
    localStorage.setItem(COMPANION_PREFERENCES_KEY, JSON.stringify({ deviceSwitch: "automatic" }));
    const props = { ...base(), selection: { dictation: "w1", microphone: "input:0:Built-in", output: "" } };
    const view = render(<CompanionAudioProvider {...props} />);
    const headset = { ...props, devices: { microphones: [mic(0, "Built-in"), mic(1, "Desk Headset")], outputs: [] } };
    view.rerender(<CompanionAudioProvider {...headset} />);
    expect(props.select).toHaveBeenLastCalledWith({ dictation: "w1", microphone: "input:1:Desk Headset", output: "" });
    expect(companionNotices.notice).toMatchObject({ title: "Audio choice updated", detail: "Desk Headset. Ready for your next recording.", action: "Undo", secondary: "Keep" });
    companionNotices.respond(companionNotices.notice!.id, "primary");
    expect(props.select).toHaveBeenLastCalledWith({ dictation: "w1", microphone: "input:0:Built-in", output: "" });
  });

  it("a device plugged in during a dictation is offered about 1.5 s after it ends, after a refresh", async () => {
    vi.useFakeTimers();
    try {
      const props = base();
      const view = render(<CompanionAudioProvider {...props} />);
      const headsetLists = { microphones: [mic(0, "Built-in"), mic(1, "Desk Headset")], outputs: [] };
      view.rerender(<CompanionAudioProvider {...props} busy devices={headsetLists} />);
      expect(companionNotices.notice).toBeNull();
      view.rerender(<CompanionAudioProvider {...props} devices={headsetLists} />);
      expect(companionNotices.notice).toBeNull();
      await vi.advanceTimersByTimeAsync(1499);
      expect(props.refresh).not.toHaveBeenCalled();
      await vi.advanceTimersByTimeAsync(1);
      expect(props.refresh).toHaveBeenCalledTimes(1);
      view.rerender(<CompanionAudioProvider {...props} devices={headsetLists} loading />);
      view.rerender(<CompanionAudioProvider {...props} devices={headsetLists} />);
      expect(companionNotices.notice?.title).toBe("New audio device");
    } finally {
      vi.useRealTimers();
    }
  });
});
