// The transcript as read-along blocks: with timings every word is an element carrying its index
// over the whole transcript and its start, so the highlighter and click-to-seek can find it. Every
// text is rendered as text, never as markup. The block list is memoised: playback never re-renders it.
import { memo } from "preact/compat";
import { formatDuration } from "../../format/duration";
import { piecesOf, type ReadAlongBlock } from "./blocks";
import type { WordTiming } from "./align";

export interface ReadAlongViewProps {
  blocks: readonly ReadAlongBlock[];
  timings: readonly WordTiming[] | null;
  seekable: boolean;
  /** The accessible name of a turn's time button, "Play from {time}". */
  playFromLabel: (time: string) => string;
  onSeek: (ms: number) => void;
}

function ReadAlongViewInner({ blocks, timings, seekable, playFromLabel, onSeek }: ReadAlongViewProps) {
  let index = 0;
  const onClick = (event: MouseEvent) => {
    if (!seekable) return;
    const container = event.currentTarget as HTMLElement;
    const target = (event.target as Element | null)?.closest?.("[data-ms]");
    if (!target || !container.contains(target)) return;
    const ms = Number(target.getAttribute("data-ms"));
    if (Number.isFinite(ms)) onSeek(ms);
  };
  return (
    <div class={seekable ? "read-along seekable" : "read-along"} onClick={onClick}>
      {blocks.map((block, segment) => {
        const content = timings ? (
          <p>
            {piecesOf(block.text).map((piece) => {
              if (!piece.word) return piece.text;
              const w = index++;
              return (
                <span class="rw" data-w={w} data-ms={timings[w]?.startMs ?? 0}>
                  {piece.text}
                </span>
              );
            })}
          </p>
        ) : (
          <p>{block.text}</p>
        );
        if (block.label === undefined) return <div class="plain-transcript" key={block.key}>{content}</div>;
        const start = block.startMs ?? 0;
        const time = formatDuration(start / 1000);
        return (
          <section key={block.key} data-seg={segment} data-ms={timings ? undefined : start}>
            <header>
              <span class="segment-speaker">{block.label}</span>
              {seekable ? (
                <button type="button" class="segment-time" data-ms={start} aria-label={playFromLabel(time)}>
                  {time}
                </button>
              ) : (
                <span class="segment-time">{time}</span>
              )}
            </header>
            {content}
          </section>
        );
      })}
    </div>
  );
}

export const ReadAlongView = memo(ReadAlongViewInner);
