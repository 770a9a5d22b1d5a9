// The transcript section of a meeting's details: heading, the recording's player or why there is
// none, the hint, and the read-along that follows playback. The editor of the text takes the
// section's place while editing (given as `editor`); the player stays, highlight and click-to-seek
// pause meanwhile.
import type { ComponentChildren } from "preact";
import { useCallback, useEffect, useMemo, useRef, useState } from "preact/hooks";
import { useLocale } from "../../i18n/LocaleProvider";
import { formatText } from "../../i18n/locale";
import { sendPageEvent } from "../../shared/events";
import {
  isKeepingLocalAudio,
  localAudioSince,
  meetingPlaybackSource,
  type PlaybackSource,
} from "../../localAudio/retention";
import { usePlaybackSource } from "./usePlaybackSource";
import type { SpeakerSegment, TranscriptRow } from "../data/rows";
import { alignWordTimings } from "./align";
import { readAlongBlocks } from "./blocks";
import { PlaybackHighlighter } from "./highlighter";
import { noAudioReason, type NoAudioReason } from "./playback";
import { ReadAlongView } from "./ReadAlongView";
import { timedWordsOf } from "./timedWords";
import { TranscriptAudioPlayer, type PlayerHandle } from "./TranscriptAudioPlayer";

export interface TranscriptDetailBodyProps {
  row: TranscriptRow;
  labelOf: (segment: SpeakerSegment) => string;
  editing?: boolean;
  /** The "Edit text" button of the editor, shown beside the heading while not editing. */
  editButton?: ComponentChildren;
  /** The editor, shown in place of the read-along while editing. */
  editor?: ComponentChildren;
  /** Where the recording comes from (tests give their own). */
  playbackSource?: (transcriptionId: string) => Promise<PlaybackSource | undefined>;
}

const REASON_TEXT: Record<NoAudioReason, "reasonOff" | "reasonImport" | "reasonOtherDevice" | "reasonExpired" | "reasonBefore"> = {
  off: "reasonOff",
  import: "reasonImport",
  otherDevice: "reasonOtherDevice",
  expired: "reasonExpired",
  before: "reasonBefore",
};

export function TranscriptDetailBody(props: TranscriptDetailBodyProps) {
  const { t, locale } = useLocale();
  const { row, labelOf, editing = false } = props;
  const { source, loading } = usePlaybackSource(row.id, props.playbackSource ?? meetingPlaybackSource);

  const blocks = useMemo(() => readAlongBlocks(row, labelOf), [row.id, row.transcript, row.speaker_segments, row.speaker_labels, row.transcript_edited_at, row.word_timestamps, labelOf]);
  const timings = useMemo(() => alignWordTimings(blocks, timedWordsOf(row.word_timestamps), locale), [blocks, row.word_timestamps, locale]);
  const wordStarts = useMemo(() => Float64Array.from(timings ?? [], (w) => w.startMs), [timings]);
  const segmentStarts = useMemo(() => Float64Array.from(blocks.filter((b) => b.label !== undefined), (b) => b.startMs ?? 0), [blocks]);

  const player = useRef<PlayerHandle | null>(null);
  const container = useRef<HTMLDivElement>(null);
  const [audio, setAudio] = useState<HTMLAudioElement | null>(null);
  const seekable = !!source && !editing;
  useEffect(() => {
    const box = container.current?.querySelector<HTMLElement>(".read-along");
    if (!box || !audio || !source || editing) return;
    const highlighter = new PlaybackHighlighter({ container: box, audio, offsetSeconds: source.offsetSeconds, wordStarts, segmentStarts });
    return () => highlighter.dispose();
  }, [audio, source, editing, wordStarts, segmentStarts]);

  const onSeek = useCallback((ms: number) => player.current?.seekToMs(ms), []);
  const playFrom = useCallback((time: string) => formatText(t.player.playFrom, { time }), [t]);
  const hasText = blocks.length > 0;

  let note: ComponentChildren = null;
  if (!source && !loading) {
    const reason = noAudioReason(row, { keepingLocalAudio: isKeepingLocalAudio(), localAudioSince: localAudioSince(), now: Date.now() });
    note = (
      <p class="audio-missing-note">
        {t.player[REASON_TEXT[reason]]}
        {reason === "off" && !editing ? (
          <>
            {" "}
            <button type="button" class="link-button" onClick={() => sendPageEvent("openSettings", undefined)}>
              {t.player.openSettings}
            </button>
          </>
        ) : null}
      </p>
    );
  }
  const hint = seekable && hasText ? (timings ? t.player.clickWordToSeek : t.player.clickToSeek) : editing && source ? t.player.listenWhileEditing : null;

  return (
    <div class="transcript-detail" ref={container}>
      <div class="transcript-heading">
        <h3>{t.libraryDetail.transcript}</h3>
        {!editing && hasText ? props.editButton : null}
      </div>
      {source ? (
        <TranscriptAudioPlayer key={source.src} source={source} fallbackSeconds={row.duration_seconds} handle={player} onAudio={setAudio} />
      ) : (
        note
      )}
      {hint ? <p class="read-along-hint">{hint}</p> : null}
      {editing ? (
        props.editor
      ) : hasText ? (
        <ReadAlongView blocks={blocks} timings={timings} seekable={seekable} playFromLabel={playFrom} onSeek={onSeek} />
      ) : (
        <p class="empty-transcript">{t.libraryDetail.noTranscript}</p>
      )}
    </div>
  );
}
