import { afterEach, describe, expect, it } from "vitest";
import { act, cleanup, render } from "@testing-library/preact";
import { ShortcutRecorder } from "../src/shortcuts/ShortcutRecorder";

afterEach(() => cleanup());

// One step of a key sequence: "+key" presses, "-key" releases; the modifier states follow the keys
// held so far, as the browser reports them (a released modifier is no longer down on its own keyup).
type Step = string;

const MODIFIER_OF: Record<string, "ctrlKey" | "altKey" | "shiftKey" | "metaKey"> = {
  Control: "ctrlKey",
  Alt: "altKey",
  Shift: "shiftKey",
  Meta: "metaKey",
};

function play(steps: Step[], target: EventTarget = document.body) {
  const down = new Set<string>();
  const results: { defaultPrevented: boolean }[] = [];
  for (const step of steps) {
    const pressed = step.startsWith("+");
    const key = step.slice(1);
    if (pressed) down.add(key);
    else down.delete(key);
    const flags = { ctrlKey: false, altKey: false, shiftKey: false, metaKey: false };
    for (const held of down) {
      const flag = MODIFIER_OF[held];
      if (flag) flags[flag] = true;
    }
    const event = new KeyboardEvent(pressed ? "keydown" : "keyup", { key, bubbles: true, cancelable: true, ...flags });
    act(() => {
      target.dispatchEvent(event);
    });
    results.push({ defaultPrevented: event.defaultPrevented });
  }
  return results;
}

function setup(value = "CommandOrControl+Shift+Space") {
  const changes: string[] = [];
  const recording: boolean[] = [];
  const view = render(
    <ShortcutRecorder value={value} onChange={(a) => changes.push(a)} onRecordingChange={(r) => recording.push(r)} />,
  );
  const button = () => view.container.querySelector("button")!;
  const text = () => view.container.textContent ?? "";
  const caps = () => [...view.container.querySelectorAll("kbd")].map((k) => k.textContent);
  return { view, changes, recording, button, text, caps };
}

describe("ShortcutRecorder", () => {
  it("shows the label, the key caps with their spoken name and Change at rest", () => {
    const { view, caps, button, text } = setup();
    expect(caps()).toEqual(["Ctrl", "Shift", "Space"]);
    expect(view.getByRole("img").getAttribute("aria-label")).toBe("Ctrl plus Shift plus Space");
    expect(button().textContent).toBe("Change");
    expect(text()).toContain("Your Parlune shortcut");
    expect(text()).toContain("Use at least one modifier. Super-key combinations and F12 can’t be used.");
  });

  // Sequences after "Change": the accelerator handed over (or none) and the texts on screen.
  it.each([
    {
      name: "Ctrl, Shift, Space, then everything released",
      steps: ["+Control", "+Shift", "+ ", "-Shift", "-Control", "- "],
      change: ["CommandOrControl+Shift+Space"],
      shows: "Shortcut captured. Checking availability on your computer.",
      stillRecording: false,
      confirmation: true,
    },
    {
      name: "the main key let go first: finishes only when the modifiers are up",
      steps: ["+Control", "+Alt", "+ArrowLeft", "-ArrowLeft", "-Alt", "-Control"],
      change: ["CommandOrControl+Alt+Left"],
      shows: "Shortcut captured.",
      stillRecording: false,
      confirmation: true,
    },
    {
      name: "H released and J pressed while the modifiers are held: J wins",
      steps: ["+Control", "+Shift", "+h", "-h", "+j", "-j", "-Shift", "-Control"],
      change: ["CommandOrControl+Shift+J"],
      shows: "Shortcut captured.",
      stillRecording: false,
      confirmation: true,
    },
    {
      name: "Space alone is refused and recording goes on",
      steps: ["+ ", "- "],
      change: [],
      shows: "Add Ctrl, Alt or Shift so normal typing is never intercepted.",
      stillRecording: true,
      confirmation: false,
    },
    {
      name: "Super+Alt+D is refused",
      steps: ["+Meta", "+Alt", "+d", "-d", "-Alt", "-Meta"],
      change: [],
      shows: "Super-key shortcuts are reserved for the desktop. Use Ctrl, Alt or Shift.",
      stillRecording: true,
      confirmation: false,
    },
    {
      name: "Ctrl+F12 is refused with the key's name",
      steps: ["+Control", "+F12", "-F12", "-Control"],
      change: [],
      shows: "F12 can’t be used in a shortcut. Choose another key.",
      stillRecording: true,
      confirmation: false,
    },
    {
      name: "an error stays after a valid combination of the same recording, without the confirmation",
      steps: ["+Control", "+Tab", "-Tab", "+k", "-k", "-Control"],
      change: ["CommandOrControl+K"],
      shows: "Tab can’t be used in a shortcut. Choose another key.",
      stillRecording: false,
      confirmation: false,
    },
    {
      name: "Escape cancels even with modifiers held",
      steps: ["+Control", "+Shift", "+k", "+Escape", "-Escape", "-k", "-Shift", "-Control"],
      change: [],
      shows: "Change",
      stillRecording: false,
      confirmation: false,
    },
  ])("$name", ({ steps, change, shows, stillRecording, confirmation }) => {
    const rig = setup();
    act(() => rig.button().click());
    expect(rig.text()).toContain("Press your full combination");
    expect(rig.text()).toContain("Hold Ctrl, Alt or Shift and press one other key. Esc cancels.");
    expect(rig.button().textContent).toContain("Cancel");
    play(steps);
    expect(rig.changes).toEqual(change);
    expect(rig.text()).toContain(shows);
    expect(rig.recording).toEqual(stillRecording ? [true] : [true, false]);
    expect(rig.text().includes("Checking availability on your computer.")).toBe(confirmation);
  });

  it("shows the captured caps and the release hint while keys are still down", () => {
    const rig = setup();
    act(() => rig.button().click());
    play(["+Control", "+Alt", "+v"]);
    expect(rig.caps()).toEqual(["Ctrl", "Alt", "V"]);
    expect(rig.text()).toContain("Now release every key to save it.");
    expect(rig.changes).toEqual([]);
  });

  it("takes every key first and suppresses it while recording, and only then", () => {
    const rig = setup();
    const seen: string[] = [];
    const input = document.createElement("input");
    document.body.append(input);
    input.addEventListener("keydown", (e) => seen.push(`input ${e.key}`));
    window.addEventListener("keydown", (e) => seen.push(`window ${e.key}`));
    const outside = play(["+a", "-a"], input);
    expect(seen).toEqual(["input a", "window a"]);
    expect(outside[0]!.defaultPrevented).toBe(false);

    seen.length = 0;
    act(() => rig.button().click());
    const inside = play(["+Control", "+b", "-b", "-Control"], input);
    expect(seen).toEqual([]);
    expect(inside.every((r) => r.defaultPrevented)).toBe(true);
    expect(rig.changes).toEqual(["CommandOrControl+B"]);

    // After the recording the page has its keys back.
    play(["+c", "-c"], input);
    expect(seen).toEqual(["input c", "window c"]);
    input.remove();
  });

  it("Cancel drops the captured combination and Change starts clean", () => {
    const rig = setup();
    act(() => rig.button().click());
    play(["+Control", "+Tab", "-Tab", "+Alt", "+m"]);
    act(() => rig.button().click());
    expect(rig.changes).toEqual([]);
    expect(rig.recording).toEqual([true, false]);
    expect(rig.caps()).toEqual(["Ctrl", "Shift", "Space"]);
    expect(rig.text()).toContain("Tab can’t be used in a shortcut.");
    act(() => rig.button().click());
    expect(rig.text()).not.toContain("Tab can’t be used in a shortcut.");
    // The keys of the cancelled attempt are still up/down in the browser; their release saves nothing.
    play(["-m", "-Alt", "-Control"]);
    expect(rig.changes).toEqual([]);
  });

  it("reports the end of the recording when it goes away while recording", () => {
    const rig = setup();
    act(() => rig.button().click());
    act(() => rig.view.unmount());
    expect(rig.recording).toEqual([true, false]);
  });

  it("finishes when the last modifier's release still reports it down, as on X", () => {
    const rig = setup();
    act(() => rig.button().click());
    const send = (type: string, key: string, flags: Partial<Record<"ctrlKey" | "altKey" | "shiftKey" | "metaKey", boolean>>) =>
      act(() => void document.body.dispatchEvent(new KeyboardEvent(type, { key, bubbles: true, cancelable: true, ...flags })));
    send("keydown", "Control", { ctrlKey: true });
    send("keydown", "Alt", { ctrlKey: true, altKey: true });
    send("keydown", "d", { ctrlKey: true, altKey: true });
    // each release carries the state from before it
    send("keyup", "d", { ctrlKey: true, altKey: true });
    send("keyup", "Alt", { ctrlKey: true, altKey: true });
    expect(rig.changes).toEqual([]);
    send("keyup", "Control", { ctrlKey: true });
    expect(rig.changes).toEqual(["CommandOrControl+Alt+D"]);
    expect(rig.recording).toEqual([true, false]);
  });

  // After Ctrl+Alt+D was handed over, the owner's registration state in turn: the confirmation stays
  // while it checks and ends at its answer.
  it.each([
    { name: "the old keys still shown as ready", value: "CommandOrControl+Shift+Space", ready: true, refused: false, confirming: true },
    { name: "the new keys, still checking", value: "CommandOrControl+Alt+D", ready: false, refused: false, confirming: true },
    { name: "the new keys ready", value: "CommandOrControl+Alt+D", ready: true, refused: false, confirming: false },
    { name: "the new keys refused", value: "CommandOrControl+Alt+D", ready: false, refused: true, confirming: false },
  ])("the confirmation with $name", ({ value, ready, refused, confirming }) => {
    const changes: string[] = [];
    const recorder = (props: { value: string; ready: boolean; refused: boolean }) => (
      <ShortcutRecorder value={props.value} onChange={(a) => changes.push(a)} registration={{ ready: props.ready, refused: props.refused }} />
    );
    const view = render(recorder({ value: "CommandOrControl+Shift+Space", ready: true, refused: false }));
    act(() => view.container.querySelector("button")!.click());
    play(["+Control", "+Alt", "+d", "-d", "-Alt", "-Control"]);
    expect(changes).toEqual(["CommandOrControl+Alt+D"]);
    view.rerender(recorder({ value, ready, refused }));
    expect((view.container.textContent ?? "").includes("Shortcut captured. Checking availability on your computer.")).toBe(confirming);
    // once answered it stays gone, also when the registration is made again later
    if (!confirming) {
      view.rerender(recorder({ value, ready: false, refused: false }));
      expect(view.container.textContent).not.toContain("Checking availability");
    }
  });

  it("uses the given label and description", () => {
    const view = render(
      <ShortcutRecorder value="CommandOrControl+Alt+V" onChange={() => {}} label="Insert last dictation" description="Inserts it again." />,
    );
    expect(view.container.textContent).toContain("Insert last dictation");
    expect(view.container.textContent).toContain("Inserts it again.");
  });
});
