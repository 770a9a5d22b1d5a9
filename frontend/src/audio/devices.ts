// The two device lists (the web view's microphones for dictation, the program's microphones and
// outputs for meetings), the three stored choices and how choices that disappeared are dropped.
import { listAudioDevices, type AudioDevice, type AudioDeviceLists } from "../platform/bridge";
import { pageStorage } from "../shared/storage";

export type { AudioDevice, AudioDeviceLists };

export const DEVICE_CHOICE_KEYS = {
  dictation: "parlune.desktop.dictationMicrophone.v1",
  microphone: "parlune.desktop.meetingMicrophone.v1",
  output: "parlune.desktop.meetingOutput.v1",
} as const;

export type DeviceChoice = keyof typeof DEVICE_CHOICE_KEYS;

/** Three device ids; the empty id follows the system default. */
export interface AudioSelection {
  dictation: string;
  microphone: string;
  output: string;
}

export interface WebMicrophone {
  id: string;
  name: string;
}

export function readDeviceChoice(choice: DeviceChoice, storage: Storage | undefined = pageStorage()): string {
  try {
    return storage?.getItem(DEVICE_CHOICE_KEYS[choice]) ?? "";
  } catch {
    return "";
  }
}

/** Stores a non-empty id; the empty id removes the key. */
export function writeDeviceChoice(choice: DeviceChoice, id: string, storage: Storage | undefined = pageStorage()): void {
  try {
    if (id === "") storage?.removeItem(DEVICE_CHOICE_KEYS[choice]);
    else storage?.setItem(DEVICE_CHOICE_KEYS[choice], id);
  } catch {
    // the choice still holds in memory for this run
  }
}

export function readAudioSelection(storage: Storage | undefined = pageStorage()): AudioSelection {
  return {
    dictation: readDeviceChoice("dictation", storage),
    microphone: readDeviceChoice("microphone", storage),
    output: readDeviceChoice("output", storage),
  };
}

export function writeAudioSelection(selection: AudioSelection, storage: Storage | undefined = pageStorage()): void {
  writeDeviceChoice("dictation", selection.dictation, storage);
  writeDeviceChoice("microphone", selection.microphone, storage);
  writeDeviceChoice("output", selection.output, storage);
}

type MediaDevicesLike = Pick<MediaDevices, "enumerateDevices"> & Partial<Pick<MediaDevices, "getUserMedia">>;

function mediaDevices(): MediaDevicesLike | undefined {
  return typeof navigator === "undefined" ? undefined : navigator.mediaDevices;
}

/** The web view's audio inputs that have an id; unnamed ones are "Microphone N". */
export async function listWebMicrophones(
  options: { requestLabels?: boolean } = {},
  devices: MediaDevicesLike | undefined = mediaDevices(),
  unnamed = "Microphone",
): Promise<WebMicrophone[]> {
  if (!devices || typeof devices.enumerateDevices !== "function") return [];
  let inputs = (await devices.enumerateDevices()).filter((d) => d.kind === "audioinput");
  if (options.requestLabels && (inputs.length === 0 || inputs.some((d) => d.label === "")) && typeof devices.getUserMedia === "function") {
    try {
      const stream = await devices.getUserMedia({ audio: true });
      for (const track of stream.getTracks()) track.stop();
      inputs = (await devices.enumerateDevices()).filter((d) => d.kind === "audioinput");
    } catch {
      // labels stay hidden; the list is still usable
    }
  }
  return inputs
    .filter((d) => d.deviceId !== "")
    .map((d, index) => ({ id: d.deviceId, name: d.label !== "" ? d.label : `${unnamed} ${index + 1}` }));
}

export interface DeviceListsState {
  devices: AudioDeviceLists;
  dictationMicrophones: WebMicrophone[];
  selection: AudioSelection;
}

/** The choices that survive new lists: a meeting device must still be listed; the dictation
 *  microphone is dropped only when the web list is known (non-empty) and lacks it. */
export function dropStaleChoices(
  selection: AudioSelection,
  devices: AudioDeviceLists,
  dictationMicrophones: readonly WebMicrophone[],
): AudioSelection {
  const has = (list: readonly { id: string }[], id: string) => list.some((entry) => entry.id === id);
  return {
    microphone: selection.microphone !== "" && !has(devices.microphones, selection.microphone) ? "" : selection.microphone,
    output: selection.output !== "" && !has(devices.outputs, selection.output) ? "" : selection.output,
    dictation:
      selection.dictation !== "" && dictationMicrophones.length > 0 && !has(dictationMicrophones, selection.dictation)
        ? ""
        : selection.dictation,
  };
}

export interface RefreshHooks {
  setLoading(loading: boolean): void;
  /** The lists and the choices that remain. */
  apply(next: DeviceListsState): void;
  currentSelection(): AudioSelection;
  listBackend?: () => Promise<AudioDeviceLists>;
  listWeb?: (options: { requestLabels?: boolean }) => Promise<WebMicrophone[]>;
  storage?: Storage;
}

/** Re-reads both lists and drops the stored choices that no longer exist. A failing program list
 *  changes nothing. */
export async function refreshAudioDevices(hooks: RefreshHooks, options: { requestLabels?: boolean } = {}): Promise<void> {
  hooks.setLoading(true);
  try {
    const [backend, web] = await Promise.all([
      (hooks.listBackend ?? listAudioDevices)().then(
        (lists) => ({ ok: true as const, lists }),
        () => ({ ok: false as const }),
      ),
      (hooks.listWeb ?? listWebMicrophones)(options).catch(() => [] as WebMicrophone[]),
    ]);
    if (!backend.ok) return;
    const devices = { microphones: [...backend.lists.microphones], outputs: [...backend.lists.outputs] };
    const before = hooks.currentSelection();
    const selection = dropStaleChoices(before, devices, web);
    const storage = hooks.storage ?? pageStorage();
    for (const choice of ["dictation", "microphone", "output"] as const) {
      if (selection[choice] !== before[choice]) writeDeviceChoice(choice, "", storage);
    }
    hooks.apply({ devices, dictationMicrophones: web, selection });
  } finally {
    hooks.setLoading(false);
  }
}

/** The meter: level from 256 time-domain samples and how many of the 18 bars are lit. */
export const METER_BARS = 18;

export function meterLevel(samples: ArrayLike<number>): number {
  if (samples.length === 0) return 0;
  let sum = 0;
  for (let i = 0; i < samples.length; i += 1) sum += samples[i]! * samples[i]!;
  return Math.min(1, 5.5 * Math.sqrt(sum / samples.length));
}

export interface MeterBar {
  lit: boolean;
  scale: number;
  opacity: number;
}

export function meterBars(level: number): MeterBar[] {
  const lit = Math.round(level * METER_BARS);
  return Array.from({ length: METER_BARS }, (_, i) =>
    i < lit ? { lit: true, scale: 0.62 + (i / METER_BARS) * 0.38, opacity: 1 } : { lit: false, scale: 0.28, opacity: 0.2 },
  );
}
