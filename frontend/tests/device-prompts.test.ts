// Which audio devices are offered, which names are remembered as declined, and when the tracker
// compares snapshots (never during a recording; 1.5 s after one, after a fresh look).
import { afterEach, describe, expect, it } from "vitest";
import {
  DevicePromptTracker,
  addDeclinedDevices,
  isAcceptableSelection,
  newAudioDevices,
  readDeclinedDevices,
  selectionStillPresent,
  type TrackerInput,
} from "../src/companion/devicePrompts";
import { DECLINED_DEVICES_KEY } from "../src/shared/companionNotices";

afterEach(() => localStorage.clear());

const mic = (index: number, name: string) => ({ id: `input:${index}:${name}`, name, isDefault: index === 0, continuity: false });
const out = (index: number, name: string) => ({ id: `output:${index}:${name}`, name, isDefault: index === 0, continuity: false });
const web = (id: string, name: string) => ({ id, name });
const none = new Set<string>();

describe("new devices", () => {
  const before = [mic(0, "Built-in Microphone")];
  it.each([
    ["a new device is offered", [mic(0, "Built-in Microphone"), mic(1, "Desk Headset")], ["Desk Headset"]],
    ["the same device at another position is not new", [mic(0, "Desk Headset"), mic(1, "Built-in Microphone")], ["Desk Headset"]],
    ["moved known device only", [mic(3, "Built-in Microphone")], []],
    ["CABLE Output (VB-Audio Virtual Cable)", [mic(1, "CABLE Output (VB-Audio Virtual Cable)")], []],
    ["Stereo Mix", [mic(1, "Stereo Mix (Realtek(R) Audio)")], []],
    ["loopback, aggregate, zoom and teams devices", [mic(1, "Monitor Loopback"), mic(2, "Aggregate Device"), mic(3, "ZoomAudioDevice"), mic(4, "Microsoft Teams Audio")], []],
    ["blank names, pseudo ids and continuity devices", [{ id: "input:1:  ", name: "  " }, { id: "default", name: "Default" }, { id: "communications", name: "Comms" }, { ...mic(2, "iPhone"), continuity: true }], []],
  ])("%s", (_name, current, names) => {
    expect(newAudioDevices(before, current, none).map((d) => d.name)).toEqual(names);
  });

  it("nothing is new while the previous list had no readable ids, and declined names stay quiet", () => {
    expect(newAudioDevices([web("", "Microphone 1")], [web("abc", "Desk Headset")], none)).toEqual([]);
    expect(newAudioDevices(before, [mic(1, "Desk Headset")], new Set(["Desk Headset"]))).toEqual([]);
    expect(newAudioDevices([], [mic(1, "Desk Headset")], none).map((d) => d.name)).toEqual(["Desk Headset"]);
  });
});

describe("declined devices", () => {
  it.each([
    ["Microphone (USB Audio Device)"],
    ["microphone (usb pnp sound device)"],
    ["Microphone (High Definition Audio Device)"],
    ["Microphone (Realtek(R) Audio)"],
    ["Microphone 2"],
    ["Default"],
    ["communications"],
  ])("the generic name %s is never stored", (name) => {
    addDeclinedDevices([name]);
    expect(readDeclinedDevices().size).toBe(0);
  });

  it("keeps order without duplicates and only the last 30", () => {
    addDeclinedDevices(["Desk Headset", "Desk Headset", "Microphone (Desk Headset)"]);
    expect([...readDeclinedDevices()]).toEqual(["Desk Headset", "Microphone (Desk Headset)"]);
    addDeclinedDevices(Array.from({ length: 29 }, (_, i) => `Device ${i + 1}`));
    const names = [...readDeclinedDevices()];
    expect(names).toHaveLength(30);
    expect(names[0]).toBe("Microphone (Desk Headset)");
    expect(names.at(-1)).toBe("Device 29");
  });

  it("reads only string entries, and nothing from broken text", () => {
    localStorage.setItem(DECLINED_DEVICES_KEY, '["A", 3, null, "B"]');
    expect([...readDeclinedDevices()]).toEqual(["A", "B"]);
    localStorage.setItem(DECLINED_DEVICES_KEY, "nope");
    expect(readDeclinedDevices().size).toBe(0);
  });
});

describe("the device snapshot tracker", () => {
  const base: TrackerInput = {
    microphones: [mic(0, "Built-in Microphone")],
    outputs: [out(0, "Speakers")],
    dictationMicrophones: [web("w1", "Built-in Microphone")],
    selection: { dictation: "", microphone: "", output: "" },
    busy: false,
  };
  const headset: TrackerInput = {
    ...base,
    microphones: [...base.microphones, mic(1, "Desk Headset")],
    dictationMicrophones: [...base.dictationMicrophones, web("w2", "Desk Headset")],
  };

  it("the first lists never prompt; a headset in both microphone lists is named once", () => {
    const t = new DevicePromptTracker();
    expect(t.step(base, 0, "ask", none)).toEqual({ kind: "none" });
    const step = t.step(headset, 10, "ask", none);
    expect(step).toEqual({
      kind: "propose",
      proposal: {
        proposed: { dictation: "w2", microphone: "input:1:Desk Headset", output: "" },
        previous: { dictation: "", microphone: "", output: "" },
        names: ["Desk Headset"],
        mode: "ask",
      },
    });
  });

  it("a device plugged in during a recording is offered only after the settle time and a fresh look", () => {
    const t = new DevicePromptTracker();
    t.step(base, 0, "ask", none);
    expect(t.step({ ...headset, busy: true }, 100, "ask", none)).toEqual({ kind: "none" });
    // the recording ended: a refresh is scheduled 1.5 s later, nothing is compared before it
    expect(t.step(headset, 1000, "ask", none)).toEqual({ kind: "schedule-refresh", at: 2500 });
    expect(t.step(headset, 2000, "ask", none)).toEqual({ kind: "none" });
    const step = t.step(headset, 2500, "ask", none);
    expect(step.kind).toBe("propose");
    // and only once
    expect(t.step(headset, 2600, "ask", none)).toEqual({ kind: "none" });
  });

  it.each([
    ["off", "off", none, "none"],
    ["declined", "ask", new Set(["Desk Headset"]), "none"],
    ["automatic", "automatic", none, "propose"],
  ] as const)("behaviour %s", (_name, mode, declined, kind) => {
    const t = new DevicePromptTracker();
    t.step(base, 0, mode, declined);
    expect(t.step(headset, 1, mode, declined).kind).toBe(kind);
  });

  it("empty lists are not a snapshot; a reset forgets the snapshot", () => {
    const t = new DevicePromptTracker();
    const empty = { ...base, microphones: [], outputs: [], dictationMicrophones: [] };
    t.step(empty, 0, "ask", none);
    expect(t.step(headset, 1, "ask", none)).toEqual({ kind: "none" });
    t.reset();
    expect(t.step(base, 2, "ask", none)).toEqual({ kind: "none" });
  });

  it("no dictation proposal when the earlier snapshot had no web microphones", () => {
    const t = new DevicePromptTracker();
    t.step({ ...base, dictationMicrophones: [] }, 0, "ask", none);
    const step = t.step({ ...base, dictationMicrophones: [web("w2", "Desk Headset")] }, 1, "ask", none);
    expect(step).toEqual({ kind: "none" });
  });
});

describe("selections from the overlay and from prompts", () => {
  const lists = { microphones: [mic(0, "A")], outputs: [out(0, "S")], dictationMicrophones: [web("w1", "A")] };
  it.each([
    ["all listed", { dictation: "w1", microphone: "input:0:A", output: "output:0:S" }, true],
    ["empty ids always pass", { dictation: "", microphone: "", output: "" }, true],
    ["an unlisted meeting microphone refuses the whole choice", { dictation: "w1", microphone: "input:9:Gone", output: "" }, false],
    ["a missing field", { dictation: "w1", microphone: "" }, false],
    ["a non-string id", { dictation: 1, microphone: "", output: "" }, false],
    ["not an object", "w1", false],
  ])("%s", (_name, payload, ok) => {
    expect(isAcceptableSelection(payload, lists)).toBe(ok);
  });

  it("a device unplugged before Switch falls back to the system default for that list", () => {
    expect(selectionStillPresent({ dictation: "w1", microphone: "input:1:Desk Headset", output: "output:0:S" }, lists)).toEqual({
      dictation: "w1",
      microphone: "",
      output: "output:0:S",
    });
  });
});
