// Device lists, stored choices, the picker and the microphone check.
import { afterEach, beforeEach, describe, expect, it, vi } from "vitest";
import { cleanup, fireEvent, render, waitFor } from "@testing-library/preact";
import {
  DEVICE_CHOICE_KEYS,
  listWebMicrophones,
  meterBars,
  meterLevel,
  readAudioSelection,
  refreshAudioDevices,
  writeAudioSelection,
  type AudioDeviceLists,
  type AudioSelection,
  type DeviceListsState,
  type WebMicrophone,
} from "../src/audio/devices";
import { MicrophoneCheck } from "../src/audio/MicrophoneCheck";
import { DeviceSelect } from "../src/shared/DeviceSelect";
import { LocaleProvider } from "../src/i18n/LocaleProvider";

beforeEach(() => localStorage.clear());
afterEach(() => cleanup());

function fakeMedia(inputs: { deviceId: string; label: string }[], labelled?: { deviceId: string; label: string }[]) {
  let opened = false;
  const stopped: string[] = [];
  return {
    stopped,
    media: {
      enumerateDevices: vi.fn(async () =>
        [...(opened && labelled ? labelled : inputs)].map((d) => ({ ...d, kind: "audioinput", groupId: "" }) as MediaDeviceInfo).concat([
          { deviceId: "out", label: "Speakers", kind: "audiooutput", groupId: "" } as MediaDeviceInfo,
        ]),
      ),
      getUserMedia: vi.fn(async () => {
        opened = true;
        return { getTracks: () => [{ stop: () => stopped.push("track") }] } as unknown as MediaStream;
      }),
    },
  };
}

describe("web microphones", () => {
  it("unnamed inputs are numbered among those with an id; inputs without an id are left out", async () => {
    const { media } = fakeMedia([{ deviceId: "", label: "" }, { deviceId: "a", label: "" }, { deviceId: "b", label: "" }]);
    expect(await listWebMicrophones({}, media)).toEqual([{ id: "a", name: "Microphone 1" }, { id: "b", name: "Microphone 2" }]);
    expect(media.getUserMedia).not.toHaveBeenCalled();
  });

  it("asking for labels opens the microphone briefly and reads the names", async () => {
    const { media, stopped } = fakeMedia([{ deviceId: "a", label: "" }], [{ deviceId: "a", label: "Desk Headset" }]);
    expect(await listWebMicrophones({ requestLabels: true }, media)).toEqual([{ id: "a", name: "Desk Headset" }]);
    expect(stopped).toEqual(["track"]);
  });

  it("no enumeration in the web view gives an empty list", async () => {
    expect(await listWebMicrophones({}, undefined)).toEqual([]);
  });
});

describe("refreshing the lists drops choices that disappeared", () => {
  const lists: AudioDeviceLists = {
    microphones: [{ id: "input:0:Built-in", name: "Built-in", isDefault: true, continuity: false }],
    outputs: [{ id: "output:0:Speakers", name: "Speakers", isDefault: true, continuity: false }],
  };

  async function run(selection: AudioSelection, web: WebMicrophone[], backend: () => Promise<AudioDeviceLists> = async () => lists) {
    writeAudioSelection(selection);
    const loading: boolean[] = [];
    let applied: DeviceListsState | undefined;
    await refreshAudioDevices({
      setLoading: (value) => loading.push(value),
      apply: (next) => (applied = next),
      currentSelection: () => readAudioSelection(),
      listBackend: backend,
      listWeb: async () => web,
    });
    return { loading, applied };
  }

  it.each([
    ["an unplugged meeting microphone is removed", { dictation: "", microphone: "input:1:Headset", output: "output:0:Speakers" }, [{ id: "w1", name: "A" }], { dictation: "", microphone: "", output: "output:0:Speakers" }],
    ["an unplugged output is removed", { dictation: "", microphone: "", output: "output:1:HDMI" }, [], { dictation: "", microphone: "", output: "" }],
    ["an empty web list keeps the dictation microphone", { dictation: "w9", microphone: "", output: "" }, [], { dictation: "w9", microphone: "", output: "" }],
    ["a known web list drops a missing dictation microphone", { dictation: "w9", microphone: "", output: "" }, [{ id: "w1", name: "A" }], { dictation: "", microphone: "", output: "" }],
    ["listed choices stay", { dictation: "w1", microphone: "input:0:Built-in", output: "output:0:Speakers" }, [{ id: "w1", name: "A" }], { dictation: "w1", microphone: "input:0:Built-in", output: "output:0:Speakers" }],
  ])("%s", async (_name, selection, web, expected) => {
    const { loading, applied } = await run(selection, web);
    expect(applied!.selection).toEqual(expected);
    expect(readAudioSelection()).toEqual(expected);
    expect(loading).toEqual([true, false]);
  });

  it("a failing program list changes nothing, and the loading mark is still cleared", async () => {
    const selection = { dictation: "w9", microphone: "input:1:Headset", output: "" };
    const { loading, applied } = await run(selection, [{ id: "w1", name: "A" }], async () => Promise.reject("Could not list devices"));
    expect(applied).toBeUndefined();
    expect(readAudioSelection()).toEqual(selection);
    expect(loading).toEqual([true, false]);
  });

  it("writing the empty id removes the key", () => {
    writeAudioSelection({ dictation: "w1", microphone: "m", output: "o" });
    writeAudioSelection({ dictation: "", microphone: "m", output: "" });
    expect(localStorage.getItem(DEVICE_CHOICE_KEYS.dictation)).toBeNull();
    expect(localStorage.getItem(DEVICE_CHOICE_KEYS.microphone)).toBe("m");
  });
});

describe("the level meter", () => {
  it.each([
    ["silence lights nothing", new Float32Array(256), 0],
    ["full scale lights all 18", new Float32Array(256).fill(1), 18],
    ["a quiet input lights some", new Float32Array(256).fill(0.05), 5],
  ])("%s", (_name, samples, lit) => {
    const bars = meterBars(meterLevel(samples));
    expect(bars.filter((b) => b.lit)).toHaveLength(lit);
    expect(bars).toHaveLength(18);
  });

  it("bars grow from 0.62 to nearly full height; unlit bars are small and faint", () => {
    const bars = meterBars(1);
    expect(bars[0]).toEqual({ lit: true, scale: 0.62, opacity: 1 });
    expect(bars[17]!.scale).toBeCloseTo(0.62 + (17 / 18) * 0.38);
    expect(meterBars(0)[0]).toEqual({ lit: false, scale: 0.28, opacity: 0.2 });
  });
});

describe("the device picker", () => {
  const options = [
    { id: "default", name: "Default" },
    { id: "communications", name: "Communications" },
    { id: "a", name: "Built-in" },
    { id: "b", name: "Desk Headset" },
  ];
  function picker(selectedId: string, onChange = vi.fn()) {
    const view = render(
      <LocaleProvider>
        <DeviceSelect label="Dictation microphone" selectedId={selectedId} options={options} onChange={onChange} />
      </LocaleProvider>,
    );
    return { view, onChange, trigger: view.getByRole("button", { name: /^Dictation microphone:/ }) };
  }

  it("puts Follow system default first, hides pseudo devices and selects it for an unknown id", () => {
    const { view, trigger } = picker("gone");
    expect(trigger.textContent).toBe("Follow system default");
    fireEvent.click(trigger);
    expect(view.getAllByRole("option").map((o) => o.textContent)).toEqual(["Follow system default", "Built-in", "Desk Headset"]);
    expect(view.getByRole("option", { name: "Follow system default" }).getAttribute("aria-selected")).toBe("true");
    expect(view.container.querySelector(".device-select")!.classList.contains("is-open")).toBe(true);
  });

  it("keyboard: the selected option has the focus and the only tab stop; arrows wrap; Escape returns to the trigger", () => {
    const { view, trigger } = picker("a");
    fireEvent.keyDown(trigger, { key: "ArrowDown" });
    const list = view.getByRole("listbox");
    const selected = view.getByRole("option", { name: "Built-in" });
    expect(document.activeElement).toBe(selected);
    expect(view.getAllByRole("option").map((o) => o.tabIndex)).toEqual([-1, 0, -1]);
    fireEvent.keyDown(list, { key: "Home" });
    fireEvent.keyDown(list, { key: "ArrowUp" });
    expect(document.activeElement?.textContent).toBe("Desk Headset");
    fireEvent.keyDown(list, { key: "ArrowDown" });
    expect(document.activeElement?.textContent).toBe("Follow system default");
    fireEvent.keyDown(list, { key: "End" });
    expect(document.activeElement?.textContent).toBe("Desk Headset");
    fireEvent.keyDown(list, { key: "Escape" });
    expect(view.queryByRole("listbox")).toBeNull();
    expect(document.activeElement).toBe(trigger);
  });

  it("pointer: choosing calls back and closes; a press outside closes without a choice", () => {
    const { view, trigger, onChange } = picker("");
    fireEvent.click(trigger);
    fireEvent.click(view.getByRole("option", { name: "Desk Headset" }));
    expect(onChange).toHaveBeenCalledWith("b");
    expect(view.queryByRole("listbox")).toBeNull();
    fireEvent.click(trigger);
    fireEvent.pointerDown(document.body);
    expect(view.queryByRole("listbox")).toBeNull();
    expect(onChange).toHaveBeenCalledTimes(1);
  });

  it("a disabled picker never opens", () => {
    const view = render(
      <LocaleProvider>
        <DeviceSelect label="Meeting microphone" selectedId="" options={options} onChange={() => {}} disabled output />
      </LocaleProvider>,
    );
    fireEvent.click(view.getByRole("button", { name: /^Meeting microphone:/ }));
    expect(view.queryByRole("listbox")).toBeNull();
  });
});

describe("the microphone check", () => {
  class FakeAudioContext {
    createAnalyser() {
      return { fftSize: 0, smoothingTimeConstant: 0, getFloatTimeDomainData: (a: Float32Array) => a.fill(1) };
    }
    createMediaStreamSource() {
      return { connect: () => {} };
    }
    resume = async () => {};
    close = async () => {};
  }

  function install(getUserMedia: (constraints: MediaStreamConstraints) => Promise<MediaStream>, withAudio = true) {
    const enumerateDevices = async () => [{ deviceId: "mic-1", label: "FakeMic", kind: "audioinput", groupId: "" } as MediaDeviceInfo];
    Object.defineProperty(navigator, "mediaDevices", {
      configurable: true,
      value: { getUserMedia: vi.fn(getUserMedia), enumerateDevices, addEventListener: () => {}, removeEventListener: () => {} },
    });
    (window as unknown as { AudioContext?: unknown }).AudioContext = withAudio ? FakeAudioContext : undefined;
    return navigator.mediaDevices.getUserMedia as unknown as ReturnType<typeof vi.fn>;
  }

  const stream = (deviceId: string) =>
    ({
      getTracks: () => [{ stop: () => {} }],
      getAudioTracks: () => [{ label: "FakeMic", getSettings: () => ({ deviceId }) }],
    }) as unknown as MediaStream;

  function check(selectedId: string) {
    const calls = { change: [] as string[], ready: [] as boolean[], denied: 0 };
    const view = render(
      <LocaleProvider>
        <MicrophoneCheck
          selectedId={selectedId}
          onChange={(id) => calls.change.push(id)}
          onReady={(r) => calls.ready.push(r)}
          onDenied={() => (calls.denied += 1)}
        />
      </LocaleProvider>,
    );
    return { view, calls };
  }

  it("a chosen microphone that is gone falls back to the default one and shows it live", async () => {
    const gum = install(async (c) => {
      if (typeof c.audio === "object") throw Object.assign(new Error("gone"), { name: "OverconstrainedError" });
      return stream("mic-1");
    });
    const { view, calls } = check("unplugged");
    fireEvent.click(view.getByRole("button", { name: "Allow microphone" }));
    await view.findByText("CURRENTLY USING");
    expect(view.container.querySelector(".mic-check-current strong")!.textContent).toBe("FakeMic");
    expect(gum).toHaveBeenCalledTimes(2);
    expect(calls.change).toEqual(["mic-1"]);
    expect(calls.ready).toEqual([false, true]);
    await waitFor(() => expect(view.getByRole("meter", { name: "Live microphone level" }).querySelectorAll("i.lit")).toHaveLength(18));
  });

  it.each([
    ["a refused permission", () => Promise.reject(Object.assign(new Error("no"), { name: "NotAllowedError" })), true, "Parlune could not use the microphone. Check that no other program holds it and that it isn’t muted in your sound settings or blocked in your desktop’s privacy settings, then try again."],
    ["any other failure", () => Promise.reject(Object.assign(new Error("busy"), { name: "NotReadableError" })), true, "Parlune could not open that microphone. Check that it is connected, then try another one."],
    ["no audio processing", () => Promise.resolve(stream("mic-1")), false, "Live audio levels are unavailable."],
  ])("%s shows its message and offers the default microphone", async (_name, open, withAudio, text) => {
    install(open, withAudio);
    const { view, calls } = check("mic-1");
    fireEvent.click(view.getByRole("button", { name: "Allow microphone" }));
    expect((await view.findByRole("alert")).textContent).toBe(text);
    expect(view.getByRole("button", { name: "Try microphone again" })).toBeTruthy();
    expect(view.getByRole("button", { name: "Try default microphone" })).toBeTruthy();
    expect(calls.denied).toBe(text.startsWith("Parlune could not use") ? 1 : 0);
  });
});
