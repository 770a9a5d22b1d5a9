// The highlight that follows playback: the word being spoken is "current", the words before it
// "spoken", the turn being spoken "active"; while playing the view follows them, unless the user
// scrolled it by hand in the last 4 s. Only the words whose state changed are touched, found by
// binary search over the start times, once per animation frame.

export const MANUAL_SCROLL_PAUSE_MS = 4_000;
const BAND_TOP_PX = 90;
const BAND_BOTTOM_PX = 40;
const SCROLL_KEYS = new Set(["ArrowUp", "ArrowDown", "PageUp", "PageDown", "Home", "End"]);

/** The last index whose start is at most `position`; -1 before the first. */
export function lastStartedAt(starts: ArrayLike<number>, position: number): number {
  let lo = 0;
  let hi = starts.length;
  while (lo < hi) {
    const mid = (lo + hi) >> 1;
    if (starts[mid] <= position) lo = mid + 1;
    else hi = mid;
  }
  return lo - 1;
}

export interface HighlighterOptions {
  container: HTMLElement;
  audio: HTMLAudioElement;
  offsetSeconds: number;
  wordStarts: Float64Array;
  segmentStarts: Float64Array;
  now?: () => number;
  frame?: (callback: () => void) => number;
  cancelFrame?: (handle: number) => void;
}

export class PlaybackHighlighter {
  private words: Element[];
  private segments: Element[];
  private current = -1;
  private spokenUpTo = 0; // words [0, spokenUpTo) carry "spoken"
  private active = -1;
  private frameHandle: number | undefined;
  private lastManualScroll = -Infinity;
  private readonly scroller: HTMLElement | null;
  private readonly now: () => number;
  private readonly frame: (callback: () => void) => number;
  private readonly cancelFrame: (handle: number) => void;
  private readonly stops: (() => void)[] = [];

  constructor(private readonly o: HighlighterOptions) {
    this.now = o.now ?? (() => performance.now());
    this.frame = o.frame ?? ((cb) => requestAnimationFrame(cb));
    this.cancelFrame = o.cancelFrame ?? ((h) => cancelAnimationFrame(h));
    PlaybackHighlighter.clear(o.container);
    this.words = [...o.container.querySelectorAll("[data-w]")];
    this.segments = [...o.container.querySelectorAll("[data-seg]")];
    this.scroller = o.container.closest(".detail-scroll, .quick-detail-body");
    const on = (target: EventTarget, type: string, handler: (event: Event) => void) => {
      target.addEventListener(type, handler);
      this.stops.push(() => target.removeEventListener(type, handler));
    };
    on(o.audio, "play", () => this.loop());
    on(o.audio, "seeked", () => this.update());
    on(o.audio, "pause", () => this.update());
    if (this.scroller) {
      const manual = () => (this.lastManualScroll = this.now());
      on(this.scroller, "wheel", manual);
      on(this.scroller, "touchmove", manual);
      on(this.scroller, "keydown", (event) => {
        if (SCROLL_KEYS.has((event as KeyboardEvent).key)) manual();
      });
    }
    if (!o.audio.paused) this.loop();
    else if (o.audio.currentTime > o.offsetSeconds) this.update();
  }

  static clear(container: HTMLElement): void {
    for (const name of ["current", "spoken", "active"]) {
      for (const element of [...container.getElementsByClassName(name)]) element.classList.remove(name);
    }
  }

  private loop(): void {
    if (this.frameHandle !== undefined) return;
    const step = () => {
      this.frameHandle = undefined;
      this.update();
      if (!this.o.audio.paused) this.frameHandle = this.frame(step);
    };
    this.frameHandle = this.frame(step);
  }

  /** Brings the highlight to the audio's position now. */
  update(): void {
    const position = (this.o.audio.currentTime - this.o.offsetSeconds) * 1000;
    const playing = !this.o.audio.paused;
    const word = lastStartedAt(this.o.wordStarts, position);
    if (word !== this.current) {
      if (this.current >= 0) this.words[this.current]?.classList.remove("current");
      const spoken = Math.max(0, word);
      for (let i = this.spokenUpTo; i < spoken; i++) this.words[i]?.classList.add("spoken");
      for (let i = spoken; i < this.spokenUpTo; i++) this.words[i]?.classList.remove("spoken");
      this.spokenUpTo = spoken;
      this.current = word;
      const element = word >= 0 ? this.words[word] : undefined;
      if (element) {
        element.classList.add("current");
        if (playing) this.follow(element);
      }
    }
    const segment = lastStartedAt(this.o.segmentStarts, position);
    if (segment !== this.active) {
      if (this.active >= 0) this.segments[this.active]?.classList.remove("active");
      this.active = segment;
      const element = segment >= 0 ? this.segments[segment] : undefined;
      element?.classList.add("active");
      if (element && playing && this.words.length === 0) this.follow(element);
    }
  }

  private follow(element: Element): void {
    const box = this.scroller;
    if (!box || this.now() - this.lastManualScroll < MANUAL_SCROLL_PAUSE_MS) return;
    const outer = box.getBoundingClientRect();
    const inner = element.getBoundingClientRect();
    if (inner.top >= outer.top + BAND_TOP_PX && inner.bottom <= outer.bottom - BAND_BOTTOM_PX) return;
    const top = box.scrollTop + (inner.top - outer.top) - box.clientHeight / 3;
    box.scrollTo({ top: Math.max(0, top), behavior: "smooth" });
  }

  dispose(): void {
    if (this.frameHandle !== undefined) this.cancelFrame(this.frameHandle);
    this.frameHandle = undefined;
    for (const stop of this.stops.splice(0)) stop();
    PlaybackHighlighter.clear(this.o.container);
    this.current = -1;
    this.spokenUpTo = 0;
    this.active = -1;
  }
}
