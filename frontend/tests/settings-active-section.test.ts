// The settings navigation's active section over a fake layout and hand-run animation frames.
import { describe, expect, it } from "vitest";
import { ACTIVE_LINE_PX, trackActiveSection, type ActiveSectionHost } from "../src/settings/activeSection";

const IDS = ["a", "b", "c", "d"];

function fakeHost() {
  const listeners = new Map<string, Set<(event: Event) => void>>();
  const frames = new Map<number, () => void>();
  let next = 1;
  const host: ActiveSectionHost = {
    addEventListener: (type, listener) => void (listeners.get(type) ?? listeners.set(type, new Set()).get(type)!).add(listener),
    removeEventListener: (type, listener) => void listeners.get(type)?.delete(listener),
    requestAnimationFrame: (callback) => {
      frames.set(next, callback);
      return next++;
    },
    cancelAnimationFrame: (handle) => void frames.delete(handle),
  };
  return {
    host,
    fire(type: string, init: Record<string, unknown> = {}) {
      const event = Object.assign(new Event(type), init);
      for (const listener of listeners.get(type) ?? []) listener(event);
    },
    runFrames() {
      const pending = [...frames.values()];
      frames.clear();
      for (const callback of pending) callback();
    },
    pendingFrames: () => frames.size,
    listenerCount: () => [...listeners.values()].reduce((sum, set) => sum + set.size, 0),
  };
}

/** Sections 400 px tall, one under the other, the page scrolled by `scroll`. */
function layout(start: { scroll: number }, missing: string[] = []) {
  return (id: string) => (missing.includes(id) ? undefined : IDS.indexOf(id) * 400 - start.scroll + 200);
}

function setup(scroll = 0) {
  const fake = fakeHost();
  const position = { scroll };
  const changes: string[] = [];
  const tracker = trackActiveSection({ ids: IDS, top: layout(position), onChange: (id) => changes.push(id), host: fake.host });
  fake.runFrames();
  return { ...fake, position, changes, tracker };
}

describe("active section", () => {
  it.each([
    { scroll: 0, active: "a", why: "no section above the line gives the first" },
    { scroll: 400 + 200 - ACTIVE_LINE_PX, active: "a", why: "a top edge on the line is not above it" },
    { scroll: 400 + 200 - ACTIVE_LINE_PX + 1, active: "b", why: "the last section above the line" },
    { scroll: 5000, active: "d", why: "sections scrolled past count" },
  ])("at scroll $scroll: $active ($why)", ({ scroll, active }) => {
    const { tracker } = setup(scroll);
    expect(tracker.active()).toBe(active);
  });

  it("recomputes once per frame after scrolls and resizes, skipping missing sections", () => {
    const fake = fakeHost();
    const position = { scroll: 0 };
    const changes: string[] = [];
    const tracker = trackActiveSection({ ids: IDS, top: layout(position, ["c"]), onChange: (id) => changes.push(id), host: fake.host });
    fake.runFrames();
    position.scroll = 1000;
    fake.fire("scroll");
    fake.fire("scroll");
    fake.fire("resize");
    expect(fake.pendingFrames()).toBe(1);
    expect(tracker.active()).toBe("a");
    fake.runFrames();
    // "c" would be the one above the line, but it is not in the page
    expect(tracker.active()).toBe("b");
    expect(changes).toEqual(["b"]);
  });

  it("a click pins its section and cancels a pending recomputation", () => {
    const { tracker, fire, runFrames, position, pendingFrames } = setup();
    position.scroll = 1000;
    fire("scroll");
    tracker.pin("d");
    expect(pendingFrames()).toBe(0);
    expect(tracker.active()).toBe("d");
    fire("scroll");
    runFrames();
    expect(tracker.active()).toBe("d");
  });

  it.each([
    { type: "wheel", init: {}, releases: true },
    { type: "touchmove", init: {}, releases: true },
    { type: "mousedown", init: {}, releases: true },
    ...["ArrowUp", "ArrowDown", "PageUp", "PageDown", "Home", "End", " "].map((key) => ({ type: "keydown", init: { key }, releases: true })),
    { type: "keydown", init: { key: "Tab" }, releases: false },
    { type: "keydown", init: { key: "a" }, releases: false },
  ])("$type $init.key releases the pin: $releases", ({ type, init, releases }) => {
    const { tracker, fire, runFrames } = setup();
    tracker.pin("d");
    fire(type, init);
    runFrames();
    expect(tracker.active()).toBe(releases ? "a" : "d");
  });

  it("dispose removes every listener and the pending frame", () => {
    const { tracker, fire, listenerCount, pendingFrames } = setup();
    fire("scroll");
    tracker.dispose();
    expect(listenerCount()).toBe(0);
    expect(pendingFrames()).toBe(0);
  });
});
