// The main window's one copy of the device lists and the three stored choices. The meeting card,
// the overlay's pickers (through the companion provider) and the settings read and change the same
// copy, so a choice made in one place is what every other place shows and sends; every refresh,
// whoever asks for it, drops the choices whose device is gone.
import { useEffect, useState } from "preact/hooks";
import {
  readAudioSelection,
  refreshAudioDevices,
  writeAudioSelection,
  writeDeviceChoice,
  type AudioDeviceLists,
  type AudioSelection,
  type DeviceChoice,
  type DeviceListsState,
  type RefreshHooks,
  type WebMicrophone,
} from "./devices";
import { pageStorage } from "../shared/storage";

/** Device changes are taken this long after the last one, so a burst of them reads the lists once. */
export const DEVICE_CHANGE_DEBOUNCE_MS = 250;

export interface DeviceStoreState extends DeviceListsState {
  loading: boolean;
}

export type { DeviceChangeSource };

export interface DeviceStoreOptions {
  listBackend?: () => Promise<AudioDeviceLists>;
  listWeb?: (options: { requestLabels?: boolean }) => Promise<WebMicrophone[]>;
  storage?: () => Storage | undefined;
  /** What reports device changes (the web view's media devices). */
  changes?: () => DeviceChangeSource | undefined;
}

type DeviceChangeSource = Pick<EventTarget, "addEventListener" | "removeEventListener">;

export class AudioDeviceStore {
  private current: DeviceStoreState;
  private loads = 0;
  private readonly listeners = new Set<(state: DeviceStoreState) => void>();

  constructor(private readonly options: DeviceStoreOptions = {}) {
    this.current = {
      devices: { microphones: [], outputs: [] },
      dictationMicrophones: [],
      selection: readAudioSelection(this.storage()),
      loading: false,
    };
  }

  state(): DeviceStoreState {
    return this.current;
  }

  subscribe(listener: (state: DeviceStoreState) => void): () => void {
    this.listeners.add(listener);
    return () => this.listeners.delete(listener);
  }

  /** Reads both lists again and drops the choices that are no longer present. */
  refresh(options: { requestLabels?: boolean } = {}): Promise<void> {
    const hooks: RefreshHooks = {
      setLoading: (loading) => {
        // overlapping refreshes: loading until the last one ends
        this.loads += loading ? 1 : -1;
        this.update({ loading: this.loads > 0 });
      },
      apply: (next) => this.update({ devices: next.devices, dictationMicrophones: next.dictationMicrophones, selection: next.selection }),
      // the selection at the moment the lists arrive, so a choice made meanwhile is kept
      currentSelection: () => this.current.selection,
      ...(this.options.listBackend ? { listBackend: this.options.listBackend } : {}),
      ...(this.options.listWeb ? { listWeb: this.options.listWeb } : {}),
    };
    const storage = this.storage();
    if (storage) hooks.storage = storage;
    return refreshAudioDevices(hooks, options);
  }

  /** Stores the three choices together (the overlay's pickers and the device prompts). */
  select(selection: AudioSelection): void {
    writeAudioSelection(selection, this.storage());
    this.update({ selection: { ...selection } });
  }

  /** Stores one choice and keeps the other two (the meeting card, the settings). */
  choose(choice: DeviceChoice, id: string): void {
    writeDeviceChoice(choice, id, this.storage());
    this.update({ selection: { ...this.current.selection, [choice]: id } });
  }

  /**
   * Refreshes the lists after the media devices changed (a device plugged in or out), once 250 ms
   * have passed without another change. Answers the stop function.
   */
  watchDeviceChanges(source: DeviceChangeSource | undefined = (this.options.changes ?? mediaDevices)()): () => void {
    if (!source) return () => {};
    let timer: ReturnType<typeof setTimeout> | undefined;
    const changed = () => {
      clearTimeout(timer);
      timer = setTimeout(() => void this.refresh().catch(() => {}), DEVICE_CHANGE_DEBOUNCE_MS);
    };
    source.addEventListener("devicechange", changed);
    return () => {
      clearTimeout(timer);
      source.removeEventListener("devicechange", changed);
    };
  }

  private storage(): Storage | undefined {
    return this.options.storage ? this.options.storage() : pageStorage();
  }

  private update(change: Partial<DeviceStoreState>): void {
    this.current = { ...this.current, ...change };
    for (const listener of this.listeners) listener(this.current);
  }
}

function mediaDevices(): DeviceChangeSource | undefined {
  const devices = typeof navigator === "undefined" ? undefined : navigator.mediaDevices;
  return devices && typeof devices.addEventListener === "function" ? devices : undefined;
}

/** The main window's store. */
export const audioDevices = new AudioDeviceStore();

/** The store's state, re-rendered on every change. */
export function useDeviceStore(store: AudioDeviceStore = audioDevices): DeviceStoreState {
  const [state, setState] = useState(() => store.state());
  useEffect(() => {
    setState(store.state());
    return store.subscribe(setState);
  }, [store]);
  return state;
}
