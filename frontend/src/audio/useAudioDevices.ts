// The main window's audio device lists and stored choices while a user is signed in with the
// onboarding done: read at once, again after every device change (250 ms after the last), and on
// request (the overlay's pickers ask through the companion provider). One store holds them for
// every view.
import { useCallback, useEffect } from "preact/hooks";
import { audioDevices, useDeviceStore, type AudioDeviceStore, type DeviceStoreState } from "./deviceStore";
import type { AudioSelection } from "./devices";

export interface AudioDevicesState extends DeviceStoreState {
  refresh(): Promise<void>;
  select(selection: AudioSelection): void;
}

export function useAudioDevices(active: boolean, store: AudioDeviceStore = audioDevices): AudioDevicesState {
  const state = useDeviceStore(store);
  const refresh = useCallback(() => store.refresh(), [store]);
  const select = useCallback((selection: AudioSelection) => store.select(selection), [store]);

  useEffect(() => {
    if (!active) return;
    void store.refresh().catch(() => {});
    return store.watchDeviceChanges();
  }, [active, store]);

  return { ...state, refresh, select };
}
