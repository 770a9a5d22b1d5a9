// Settings rows whose preference cannot be stored: the row says so and its switch keeps the old
// state; the meeting rows follow stored changes made by the other window.
import { afterEach, beforeEach, describe, expect, it, vi } from "vitest";
import { act, cleanup, fireEvent, render } from "@testing-library/preact";
import { LocaleProvider } from "../src/i18n/LocaleProvider";
import { MeetingPreferences } from "../src/settings/MeetingPreferences";
import { DictationSection } from "../src/settings/DictationSection";
import { AudioDeviceStore } from "../src/audio/deviceStore";
import { COMPANION_PREFERENCES_KEY } from "../src/shared/companionNotices";
import { FILLER_WORD_SETTING_KEY } from "../src/dictation/transcript";
import { forgetRuntimePlatformForTests, knownPlatform } from "../src/platform/runtimePlatform";
import { installNative } from "./support/native";

beforeEach(() => localStorage.clear());
afterEach(() => {
  vi.restoreAllMocks();
  cleanup();
});

const SAVE_FAILED = "Could not save this preference. Please try again.";
const slot = { accelerator: "Ctrl+Shift+Space", ready: true, error: null };

function refuseWrites() {
  return vi.spyOn(localStorage, "setItem").mockImplementation(() => {
    throw new DOMException("quota", "QuotaExceededError");
  });
}

/** The dictation section with these registration states. */
const dictationSection = (shortcuts: Parameters<typeof DictationSection>[0]["shortcuts"] = { pushToTalk: slot, handsFree: slot, pasteLast: slot }) => (
  <LocaleProvider>
    <DictationSection
      shortcuts={shortcuts}
      shortcutControl={{ setAccelerator: vi.fn(), setRecording: vi.fn() }}
      devices={new AudioDeviceStore({ listBackend: async () => ({ microphones: [], outputs: [] }), listWeb: async () => [] })}
    />
  </LocaleProvider>
);

const rows = {
  "filler words": () => render(dictationSection()),
  "meeting suggestions": () =>
    render(
      <LocaleProvider>
        <MeetingPreferences />
      </LocaleProvider>,
    ),
};
const switches = { "filler words": "Remove filler words", "meeting suggestions": "Suggest meeting recording" };

describe("settings rows", () => {
  it.each(Object.keys(rows) as (keyof typeof rows)[])("%s: a refused write keeps the switch and says so; a working one stores", (name) => {
    const view = rows[name]();
    const toggle = view.getByRole("switch", { name: switches[name] });
    expect(toggle.getAttribute("aria-checked")).toBe("true");
    const refused = refuseWrites();
    fireEvent.click(toggle);
    expect(toggle.getAttribute("aria-checked")).toBe("true");
    expect(view.container.textContent).toContain(SAVE_FAILED);
    refused.mockRestore();
    fireEvent.click(toggle);
    expect(toggle.getAttribute("aria-checked")).toBe("false");
    expect(view.container.textContent).not.toContain(SAVE_FAILED);
    const stored = name === "filler words" ? localStorage.getItem(FILLER_WORD_SETTING_KEY) : JSON.parse(localStorage.getItem(COMPANION_PREFERENCES_KEY)!).meetingDetection;
    expect(stored).toBe(name === "filler words" ? "false" : false);
  });

  it("the device behaviour buttons save at once and follow a change stored by the other window", () => {
    const view = rows["meeting suggestions"]();
    fireEvent.click(view.getByRole("button", { name: "Keep my choice" }));
    expect(JSON.parse(localStorage.getItem(COMPANION_PREFERENCES_KEY)!).deviceSwitch).toBe("off");
    expect(view.getByRole("button", { name: "Keep my choice" }).getAttribute("aria-pressed")).toBe("true");
    localStorage.setItem(COMPANION_PREFERENCES_KEY, JSON.stringify({ deviceSwitch: "automatic", meetingDetection: false }));
    act(() => void window.dispatchEvent(new StorageEvent("storage", { key: COMPANION_PREFERENCES_KEY })));
    expect(view.getByRole("button", { name: "Switch automatically" }).getAttribute("aria-pressed")).toBe("true");
    expect(view.getByRole("switch", { name: "Suggest meeting recording" }).getAttribute("aria-checked")).toBe("false");
  });

  it("every row says when its shortcut is ready, or shows its error", () => {
    const view = render(
      dictationSection({ pushToTalk: { ...slot, error: "Your computer could not reserve this shortcut." }, handsFree: slot, pasteLast: { ...slot, ready: false } }),
    );
    expect(view.getAllByText("Shortcut is ready.")).toHaveLength(1);
    expect(view.getAllByRole("alert").map((a) => a.textContent)).toContain("Your computer could not reserve this shortcut.");
    view.rerender(dictationSection());
    expect(view.getAllByText("Shortcut is ready.")).toHaveLength(3);
  });

  it("says in one sentence where the shortcuts work when the program answers that they fire only over X11 windows", async () => {
    const sentence = "In this session the shortcuts work only while an X11 window is in front.";
    const base = { platform: "linux", globalShortcut: true, textInjection: true, microphone: true, systemAudio: true };
    for (const [answer, shown] of [
      [{ ...base, shortcutsOverX11Only: true }, true],
      [base, false],
    ] as const) {
      forgetRuntimePlatformForTests();
      const native = installNative((call) => (call.cmd === "get_runtime_capabilities" ? { value: answer } : { value: null }));
      try {
        const view = render(dictationSection());
        // the answer has come once the page knows the platform; the section shows it in the next render
        await vi.waitFor(() => expect(knownPlatform()).toBe("linux"));
        await act(async () => {});
        if (shown) await vi.waitFor(() => expect(view.queryByText(sentence)).not.toBeNull());
        else expect(view.queryByText(sentence)).toBeNull();
        view.unmount();
      } finally {
        native.uninstall();
      }
    }
  });

  it("gives the desktop's key bindings with the chosen keys, ready to copy, when the program says the desktop binds them", async () => {
    const base = { platform: "linux", globalShortcut: true, textInjection: true, microphone: true, systemAudio: true };
    const ask = async (desktopKeyBindings?: { desktop: string; program: string }) => {
      forgetRuntimePlatformForTests();
      const native = installNative((call) =>
        call.cmd === "get_runtime_capabilities" ? { value: { ...base, ...(desktopKeyBindings ? { desktopKeyBindings } : {}) } } : { value: null },
      );
      const view = render(dictationSection({ pushToTalk: { ...slot, accelerator: "Alt+F9" }, handsFree: slot, pasteLast: slot }));
      await vi.waitFor(() => expect(knownPlatform()).toBe("linux"));
      await act(async () => {});
      return { native, view };
    };

    const sway = await ask({ desktop: "sway", program: "/usr/bin/parlune" });
    try {
      const lines = await vi.waitFor(() => sway.view.getByText(/bindsym/));
      expect(lines.textContent!.split("\n")).toEqual([
        "bindsym --no-repeat Mod1+F9 exec /usr/bin/parlune --shortcut push-to-talk --press",
        "bindsym --release Mod1+F9 exec /usr/bin/parlune --shortcut push-to-talk --release",
        "bindsym --no-repeat Ctrl+Shift+space exec /usr/bin/parlune --shortcut hands-free",
        "bindsym --no-repeat Ctrl+Shift+space exec /usr/bin/parlune --shortcut paste-last",
      ]);
      fireEvent.click(sway.view.getByRole("button", { name: "Shortcuts over every window" }));
      await vi.waitFor(() => expect(sway.view.getByText("Copied")).not.toBeNull());
      expect(sway.native.calls.find((c) => c.cmd === "copy_text")!.args).toEqual({ text: `${lines.textContent}\n` });
    } finally {
      sway.view.unmount();
      sway.native.uninstall();
    }

    // GNOME: one command per row, each with its keys, and none for holding push-to-talk
    const gnome = await ask({ desktop: "ubuntu:GNOME", program: "/opt/Parlune App/parlune" });
    try {
      await vi.waitFor(() => expect(gnome.view.getByText("Hands-free dictation (Ctrl+Shift+Space)")).not.toBeNull());
      expect(gnome.view.getAllByText(/--shortcut/).map((c) => c.textContent)).toEqual([
        "'/opt/Parlune App/parlune' --shortcut hands-free",
        "'/opt/Parlune App/parlune' --shortcut paste-last",
      ]);
      fireEvent.click(gnome.view.getByRole("button", { name: "Insert last dictation (Ctrl+Shift+Space)" }));
      await vi.waitFor(() => expect(gnome.native.calls.find((c) => c.cmd === "copy_text")!.args).toEqual({ text: "'/opt/Parlune App/parlune' --shortcut paste-last" }));
    } finally {
      gnome.view.unmount();
      gnome.native.uninstall();
    }

    const elsewhere = await ask();
    try {
      expect(elsewhere.view.queryByText("Shortcuts over every window")).toBeNull();
    } finally {
      elsewhere.view.unmount();
      elsewhere.native.uninstall();
    }
  });
});
