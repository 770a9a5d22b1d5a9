// The main window's one copy of the device lists and choices, as the meeting card, the overlay's
// pickers and the device prompts use it: devices unplugged or moved to another position are no
// longer chosen after any refresh, a device plugged in is offered after the media devices report
// the change, and choices made in the overlay and in the card never undo each other.
import { afterEach, beforeEach, describe, expect, it } from "vitest";
import { act, cleanup, fireEvent, render, waitFor } from "@testing-library/preact";
import { LocaleProvider } from "../src/i18n/LocaleProvider";
import { en } from "../src/i18n/tables/en";
import { AudioDeviceStore, DEVICE_CHANGE_DEBOUNCE_MS } from "../src/audio/deviceStore";
import { DEVICE_CHOICE_KEYS, type AudioDevice, type AudioDeviceLists } from "../src/audio/devices";
import { useAudioDevices } from "../src/audio/useAudioDevices";
import { CompanionAudioProvider } from "../src/companion/CompanionAudioProvider";
import { MeetingCard } from "../src/meetings/MeetingCard";
import { MeetingServices } from "../src/meetings/meetingServices";
import { PAGE_EVENTS } from "../src/shared/events";
import { companionNotices, type CompanionNotice } from "../src/shared/companionNotices";
import { installNative, type NativeStub } from "./support/native";

const mic = (index: number, name: string): AudioDevice => ({ id: `input:${index}:${name}`, name, isDefault: index === 0, continuity: false });
const out = (index: number, name: string): AudioDevice => ({ id: `output:${index}:${name}`, name, isDefault: index === 0, continuity: false });

let lists: AudioDeviceLists;
let listCalls: number;
let changes: EventTarget;
let native: NativeStub | undefined;
let notices: (CompanionNotice | null)[];
const onNotice = (event: Event) => notices.push((event as CustomEvent<CompanionNotice | null>).detail);

function newStore(): AudioDeviceStore {
  return new AudioDeviceStore({
    listBackend: async () => {
      listCalls++;
      return lists;
    },
    listWeb: async () => [],
    changes: () => changes,
  });
}

/** The shell's part: the lists for the overlay's pickers and the prompts, and the meeting card. */
function Shell({ store }: { store: AudioDeviceStore }) {
  const audio = useAudioDevices(true, store);
  return (
    <LocaleProvider>
      <CompanionAudioProvider
        ready
        loading={audio.loading}
        devices={audio.devices}
        dictationMicrophones={audio.dictationMicrophones}
        selection={audio.selection}
        busy={false}
        refresh={audio.refresh}
        select={audio.select}
      />
      <MeetingCard devices={store} controller={new MeetingServices().controller} systemAudio={() => true} />
    </LocaleProvider>
  );
}

const trigger = (view: ReturnType<typeof render>, label: string) =>
  view.container.querySelector(`.device-select-trigger[aria-label^="${label}:"]`) as HTMLButtonElement;

async function pick(view: ReturnType<typeof render>, label: string, name: string) {
  fireEvent.click(trigger(view, label));
  fireEvent.click(view.getByRole("option", { name: new RegExp(name) }));
  await waitFor(() => expect(trigger(view, label).textContent).toBe(name));
}

beforeEach(() => {
  localStorage.clear();
  listCalls = 0;
  changes = new EventTarget();
  notices = [];
  window.addEventListener(PAGE_EVENTS.companionNotice, onNotice);
  lists = { microphones: [mic(0, "Laptop mic"), mic(1, "USB mic")], outputs: [out(0, "Speakers"), out(1, "Headphones")] };
});
afterEach(() => {
  cleanup();
  companionNotices.dismiss();
  window.removeEventListener(PAGE_EVENTS.companionNotice, onNotice);
  native?.uninstall();
  native = undefined;
});

describe("device choices", () => {
  it.each([
    { change: "the chosen microphone is unplugged", after: [mic(0, "Laptop mic")] },
    { change: "a device before it is unplugged, so its position shifts", after: [mic(0, "USB mic")] },
  ])("$change: the card's refresh drops the choice and shows the system default", async ({ after }) => {
    const store = newStore();
    const view = render(<Shell store={store} />);
    await waitFor(() => expect(trigger(view, en.meeting.roomMicrophone).disabled).toBe(false));
    await pick(view, en.meeting.roomMicrophone, "USB mic");
    expect(localStorage.getItem(DEVICE_CHOICE_KEYS.microphone)).toBe("input:1:USB mic");
    lists = { ...lists, microphones: after };
    fireEvent.click(view.getByText(en.meeting.refreshDevices));
    await waitFor(() => expect(trigger(view, en.meeting.roomMicrophone).textContent).toBe(en.common.followSystemDefault));
    expect(localStorage.getItem(DEVICE_CHOICE_KEYS.microphone)).toBeNull();
    // what a meeting start sends: the system default
    expect(store.state().selection.microphone).toBe("");
  });

  it("a device plugged in is read once after a burst of device changes and offered with ask", async () => {
    const store = newStore();
    const view = render(<Shell store={store} />);
    await waitFor(() => expect(trigger(view, en.meeting.roomMicrophone).disabled).toBe(false));
    const before = listCalls;
    lists = { ...lists, microphones: [...lists.microphones, mic(2, "Desk Headset")] };
    for (let i = 0; i < 3; i++) changes.dispatchEvent(new Event("devicechange"));
    await new Promise((resolve) => setTimeout(resolve, DEVICE_CHANGE_DEBOUNCE_MS / 2));
    expect(listCalls).toBe(before);
    await waitFor(() => expect(notices.at(-1)?.title).toBe(en.companion.deviceNew));
    expect(listCalls).toBe(before + 1);
    expect(notices.at(-1)!.detail).toBe(`Desk Headset. ${en.companion.deviceAsk}`);
    // the new microphone is listed in the card's picker too
    fireEvent.click(trigger(view, en.meeting.roomMicrophone));
    expect(view.getByRole("option", { name: /Desk Headset/ })).toBeTruthy();
  });

  it.each([
    { order: "overlay first, then the card", overlayFirst: true },
    { order: "card first, then the overlay", overlayFirst: false },
  ])("$order: neither choice undoes the other", async ({ overlayFirst }) => {
    const toOverlay: unknown[] = [];
    native = installNative((call) => {
      if (call.cmd === "plugin:event|emit_to" && call.args.event === "companion-audio") toOverlay.push(call.args.payload);
      return { value: null };
    });
    const store = newStore();
    const view = render(<Shell store={store} />);
    await waitFor(() => expect(trigger(view, en.meeting.roomMicrophone).disabled).toBe(false));
    await waitFor(() => expect(native!.listeners.size).toBeGreaterThan(0));
    // the overlay sends all three ids as its pickers show them, from the last state it was sent
    const overlayPicksHeadphones = async () => {
      const shown = (toOverlay.at(-1) as { selection: Record<string, string> }).selection;
      await act(() => native!.emit("companion-audio-select", { ...shown, output: "output:1:Headphones" }));
      await waitFor(() => expect(store.state().selection.output).toBe("output:1:Headphones"));
    };
    if (overlayFirst) await overlayPicksHeadphones();
    await pick(view, en.meeting.roomMicrophone, "USB mic");
    if (!overlayFirst) await overlayPicksHeadphones();
    const expected = { dictation: "", microphone: "input:1:USB mic", output: "output:1:Headphones" };
    expect(store.state().selection).toEqual(expected);
    expect(trigger(view, en.meeting.meetingSound).textContent).toBe("Headphones");
    expect(trigger(view, en.meeting.roomMicrophone).textContent).toBe("USB mic");
    expect([localStorage.getItem(DEVICE_CHOICE_KEYS.microphone), localStorage.getItem(DEVICE_CHOICE_KEYS.output)]).toEqual([
      expected.microphone,
      expected.output,
    ]);
    await waitFor(() => expect((toOverlay.at(-1) as { selection: unknown }).selection).toEqual(expected));
  });
});
