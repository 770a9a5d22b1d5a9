// The player of a quick dictation's kept audio, when this computer still holds it (no highlight:
// a dictation's text has no word timings).
import { dictationPlaybackSource, type PlaybackSource } from "../../localAudio/retention";
import { TranscriptAudioPlayer } from "./TranscriptAudioPlayer";
import { usePlaybackSource } from "./usePlaybackSource";

const askDictation = (id: string) => dictationPlaybackSource(id);

export function DictationAudioPlayer(props: {
  id: string;
  fallbackSeconds: number;
  /** Where the recording comes from (tests give their own). */
  playbackSource?: (id: string) => Promise<PlaybackSource | undefined>;
}) {
  const { source } = usePlaybackSource(props.id, props.playbackSource ?? askDictation);
  return source ? <TranscriptAudioPlayer key={source.src} source={source} fallbackSeconds={props.fallbackSeconds} /> : null;
}
