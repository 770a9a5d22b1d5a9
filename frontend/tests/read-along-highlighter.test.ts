// The playback highlight over a small read-along: exactly one current word, every earlier word
// spoken, the right turn active, only changed words touched, the view following unless the user
// scrolled by hand in the last 4 s, and everything cleared on leaving.
import { describe, expect, it } from "vitest";
import { lastStartedAt, PlaybackHighlighter } from "../src/library/readAlong/highlighter";

function setup() {
  document.body.innerHTML = `<div class="detail-scroll"><div class="read-along">
    <section data-seg="0"><p><span class="rw" data-w="0">a</span> <span class="rw" data-w="1">b</span></p></section>
    <section data-seg="1"><p><span class="rw" data-w="2">c</span> <span class="rw" data-w="3">d</span></p></section>
  </div></div>`;
  const container = document.querySelector<HTMLElement>(".read-along")!;
  const scroller = document.querySelector<HTMLElement>(".detail-scroll")!;
  const audio = Object.assign(new EventTarget(), { currentTime: 0, paused: true }) as unknown as { -readonly [K in keyof HTMLAudioElement]: HTMLAudioElement[K] };
  const frames: (() => void)[] = [];
  let clock = 0;
  const scrolls: number[] = [];
  scroller.scrollTo = ((options: ScrollToOptions) => void scrolls.push(options.top ?? 0)) as never;
  // every word lies far below the visible band, so following means a scroll
  for (const el of container.querySelectorAll("[data-w], [data-seg]")) {
    el.getBoundingClientRect = () => ({ top: 1000, bottom: 1020 }) as DOMRect;
  }
  scroller.getBoundingClientRect = () => ({ top: 0, bottom: 300 }) as DOMRect;
  const h = new PlaybackHighlighter({
    container, audio: audio as HTMLAudioElement, offsetSeconds: 10,
    wordStarts: Float64Array.from([0, 500, 1000, 1500]),
    segmentStarts: Float64Array.from([0, 1000]),
    now: () => clock,
    frame: (cb) => frames.push(cb),
    cancelFrame: () => {},
  });
  const state = () => [...container.querySelectorAll("[data-w]")].map((el) => el.className.replace("rw", "").trim() || "-");
  const active = () => [...container.querySelectorAll(".active")].map((el) => el.getAttribute("data-seg"));
  const at = (seconds: number, event: string) => {
    audio.currentTime = seconds;
    audio.dispatchEvent(new Event(event));
  };
  return { h, audio, frames, scroller, scrolls, state, active, at, tick: (ms: number) => (clock += ms) };
}

describe("playback highlight", () => {
  it.each([
    [[], 5, -1],
    [[0, 500, 1000], -1, -1],
    [[0, 500, 1000], 0, 0],
    [[0, 500, 1000], 999, 1],
    [[0, 500, 500, 1000], 500, 2],
    [[0, 500, 1000], 5000, 2],
  ])("the last start at or before the position in %j at %d is %d", (starts, position, index) => {
    expect(lastStartedAt(Float64Array.from(starts), position)).toBe(index);
  });

  it("a seek marks one current word, the earlier ones spoken and the turn active; back again undoes it", () => {
    const { state, active, at, h } = setup();
    at(11.2, "seeked");
    expect(state()).toEqual(["spoken", "spoken", "current", "-"]);
    expect(active()).toEqual(["1"]);
    at(10.6, "seeked");
    expect(state()).toEqual(["spoken", "current", "-", "-"]);
    expect(active()).toEqual(["0"]);
    at(5, "seeked");
    expect(state()).toEqual(["-", "-", "-", "-"]);
    expect(active()).toEqual([]);
    at(12, "pause");
    h.dispose();
    expect(state()).toEqual(["-", "-", "-", "-"]);
    expect(active()).toEqual([]);
  });

  it("while playing it updates every frame and follows, except within 4 s of a manual scroll", () => {
    const { audio, frames, scroller, scrolls, at, tick, state } = setup();
    audio.paused = false;
    at(10.1, "play");
    frames.shift()!();
    expect(state()[0]).toBe("current");
    expect(scrolls).toHaveLength(1);
    scroller.dispatchEvent(new Event("wheel"));
    audio.currentTime = 10.6;
    frames.shift()!();
    expect(state()[1]).toBe("current");
    expect(scrolls).toHaveLength(1);
    tick(4_001);
    audio.currentTime = 11.1;
    frames.shift()!();
    expect(scrolls).toHaveLength(2);
    audio.paused = true;
    frames.shift()!();
    expect(frames).toHaveLength(0);
  });
});
