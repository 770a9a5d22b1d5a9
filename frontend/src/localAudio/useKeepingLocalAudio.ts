// Whether this computer keeps recordings, re-read whenever the choice changes.
import { useEffect, useState } from "preact/hooks";
import { isKeepingLocalAudio } from "./retention";
import { PAGE_EVENTS } from "../shared/events";

export function useKeepingLocalAudio(): boolean {
  const [keeping, setKeeping] = useState(isKeepingLocalAudio);
  useEffect(() => {
    const changed = () => setKeeping(isKeepingLocalAudio());
    window.addEventListener(PAGE_EVENTS.localAudioChanged, changed);
    return () => window.removeEventListener(PAGE_EVENTS.localAudioChanged, changed);
  }, []);
  return keeping;
}
