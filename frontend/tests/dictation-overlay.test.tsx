// The overlay page against the bridge stub and the simulated desktop: what it shows for each state, what it sends to the
// main window, the menu, the audio pickers, move mode and the notice card.
import { afterEach, beforeEach, describe, expect, it } from "vitest";
import { cleanup, fireEvent, render, waitFor } from "@testing-library/preact";
import DictationOverlay from "../src/overlay/DictationOverlay";
import { LocaleProvider } from "../src/i18n/LocaleProvider";
import { OVERLAY_PREFERENCES_KEY } from "../src/overlay/preferences";
import { installNative, type NativeStub } from "./support/native";
import { SimulatedDesktop } from "./support/simulatedDesktop";

let native: NativeStub;
let desktop: SimulatedDesktop;

const sentTo = (event: string) =>
  native.calls.filter((c) => c.cmd === "plugin:event|emit_to" && c.args.event === event).map((c) => c.args.payload);
const callsOf = (cmd: string) => native.calls.filter((c) => c.cmd === cmd);

async function mount() {
  const view = render(
    <LocaleProvider>
      <DictationOverlay />
    </LocaleProvider>,
  );
  await waitFor(() => expect(sentTo("companion-ready")).toHaveLength(1));
  await waitFor(() => expect(sentTo("overlay-ready")).toHaveLength(1));
  return view;
}

beforeEach(() => {
  localStorage.clear();
  desktop = new SimulatedDesktop();
  desktop.cursor = { x: 500, y: 500 };
  desktop.windows.overlay = { x: 866, y: 980, width: 44, height: 44, visible: true, ignoreCursor: false };
  native = installNative((call) => desktop.answer(call.cmd, call.args) ?? { value: null }, "overlay");
});
afterEach(() => {
  cleanup();
  native.uninstall();
});

describe("the overlay page", () => {
  it("at mount asks for its idle size and announces itself to the main window", async () => {
    const view = await mount();
    expect(callsOf("plugin:window|set_size")[0]!.args.value).toEqual({ type: "Logical", width: 44, height: 44 });
    expect(view.getByRole("button", { name: "Open Parlune quick actions" }).className).toBe("desktop-overlay idle");
    const events = callsOf("plugin:event|listen").map((c) => c.args.event);
    expect(events).toEqual(expect.arrayContaining(["dictation-overlay", "overlay-ping", "overlay-environment-changed", "window://moved", "window://scale-changed", "companion-notice", "companion-audio"]));
  });

  it.each([
    ["listening", "Speak now", "Speak now", "stop-dictation", true],
    ["meeting", "Recording 0:05 · stop", "Recording 0:05 · stop", "stop-meeting", true],
    ["error", "", "Check Parlune", "open-app", false],
    ["processing", "", "Transcribing", null, false],
    ["done", "Typed at your cursor", "Typed at your cursor", null, false],
  ] as const)("state %s shows its text and a click sends %s", async (state, message, text, action, recording) => {
    const view = await mount();
    native.emit("dictation-overlay", { state, message });
    const pill = await view.findByRole("button", { name: text });
    expect(pill.className).toBe(`desktop-overlay ${state}`);
    expect(view.container.querySelector(".overlay-pill-shell")!.classList.contains("is-recording")).toBe(recording);
    expect(view.queryByRole("button", { name: "Hide recording indicator; recording continues" }) !== null).toBe(recording);
    fireEvent.click(pill);
    await new Promise((r) => setTimeout(r, 10));
    expect(sentTo("dictation-overlay-action")).toEqual(action ? [{ action }] : []);
    if (state === "processing" || state === "done") {
      await waitFor(() => expect(callsOf("plugin:window|set_ignore_cursor_events").at(-1)?.args.value).toBe(true));
    }
  });

  it("the minimise button of a recording pill sends hide-recording-overlay", async () => {
    const view = await mount();
    native.emit("dictation-overlay", { state: "meeting", message: "Recording 0:01 · stop" });
    fireEvent.click(await view.findByRole("button", { name: "Hide recording indicator; recording continues" }));
    await waitFor(() => expect(sentTo("dictation-overlay-action")).toEqual([{ action: "hide-recording-overlay" }]));
  });

  it("the idle pill opens the quick actions; an action closes them; a listening state closes them too", async () => {
    const view = await mount();
    fireEvent.click(view.getByRole("button", { name: "Open Parlune quick actions" }));
    const menu = await view.findByRole("region", { name: "Parlune quick actions" });
    await waitFor(() => expect(callsOf("plugin:window|set_size").map((c) => c.args.value)).toContainEqual({ type: "Logical", width: 276, height: 362 }));
    const titles = [...menu.querySelectorAll(".overlay-menu-item strong")].map((e) => e.textContent);
    expect(titles).toEqual(["Hands-free dictation", "Open Parlune", "Microphones & sound", "Capture a meeting", "Move microphone icon", "Hide microphone icon"]);
    expect(menu.textContent).toContain("No keys to hold · Ctrl+Shift+H");
    fireEvent.click(view.getByText("Capture a meeting"));
    await waitFor(() => expect(sentTo("dictation-overlay-action")).toEqual([{ action: "start-meeting" }]));
    expect(view.queryByRole("region", { name: "Parlune quick actions" })).toBeNull();
    // right-click opens it in any state; a non-idle state closes it
    native.emit("dictation-overlay", { state: "done", message: "Pasted" });
    fireEvent.contextMenu(await view.findByRole("button", { name: "Pasted" }));
    expect(view.getByRole("region", { name: "Parlune quick actions" }).textContent).not.toContain("Hands-free dictation");
    native.emit("dictation-overlay", { state: "listening", message: "Speak now" });
    await view.findByRole("button", { name: "Speak now" });
    expect(view.queryByRole("region", { name: "Parlune quick actions" })).toBeNull();
  });

  it("hiding from the menu stores the preference and hides the window itself", async () => {
    const view = await mount();
    fireEvent.click(view.getByRole("button", { name: "Open Parlune quick actions" }));
    fireEvent.click(await view.findByText("Hide microphone icon"));
    await waitFor(() => expect(callsOf("overlay_set_visible").map((c) => c.args)).toContainEqual({ visible: false }));
    expect(JSON.parse(localStorage.getItem(OVERLAY_PREFERENCES_KEY)!).hidden).toBe(true);
  });

  it("answers a ping with its sequence number", async () => {
    await mount();
    native.emit("overlay-ping", 7);
    await waitFor(() => expect(callsOf("overlay_pong").map((c) => c.args)).toEqual([{ seq: 7 }]));
  });

  it("move mode: drag from the handle, store the position 180 ms after the last move, finish", async () => {
    const view = await mount();
    fireEvent.click(view.getByRole("button", { name: "Open Parlune quick actions" }));
    fireEvent.click(await view.findByText("Move microphone icon"));
    const handle = await view.findByRole("button", { name: "Drag microphone icon" });
    await waitFor(() => expect(callsOf("plugin:window|set_size").map((c) => c.args.value)).toContainEqual({ type: "Logical", width: 210, height: 46 }));
    fireEvent.pointerDown(handle, { button: 0 });
    await waitFor(() => expect(callsOf("plugin:window|start_dragging")).toHaveLength(1));
    fireEvent.pointerDown(handle, { button: 2 });
    // the user drags it to the top left corner of the work area
    desktop.move("overlay", 14, 14, false);
    native.emit("window://moved", { x: 14, y: 14 });
    await new Promise((r) => setTimeout(r, 100));
    native.emit("window://moved", { x: 14, y: 14 });
    await new Promise((r) => setTimeout(r, 100));
    expect(localStorage.getItem(OVERLAY_PREFERENCES_KEY)).toBeNull();
    await waitFor(() => expect(JSON.parse(localStorage.getItem(OVERLAY_PREFERENCES_KEY)!)).toMatchObject({ x: 0, y: 0 }));
    expect(callsOf("plugin:window|start_dragging")).toHaveLength(1);
    fireEvent.click(view.getByRole("button", { name: "Finish moving" }));
    await view.findByRole("button", { name: "Open Parlune quick actions" });
  });

  it("a notice ends move mode and shows the card above the pill; its buttons answer the main window", async () => {
    const view = await mount();
    fireEvent.click(view.getByRole("button", { name: "Open Parlune quick actions" }));
    fireEvent.click(await view.findByText("Move microphone icon"));
    await view.findByRole("button", { name: "Drag microphone icon" });
    const notice = { id: "n1", kind: "device", title: "New audio device", detail: "Desk Headset. Use this for your next recording?", action: "Switch", secondary: "Keep current" };
    native.emit("companion-notice", notice);
    const card = await view.findByRole("status", { name: "New audio device" });
    expect(view.queryByRole("button", { name: "Drag microphone icon" })).toBeNull();
    expect([...card.querySelectorAll(".companion-notice-actions button")].map((b) => b.textContent)).toEqual(["Keep current", "Switch"]);
    fireEvent.click(view.getByText("Switch"));
    fireEvent.click(view.getByRole("button", { name: "Dismiss notification" }));
    await waitFor(() => expect(sentTo("companion-response")).toEqual([{ id: "n1", action: "primary" }, { id: "n1", action: "dismiss" }]));
    expect(view.getByRole("status", { name: "New audio device" })).toBeTruthy(); // stays until main says so
    native.emit("companion-notice", null);
    await waitFor(() => expect(view.queryByRole("status", { name: "New audio device" })).toBeNull());
  });

  it("the audio pickers ask for the lists and send all three choices when one changes", async () => {
    const view = await mount();
    fireEvent.click(view.getByRole("button", { name: "Open Parlune quick actions" }));
    fireEvent.click(await view.findByText("Microphones & sound"));
    await waitFor(() => expect(sentTo("companion-audio-request")).toEqual([{}]));
    native.emit("companion-audio", {
      devices: {
        microphones: [{ id: "input:0:Built-in", name: "Built-in", isDefault: true, continuity: false }],
        outputs: [{ id: "output:0:Speakers", name: "Speakers", isDefault: true, continuity: false }],
      },
      dictationMicrophones: [{ id: "default", name: "Default" }, { id: "w1", name: "Built-in" }, { id: "w2", name: "Desk Headset" }],
      selection: { dictation: "w1", microphone: "", output: "output:0:Speakers" },
      busy: true,
    });
    await view.findByText("Changes apply to your next recording. To change where sound plays, use system settings.");
    const trigger = view.getByRole("button", { name: "Dictation microphone: Built-in" });
    fireEvent.click(trigger);
    const options = view.getAllByRole("option").map((o) => o.textContent);
    expect(options).toEqual(["Follow system default", "Built-in", "Desk Headset"]);
    fireEvent.click(view.getByRole("option", { name: "Desk Headset" }));
    await waitFor(() =>
      expect(sentTo("companion-audio-select")).toEqual([{ dictation: "w2", microphone: "", output: "output:0:Speakers" }]),
    );
    expect(view.getByRole("button", { name: "Meeting sound · capture from: Speakers" })).toBeTruthy();
  });

  it("an idle pill with the hidden preference hides its own window; a notice keeps it", async () => {
    localStorage.setItem(OVERLAY_PREFERENCES_KEY, JSON.stringify({ hidden: true }));
    await mount();
    await waitFor(() => expect(callsOf("overlay_set_visible").map((c) => c.args)).toEqual([{ visible: false }]));
    native.emit("companion-notice", { id: "n2", kind: "meeting", title: "Zoom meeting window detected", detail: "Starting a call?" });
    await new Promise((r) => setTimeout(r, 20));
    expect(callsOf("overlay_set_visible")).toHaveLength(1);
    native.emit("companion-notice", null);
    await waitFor(() => expect(callsOf("overlay_set_visible")).toHaveLength(2));
  });
});
