// The main window's audio device lists and stored choices, read while a user is signed in and
// re-read on request (the overlay's pickers ask through the companion provider).
import { useCallback, useEffect, useRef, useState } from "preact/hooks";
import { readAudioSelection, refreshAudioDevices, writeAudioSelection, type AudioSelection, type DeviceListsState } from "./devices";

export interface AudioDevicesState extends DeviceListsState {
  loading: boolean;
  refresh(): Promise<void>;
  select(selection: AudioSelection): void;
}

export function useAudioDevices(active: boolean): AudioDevicesState {
  const [lists, setLists] = useState<DeviceListsState>(() => ({
    devices: { microphones: [], outputs: [] },
    dictationMicrophones: [],
    selection: readAudioSelection(),
  }));
  const [loading, setLoading] = useState(false);
  const latest = useRef(lists);
  latest.current = lists;

  const refresh = useCallback(
    () =>
      refreshAudioDevices({
        setLoading,
        apply: (next) => setLists(next),
        currentSelection: () => latest.current.selection,
      }),
    [],
  );
  const select = useCallback((selection: AudioSelection) => {
    writeAudioSelection(selection);
    setLists((current) => ({ ...current, selection }));
  }, []);

  useEffect(() => {
    if (active) void refresh();
  }, [active, refresh]);

  return { ...lists, loading, refresh, select };
}
