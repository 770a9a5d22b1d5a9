// Bench page: the read-along of a 30,000-word meeting (300 turns of 100 words, a word every
// 240 ms) in a scroll box of the details dialog's class, with the highlighter following a stand-in
// of the audio element whose clock the bench drives. window.__bench answers figures in ms.
import { render } from "preact";
import "../../../frontend/src/styles/base.css";
import "../../../frontend/src/library/view/LibraryView.css";
import { alignWordTimings } from "../../../frontend/src/library/readAlong/align";
import { readAlongBlocks } from "../../../frontend/src/library/readAlong/blocks";
import { PlaybackHighlighter } from "../../../frontend/src/library/readAlong/highlighter";
import { ReadAlongView } from "../../../frontend/src/library/readAlong/ReadAlongView";
import { timedWordsOf } from "../../../frontend/src/library/readAlong/timedWords";
import type { SpeakerSegment, TranscriptRow } from "../../../frontend/src/library/data/rows";

const WORDS = 30_000;
const PER_TURN = 100;
const WORD_MS = 240;
const VOCABULARY = ["the", "plan", "for", "next", "week", "is", "ready", "and", "we", "agree", "on", "dates", "budget", "review", "team"];

const words = Array.from({ length: WORDS }, (_, i) => ({ text: `${i === 0 ? "" : " "}${VOCABULARY[i % VOCABULARY.length]}${i % 7 === 0 ? "," : ""}`, startMs: i * WORD_MS, endMs: i * WORD_MS + 200 }));
const segments: SpeakerSegment[] = [];
for (let s = 0; s < WORDS / PER_TURN; s++) {
  segments.push({
    speaker: s % 4,
    startMs: s * PER_TURN * WORD_MS,
    endMs: (s + 1) * PER_TURN * WORD_MS - 40,
    text: words.slice(s * PER_TURN, (s + 1) * PER_TURN).map((w) => w.text.trim()).join(" "),
  });
}
const row = { id: "bench", transcript: segments.map((s) => s.text).join(" "), speaker_segments: segments, word_timestamps: words, speaker_labels: {}, transcript_edited_at: null } as unknown as TranscriptRow;
const labelOf = (segment: SpeakerSegment) => `Speaker ${segment.speaker}`;
const blocks = readAlongBlocks(row, labelOf);
const timings = alignWordTimings(blocks, timedWordsOf(row.word_timestamps), "en");
const wordStarts = Float64Array.from(timings ?? [], (w) => w.startMs);
const segmentStarts = Float64Array.from(blocks, (b) => b.startMs ?? 0);

const host = document.createElement("div");
host.className = "library-detail";
host.style.cssText = "width: 900px; height: 700px; display: grid; grid-template-rows: minmax(0, 1fr);";
document.body.appendChild(host);

const nextFrame = () => new Promise<void>((resolve) => requestAnimationFrame(() => resolve()));
/** After the frame that follows a change has been painted. */
const painted = () => new Promise<void>((resolve) => requestAnimationFrame(() => setTimeout(resolve, 0)));

function mount(kind: "readAlong" | "text"): HTMLElement {
  render(
    <div class="detail-scroll" id="scroll">
      {kind === "readAlong" ? (
        <ReadAlongView blocks={blocks} timings={timings} seekable playFromLabel={(time) => `Play from ${time}`} onSeek={() => {}} />
      ) : (
        <div class="read-along">
          <p>{row.transcript}</p>
        </div>
      )}
    </div>,
    host,
  );
  return host.querySelector<HTMLElement>(".read-along")!;
}

/** A stand-in of the audio element: playing, its time set by the bench. */
class BenchAudio extends EventTarget {
  currentTime = 0;
  paused = false;
}

const api = {
  /** From the call to a painted first frame of the whole read-along, or of the same text as one node. */
  async firstRender(kind: "readAlong" | "text"): Promise<number> {
    render(null, host);
    await painted();
    const started = performance.now();
    mount(kind);
    void host.offsetHeight;
    await painted();
    const ms = performance.now() - started;
    render(null, host);
    return ms;
  },
  /**
   * Plays `seconds` of the recording at one frame per 1/60 s of media time: the highlighter's own
   * work per frame (its update and the style and layout it causes), mean and worst.
   */
  async playback(seconds: number): Promise<{ mean: number; worst: number; frames: number }> {
    render(null, host);
    const box = mount("readAlong");
    await painted();
    const audio = new BenchAudio();
    const costs: number[] = [];
    let frames = 0;
    const total = Math.round(seconds * 60);
    let done!: () => void;
    const finished = new Promise<void>((resolve) => (done = resolve));
    const highlighter = new PlaybackHighlighter({
      container: box,
      audio: audio as unknown as HTMLAudioElement,
      offsetSeconds: 0,
      wordStarts,
      segmentStarts,
      frame: (callback) =>
        requestAnimationFrame(() => {
          audio.currentTime += 1 / 60;
          const started = performance.now();
          callback();
          void box.offsetHeight;
          costs.push(performance.now() - started);
          if (++frames >= total) {
            audio.paused = true;
            done();
          }
        }),
    });
    await finished;
    highlighter.dispose();
    render(null, host);
    return { mean: costs.reduce((a, b) => a + b, 0) / costs.length, worst: Math.max(...costs), frames: costs.length };
  },
  /** A paused player seeked from the first word to the last: the frame's work, and back (not counted). */
  async seekToEnd(): Promise<number> {
    render(null, host);
    const box = mount("readAlong");
    const audio = new BenchAudio();
    audio.paused = true;
    const highlighter = new PlaybackHighlighter({ container: box, audio: audio as unknown as HTMLAudioElement, offsetSeconds: 0, wordStarts, segmentStarts });
    audio.currentTime = 0.01;
    audio.dispatchEvent(new Event("seeked"));
    await nextFrame();
    const started = performance.now();
    audio.currentTime = (WORDS - 1) * (WORD_MS / 1000) + 0.01;
    audio.dispatchEvent(new Event("seeked"));
    void box.offsetHeight;
    const ms = performance.now() - started;
    if (box.querySelectorAll(".rw.spoken").length !== WORDS - 1) throw new Error("the seek did not mark every earlier word");
    highlighter.dispose();
    render(null, host);
    return ms;
  },
  /**
   * The reference of `playback`: the same frames on the same view, each doing only the class changes
   * of one step of the highlight (the word at the media time, found by its index without a search,
   * becomes "current", the one before it "spoken"), no turn and no following scroll.
   */
  async playbackClassesAlone(seconds: number): Promise<{ mean: number; worst: number; frames: number }> {
    render(null, host);
    const box = mount("readAlong");
    await painted();
    const elements = [...box.querySelectorAll("[data-w]")];
    const costs: number[] = [];
    const total = Math.round(seconds * 60);
    let time = 0;
    let current = -1;
    await new Promise<void>((resolve) => {
      const step = () => {
        time += 1 / 60;
        const started = performance.now();
        const word = Math.min(elements.length - 1, Math.floor((time * 1000) / WORD_MS));
        if (word !== current) {
          if (current >= 0) {
            elements[current]!.classList.remove("current");
            elements[current]!.classList.add("spoken");
          }
          elements[word]!.classList.add("current");
          current = word;
        }
        void box.offsetHeight;
        costs.push(performance.now() - started);
        if (costs.length >= total) resolve();
        else requestAnimationFrame(step);
      };
      requestAnimationFrame(step);
    });
    render(null, host);
    return { mean: costs.reduce((a, b) => a + b, 0) / costs.length, worst: Math.max(...costs), frames: costs.length };
  },
  /** The reference of `seekToEnd`: every earlier word marked "spoken" by a plain loop, and the layout. */
  async seekClassesAlone(): Promise<number> {
    render(null, host);
    const box = mount("readAlong");
    await nextFrame();
    const elements = [...box.querySelectorAll("[data-w]")];
    const started = performance.now();
    for (let i = 0; i < WORDS - 1; i++) elements[i]!.classList.add("spoken");
    elements[WORDS - 1]!.classList.add("current");
    void box.offsetHeight;
    const ms = performance.now() - started;
    if (box.querySelectorAll(".rw.spoken").length !== WORDS - 1) throw new Error("the loop did not mark every earlier word");
    render(null, host);
    return ms;
  },
};

(window as unknown as { __bench: typeof api }).__bench = api;
