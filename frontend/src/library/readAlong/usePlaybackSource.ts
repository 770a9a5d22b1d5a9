// The recording a player plays: asked of the kept local audio, asked again whenever kept audio
// changes; a source of the same key as the current one is released at once, the current one is
// released on leaving.
import { useEffect, useState } from "preact/hooks";
import type { PlaybackSource } from "../../localAudio/retention";
import { onPageEvent } from "../../shared/events";

export function usePlaybackSource(id: string, ask: (id: string) => Promise<PlaybackSource | undefined>) {
  const [state, setState] = useState<{ source: PlaybackSource | undefined; loading: boolean }>({ source: undefined, loading: true });
  useEffect(() => {
    let current: PlaybackSource | undefined;
    let alive = true;
    let asked = 0;
    const resolve = () => {
      const mine = ++asked;
      ask(id).then(
        (next) => {
          if (!alive || mine !== asked) return next?.release();
          if (next && current && next.key === current.key) return next.release();
          current?.release();
          current = next;
          setState({ source: next, loading: false });
        },
        () => alive && mine === asked && setState((s) => ({ ...s, loading: false })),
      );
    };
    setState({ source: undefined, loading: true });
    resolve();
    const stop = onPageEvent("localAudioChanged", resolve);
    return () => {
      alive = false;
      stop();
      current?.release();
    };
  }, [id, ask]);
  return state;
}

