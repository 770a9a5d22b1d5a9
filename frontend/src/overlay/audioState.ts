// The device lists and choices the main window sends to the overlay's audio pickers.

export interface DeviceEntry {
  id: string;
  name: string;
}

export interface AudioState {
  devices: { microphones: DeviceEntry[]; outputs: DeviceEntry[] };
  dictationMicrophones: DeviceEntry[];
  selection: AudioSelection;
  busy: boolean;
}

/** The three chosen device ids; the empty id follows the system default. */
export interface AudioSelection {
  dictation: string;
  microphone: string;
  output: string;
}

export type AudioChoice = keyof AudioSelection;

export const EMPTY_AUDIO: AudioState = {
  devices: { microphones: [], outputs: [] },
  dictationMicrophones: [],
  selection: { dictation: "", microphone: "", output: "" },
  busy: false,
};

function entries(value: unknown): DeviceEntry[] {
  return Array.isArray(value)
    ? value.filter((e): e is DeviceEntry => typeof e === "object" && e !== null && typeof e.id === "string" && typeof e.name === "string")
    : [];
}

/** Any payload to a valid audio state: malformed lists and ids read as empty. */
export function readAudioState(value: unknown): AudioState {
  if (typeof value !== "object" || value === null) return EMPTY_AUDIO;
  const r = value as Record<string, any>;
  const s = typeof r.selection === "object" && r.selection !== null ? r.selection : {};
  const id = (v: unknown) => (typeof v === "string" ? v : "");
  return {
    devices: { microphones: entries(r.devices?.microphones), outputs: entries(r.devices?.outputs) },
    dictationMicrophones: entries(r.dictationMicrophones),
    selection: { dictation: id(s.dictation), microphone: id(s.microphone), output: id(s.output) },
    busy: r.busy === true,
  };
}
