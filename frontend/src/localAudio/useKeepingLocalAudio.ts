// Whether this computer keeps recordings, re-read whenever the choice changes.
import { useEffect, useState } from "preact/hooks";
import { isKeepingLocalAudio, LOCAL_AUDIO_CHANGED_EVENT } from "./retention";

export function useKeepingLocalAudio(): boolean {
  const [keeping, setKeeping] = useState(isKeepingLocalAudio);
  useEffect(() => {
    const changed = () => setKeeping(isKeepingLocalAudio());
    window.addEventListener(LOCAL_AUDIO_CHANGED_EVENT, changed);
    return () => window.removeEventListener(LOCAL_AUDIO_CHANGED_EVENT, changed);
  }, []);
  return keeping;
}
