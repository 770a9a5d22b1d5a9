// Offering new audio devices: which devices count as new, the names the user declined, and the
// tracker that compares device snapshots between recordings and decides when to prompt.
import type { AudioDevice } from "../platform/bridge";
import type { AudioSelection, WebMicrophone } from "../audio/devices";
import { DECLINED_DEVICES_KEY, type DeviceSwitch } from "../shared/companionNotices";
import { pageStorage } from "../shared/storage";

export const DECLINED_DEVICES_LIMIT = 30;
/** How long after a recording ends the lists are read again before new devices are offered. */
export const DEVICE_SETTLE_MS = 1_500;

export interface DeviceEntry {
  id: string;
  name: string;
  continuity?: boolean;
}

export function readDeclinedDevices(storage: Storage | undefined = pageStorage()): Set<string> {
  try {
    const parsed: unknown = JSON.parse(storage?.getItem(DECLINED_DEVICES_KEY) ?? "[]");
    return new Set(Array.isArray(parsed) ? parsed.filter((v): v is string => typeof v === "string") : []);
  } catch {
    return new Set();
  }
}

const GENERIC_NAME =
  /^(?:microphone \d+|microphone \((?:usb audio device|usb pnp sound device|high definition audio device|realtek\(r\) audio)\)|default|communications)$/i;

/** Generic names mean different devices on different computers; they are never remembered. */
export function isGenericDeviceName(name: string): boolean {
  return GENERIC_NAME.test(name);
}

export function addDeclinedDevices(names: readonly string[], storage: Storage | undefined = pageStorage()): void {
  try {
    const list = [...readDeclinedDevices(storage)];
    for (const name of names) {
      if (isGenericDeviceName(name) || list.includes(name)) continue;
      list.push(name);
    }
    storage?.setItem(DECLINED_DEVICES_KEY, JSON.stringify(list.slice(-DECLINED_DEVICES_LIMIT)));
  } catch {
    // not remembered: the device may be offered again
  }
}

const NOT_OFFERED = /virtual|loopback|stereo mix|blackhole|soundflower|vb-audio|cable (?:input|output)|aggregate|teams audio|zoomaudiodevice/i;

/** The id without its kind and position ("input:3:Desk Headset" -> "Desk Headset"). */
export function comparableDeviceId(id: string): string {
  return id.replace(/^(?:input|output):\d+:/, "");
}

/** Entries of `current` that were not in `previous` and are worth offering, in list order. */
export function newAudioDevices(
  previous: readonly DeviceEntry[],
  current: readonly DeviceEntry[],
  declined: ReadonlySet<string>,
): DeviceEntry[] {
  if (previous.length > 0 && previous.every((entry) => entry.id === "")) return [];
  const known = new Set(previous.map((entry) => comparableDeviceId(entry.id)));
  return current.filter(
    (entry) =>
      entry.id !== "" &&
      entry.continuity !== true &&
      entry.id !== "default" &&
      entry.id !== "communications" &&
      entry.name.trim() !== "" &&
      !known.has(comparableDeviceId(entry.id)) &&
      !declined.has(entry.name) &&
      !NOT_OFFERED.test(entry.name),
  );
}

export interface DeviceSnapshot {
  microphones: readonly AudioDevice[];
  outputs: readonly AudioDevice[];
  dictationMicrophones: readonly WebMicrophone[];
  selection: AudioSelection;
}

export interface DeviceProposal {
  /** The selection to switch to ("ask") or that was switched to ("automatic"). */
  proposed: AudioSelection;
  /** The selection before the change. */
  previous: AudioSelection;
  /** Distinct names of the new devices: meeting microphone, dictation microphone, output. */
  names: string[];
  mode: Exclude<DeviceSwitch, "off">;
}

export interface TrackerInput extends DeviceSnapshot {
  busy: boolean;
}

export type TrackerStep =
  | { kind: "none" }
  | { kind: "schedule-refresh"; at: number }
  | { kind: "propose"; proposal: DeviceProposal };

/** Compares device snapshots taken outside recordings. While busy nothing is compared; once
 *  the recording is over the lists are read again after the settle time and then compared. */
export class DevicePromptTracker {
  private snapshot: DeviceSnapshot | null = null;
  private settleMark = false;
  private settleDeadline = 0;

  reset(): void {
    this.snapshot = null;
    this.settleMark = false;
    this.settleDeadline = 0;
  }

  step(input: TrackerInput, now: number, deviceSwitch: DeviceSwitch, declined: ReadonlySet<string>): TrackerStep {
    if (input.microphones.length === 0 && input.outputs.length === 0 && input.dictationMicrophones.length === 0) {
      return { kind: "none" };
    }
    if (input.busy) {
      this.settleMark = true;
      return { kind: "none" };
    }
    let result: TrackerStep = { kind: "none" };
    if (this.settleMark) {
      this.settleMark = false;
      this.settleDeadline = now + DEVICE_SETTLE_MS;
      result = { kind: "schedule-refresh", at: this.settleDeadline };
    }
    if (now < this.settleDeadline) return result;
    const before = this.snapshot;
    this.snapshot = {
      microphones: input.microphones,
      outputs: input.outputs,
      dictationMicrophones: input.dictationMicrophones,
      selection: input.selection,
    };
    if (!before || deviceSwitch === "off") return result;
    const last = <T>(list: T[]): T | undefined => list[list.length - 1];
    const microphone = last(newAudioDevices(before.microphones, input.microphones, declined));
    const dictation =
      before.dictationMicrophones.length > 0
        ? last(newAudioDevices(before.dictationMicrophones, input.dictationMicrophones, declined))
        : undefined;
    const output = last(newAudioDevices(before.outputs, input.outputs, declined));
    if (!microphone && !dictation && !output) return result;
    const proposed: AudioSelection = {
      dictation: dictation?.id ?? input.selection.dictation,
      microphone: microphone?.id ?? input.selection.microphone,
      output: output?.id ?? input.selection.output,
    };
    const names: string[] = [];
    for (const entry of [microphone, dictation, output]) {
      if (entry && !names.includes(entry.name)) names.push(entry.name);
    }
    return { kind: "propose", proposal: { proposed, previous: { ...input.selection }, names, mode: deviceSwitch } };
  }
}

/** Keeps each id only if its list still has it (else the system default). */
export function selectionStillPresent(
  selection: AudioSelection,
  lists: { microphones: readonly { id: string }[]; outputs: readonly { id: string }[]; dictationMicrophones: readonly { id: string }[] },
): AudioSelection {
  const keep = (list: readonly { id: string }[], id: string) => (list.some((entry) => entry.id === id) ? id : "");
  return {
    dictation: keep(lists.dictationMicrophones, selection.dictation),
    microphone: keep(lists.microphones, selection.microphone),
    output: keep(lists.outputs, selection.output),
  };
}

/** Whether a picker choice from the overlay names only listed devices (empty ids always pass). */
export function isAcceptableSelection(
  payload: unknown,
  lists: { microphones: readonly { id: string }[]; outputs: readonly { id: string }[]; dictationMicrophones: readonly { id: string }[] },
): payload is AudioSelection {
  if (typeof payload !== "object" || payload === null) return false;
  const { dictation, microphone, output } = payload as Record<string, unknown>;
  if (typeof dictation !== "string" || typeof microphone !== "string" || typeof output !== "string") return false;
  const listed = (list: readonly { id: string }[], id: string) => id === "" || list.some((entry) => entry.id === id);
  return listed(lists.dictationMicrophones, dictation) && listed(lists.microphones, microphone) && listed(lists.outputs, output);
}
