// The capture view: the session list's numbering and header, the shortcut texts, the last result's
// label and copy failure, and the clear-error button.
import { afterEach, describe, expect, it, vi } from "vitest";
import { cleanup, fireEvent, render, waitFor } from "@testing-library/preact";
import { LocaleProvider } from "../src/i18n/LocaleProvider";
import { CaptureView, type CaptureViewProps } from "../src/capture/CaptureView";
import { SESSION_ROWS_SHOWN } from "../src/capture/SessionDictationList";
import { en } from "../src/i18n/tables/en";
import type { QuickDictation } from "../src/history/quickDictations";
import { installNative, type NativeStub } from "./support/native";
import { ShortcutRegistrar } from "../src/shortcuts/registrar";

const entry = (n: number, durationSeconds: number): QuickDictation => ({
  id: `id-${n}`,
  userId: "u1",
  text: `Dictation ${n}`,
  createdAt: `2026-12-15T0${n}:0${n}:00.000Z`,
  durationSeconds,
});

function props(overrides: Partial<CaptureViewProps> = {}): CaptureViewProps {
  return {
    mode: "dictation",
    onModeChange: vi.fn(),
    dictationState: "idle",
    statusMessage: (t) => t.dictation.idle,
    pushToTalkAccelerator: "CommandOrControl+Shift+Space",
    pasteLastAccelerator: "CommandOrControl+Alt+V",
    pushToTalkError: null,
    lastText: "",
    lastTextSaved: false,
    sessionDictations: [],
    orb: { down: vi.fn(), up: vi.fn(), leave: vi.fn() },
    onReset: vi.fn(),
    ...overrides,
  };
}

let native: NativeStub | undefined;
afterEach(() => {
  cleanup();
  native?.uninstall();
  native = undefined;
});

const show = (p: CaptureViewProps) => render(<LocaleProvider><CaptureView {...p} /></LocaleProvider>);

describe("capture view", () => {
  it("numbers this run's dictations from the newest down to 01 and names the paste-last keys", () => {
    const view = show(props({ sessionDictations: [entry(3, 75), entry(2, 3661), entry(1, 0.4)] }));
    const list = view.container.querySelector(".session-dictations")!;
    expect(list.getAttribute("aria-label")).toBe(en.capture.sessionLabel);
    expect([...list.querySelectorAll(".session-number")].map((n) => n.textContent)).toEqual(["03", "02", "01"]);
    expect(list.querySelector("h3")!.textContent).toBe("3 dictations");
    expect(list.querySelector("header strong")!.textContent).toBe("Ctrl + Alt + V");
    expect([...list.querySelectorAll("small")].map((s) => s.textContent!.split(" · ")[0])).toEqual(["1:15", "1:01:01", "0:00"]);
    expect(view.container.querySelector(".shortcut")!.textContent).toBe("Ctrl+Shift+Space");
  });

  it("after a day of dictation counts every one but shows only the newest rows", () => {
    const day = Array.from({ length: 300 }, (_, i) => ({ ...entry(1, 2), id: `id-${300 - i}`, text: `Dictation ${300 - i}` }));
    const view = show(props({ sessionDictations: day }));
    const list = view.container.querySelector(".session-dictations")!;
    expect(list.querySelector("h3")!.textContent).toBe("300 dictations");
    const numbers = [...list.querySelectorAll(".session-number")].map((n) => n.textContent);
    expect(numbers.length).toBe(SESSION_ROWS_SHOWN);
    expect(numbers.slice(0, 2)).toEqual(["300", "299"]);
    expect(list.querySelector("li p")!.textContent).toBe("Dictation 300");
    // the end of the list, where older rows are added as it scrolls into view
    expect(list.querySelector(".session-dictations-more")).not.toBeNull();
    cleanup();
    const short = show(props({ sessionDictations: day.slice(-SESSION_ROWS_SHOWN) }));
    expect(short.container.querySelectorAll(".session-dictation-list li").length).toBe(SESSION_ROWS_SHOWN);
    expect(short.container.querySelector(".session-dictations-more")).toBeNull();
  });

  it("in the error state offers to clear the error; elsewhere not", () => {
    const p = props({ dictationState: "error", statusMessage: "Could not start dictation." });
    const view = show(p);
    expect(view.container.querySelector(".orb-status")!.textContent).toBe("Could not start dictation.");
    fireEvent.click(view.getByText(en.capture.clearError));
    expect(p.onReset).toHaveBeenCalledTimes(1);
    cleanup();
    const listening = show(props({ dictationState: "listening" }));
    expect(listening.queryByText(en.capture.clearError)).toBeNull();
    expect(listening.container.querySelector(".capture-orb")!.getAttribute("aria-label")).toBe(en.capture.stopDictation);
  });

  it("labels the last result by its saved state and explains a failed copy", async () => {
    native = installNative((call) => (call.cmd === "copy_text" ? { error: "clipboard busy" } : { value: null }));
    const view = show(props({ lastText: "The last words.", lastTextSaved: false }));
    expect(view.getByText(en.capture.lastUnsaved)).toBeTruthy();
    fireEvent.click(view.getByText(en.common.copyText));
    await waitFor(() => expect(view.container.querySelector(".inline-alert")!.textContent).toBe("Could not copy. Select the text below and press Ctrl+C."));
    expect(native.calls.find((c) => c.cmd === "copy_text")!.args).toEqual({ text: "The last words." });
    cleanup();
    expect(show(props({ lastText: "The last words.", lastTextSaved: true })).getByText(en.capture.lastSaved)).toBeTruthy();
  });

  it("in German names the keys as German keyboards do: caps, the paste-last line and the copy hint", async () => {
    localStorage.setItem("parlune.desktop.uiLanguage", "de");
    native = installNative((call) => (call.cmd === "copy_text" ? { error: "clipboard busy" } : { value: null }));
    try {
      const view = show(props({ sessionDictations: [entry(1, 1)], lastText: "Die letzten Worte." }));
      await waitFor(() => expect(document.documentElement.lang).toBe("de"), { timeout: 20_000 });
      await waitFor(() => expect(view.container.querySelector(".shortcut")!.textContent).toBe("Strg+Shift+Leertaste"));
      expect(view.container.querySelector(".session-dictations header strong")!.textContent).toBe("Strg + Alt + V");
      fireEvent.click(view.container.querySelector(".last-result button")!);
      await waitFor(() => expect(view.container.querySelector(".inline-alert")!.textContent).toBe("Kopieren fehlgeschlagen. Markiere den Text unten und drücke Strg+C."));
    } finally {
      localStorage.removeItem("parlune.desktop.uiLanguage");
    }
  });

  it.each([
    ["push-to-talk, idle", "idle", false, en.dictation.idle, true],
    ["push-to-talk, listening", "listening", false, en.dictation.listening, true],
    ["hands-free, starting", "starting", true, en.dictation.startingMic, false],
    ["hands-free, listening", "listening", true, "Hands-free: speak freely. Press Ctrl+Shift+H again to insert the text.", false],
  ] as const)("%s: the status, and the hold hint only where holding is what ends it", (_case, state, handsFree, status, hint) => {
    const view = show(props({ dictationState: state, handsFree, statusMessage: status }));
    expect(view.container.querySelector(".orb-status")!.textContent).toBe(status);
    expect(view.queryByText(en.capture.holdHint) !== null).toBe(hint);
  });

  it("shows the slot of the chosen mode only, and a mode click only asks for the mode", () => {
    const p = props({ mode: "meeting", meetingCard: <p>meeting card</p>, sessionDictations: [entry(1, 1)] });
    const view = show(p);
    expect(view.getByText("meeting card")).toBeTruthy();
    expect(view.container.querySelector(".capture-card")).toBeNull();
    expect(view.container.querySelector(".session-dictations")).toBeNull();
    fireEvent.click(view.getByText(en.capture.modeUpload));
    expect(p.onModeChange).toHaveBeenCalledWith("import");
    expect(view.getByText(en.capture.modeMeeting).getAttribute("aria-pressed")).toBe("true");
  });

  it("a refused push-to-talk offers another attempt, which registers once the combination is free", async () => {
    let held = true;
    const registered: string[] = [];
    const registrar = new ShortcutRegistrar({
      insideApp: true,
      storage: localStorage,
      plugin: {
        register: async ([accelerator]) => {
          if (held) throw "HotKey already registered";
          registered.push(accelerator!);
        },
        unregister: async () => {},
        unregisterAll: async () => {},
      },
    });
    registrar.start();
    registrar.setSession({ userId: "user-1", onboardingFinished: true });
    const settled = async () => {
      for (let i = 0; i < 3; i++) await registrar.idle();
    };
    await settled();
    const view = show(props({ pushToTalkError: registrar.current().pushToTalk.error }));
    expect(view.container.querySelector(".card-error")!.textContent).toBe(
      "Your computer could not reserve this shortcut: HotKey already registered",
    );
    held = false;
    fireEvent.click(view.getByText(en.common.tryAgain));
    await settled();
    expect(registered).toContain("CommandOrControl+Shift+Space");
    expect(registrar.current().pushToTalk.error).toBeNull();
    await registrar.stop();
    view.rerender(<LocaleProvider><CaptureView {...props({ pushToTalkError: null })} /></LocaleProvider>);
    expect(view.queryByText(en.common.tryAgain)).toBeNull();
  });
});
