// The recording of a transcript or dictation: play and pause (also with Space outside text
// fields and controls), the position over the length after the source's offset, a scrub slider and
// three speeds. Re-created for each new source address.
import { useEffect, useRef, useState } from "preact/hooks";
import { useLocale } from "../../i18n/LocaleProvider";
import { showsNow, useViewHost } from "../../shared/viewHost";
import { formatDuration } from "../../format/duration";
import type { PlaybackSource } from "../../localAudio/retention";
import { playerLength, playerPosition, seekTarget, shouldPauseAt } from "./playback";

export interface PlayerHandle {
  seekToMs(ms: number): void;
  toggle(): void;
}

export const SPEEDS = [1, 1.5, 2] as const;

/** Space plays and pauses unless the focus is where Space has a meaning of its own. */
export function spaceTogglesPlayback(event: KeyboardEvent, focused: Element | null): boolean {
  if (event.code !== "Space" && event.key !== " ") return false;
  if (event.repeat || event.metaKey || event.ctrlKey || event.altKey) return false;
  if (!focused || focused === document.body) return true;
  const tag = focused.tagName;
  if ((focused as HTMLElement).isContentEditable || tag === "TEXTAREA" || tag === "SELECT" || tag === "BUTTON" || tag === "A") return false;
  if (tag === "INPUT" && (focused as HTMLInputElement).type !== "range") return false;
  return !focused.closest('[role="button"], [role="switch"]');
}

export function TranscriptAudioPlayer(props: {
  source: PlaybackSource;
  fallbackSeconds: number;
  handle?: { current: PlayerHandle | null };
  onAudio?: (audio: HTMLAudioElement | null) => void;
}) {
  const { t } = useLocale();
  const { source, fallbackSeconds, handle, onAudio } = props;
  const offset = source.offsetSeconds;
  const audio = useRef<HTMLAudioElement>(null);
  const [media, setMedia] = useState(Number.NaN);
  const [position, setPosition] = useState(0);
  const [playing, setPlaying] = useState(false);
  const [failed, setFailed] = useState(false);
  const [speed, setSpeed] = useState<number>(1);
  const length = playerLength(media, offset, fallbackSeconds, source.partSeconds);
  const live = useRef({ length, speed });
  live.current = { length, speed };

  const play = (el: HTMLAudioElement, onRefused: () => void) => {
    if (el.currentTime < offset) el.currentTime = offset;
    const started = el.play();
    if (started && typeof started.catch === "function") started.catch(onRefused);
  };
  const toggle = () => {
    const el = audio.current;
    if (!el) return;
    if (el.paused) play(el, () => setFailed(true));
    else el.pause();
  };
  const seek = (seconds: number) => {
    const el = audio.current;
    if (el) el.currentTime = seekTarget(seconds, live.current.length, offset);
  };

  useEffect(() => {
    onAudio?.(audio.current);
    return () => onAudio?.(null);
  }, [onAudio]);

  useEffect(() => {
    if (!handle) return;
    handle.current = {
      seekToMs: (ms) => {
        seek(ms / 1000);
        const el = audio.current;
        if (el) play(el, () => {});
      },
      toggle,
    };
    return () => {
      handle.current = null;
    };
  });

  // while its view is hidden the player is paused and Space belongs to the view that shows
  const { shown } = useViewHost();
  useEffect(() => {
    if (!shown) {
      audio.current?.pause();
      return;
    }
    const onKey = (event: KeyboardEvent) => {
      if (!spaceTogglesPlayback(event, document.activeElement) || !showsNow(audio.current)) return;
      event.preventDefault();
      toggle();
    };
    window.addEventListener("keydown", onKey);
    return () => window.removeEventListener("keydown", onKey);
  }, [shown]);

  if (failed) return <p class="audio-player-note">{t.player.unavailable}</p>;
  const label = playing ? t.player.pause : t.player.play;
  return (
    <div class="audio-player" role="group" aria-label={t.player.label}>
      <audio
        ref={audio}
        preload="metadata"
        src={source.src}
        onLoadedMetadata={(event) => {
          const el = event.currentTarget as HTMLAudioElement;
          setMedia(el.duration);
          el.playbackRate = live.current.speed;
          if (el.currentTime < offset) el.currentTime = offset;
        }}
        onTimeUpdate={(event) => {
          const el = event.currentTarget as HTMLAudioElement;
          const p = playerPosition(el.currentTime, offset);
          setPosition(p);
          if (!el.paused && shouldPauseAt(p, live.current.length, offset, source.partSeconds !== undefined)) el.pause();
        }}
        onPlay={() => setPlaying(true)}
        onPause={() => setPlaying(false)}
        onError={() => setFailed(true)}
      />
      <button type="button" class="audio-play" aria-label={label} title={`${label} (${t.player.spaceKey})`} onClick={toggle}>
        {label}
      </button>
      <span class="audio-time">{formatDuration(position)}</span>
      <input
        type="range"
        class="audio-scrub"
        min={0}
        max={Math.max(1, length)}
        step={0.1}
        value={position}
        aria-label={t.player.seek}
        onInput={(event) => seek(Number((event.currentTarget as HTMLInputElement).value))}
      />
      <span class="audio-time">{formatDuration(length)}</span>
      <div class="audio-speed" role="group" aria-label={t.player.speed}>
        {SPEEDS.map((value) => (
          <button
            type="button"
            key={value}
            class={value === speed ? "active" : undefined}
            aria-pressed={value === speed}
            onClick={() => {
              setSpeed(value);
              if (audio.current) audio.current.playbackRate = value;
            }}
          >
            {`${value}x`}
          </button>
        ))}
      </div>
    </div>
  );
}
