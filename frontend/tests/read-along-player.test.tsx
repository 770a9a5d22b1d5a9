// The transcript's audio player: which focus leaves Space to its own meaning, the layout with the
// row's length while the media's is unknown, the speeds, and the note that replaces a player whose
// file cannot play, and a player whose view is hidden: paused, Space left to the view that shows.
import { afterEach, describe, expect, it, vi } from "vitest";
import { cleanup, fireEvent, render } from "@testing-library/preact";
import { LocaleProvider } from "../src/i18n/LocaleProvider";
import { spaceTogglesPlayback, TranscriptAudioPlayer } from "../src/library/readAlong/TranscriptAudioPlayer";
import { en } from "../src/i18n/tables/en";
import { ViewHostContext } from "../src/shared/viewHost";

afterEach(cleanup);

describe("Space", () => {
  const key = (fields: Partial<KeyboardEventInit> = {}) => new KeyboardEvent("keydown", { key: " ", code: "Space", ...fields });
  function focusOn(html: string): Element {
    document.body.innerHTML = html;
    const el = document.querySelector("[data-focus]") ?? document.body;
    return el;
  }

  it.each([
    ["the page itself", "<div></div>", {}, true],
    ["a range slider", '<input data-focus type="range">', {}, true],
    ["a text field", '<input data-focus type="text">', {}, false],
    ["a text area", "<textarea data-focus></textarea>", {}, false],
    ["a select", "<select data-focus></select>", {}, false],
    ["a button", "<button data-focus></button>", {}, false],
    ["a link", '<a data-focus href="#">x</a>', {}, false],
    ["inside a role=switch", '<div role="switch"><span data-focus></span></div>', {}, false],
    ["inside a role=button", '<div role="button"><span data-focus></span></div>', {}, false],
    ["a repeated key", "<div></div>", { repeat: true }, false],
    ["with Ctrl", "<div></div>", { ctrlKey: true }, false],
    ["another key", "<div></div>", { key: "k", code: "KeyK" }, false],
  ])("%s → %s", (_name, html, fields, toggles) => {
    expect(spaceTogglesPlayback(key(fields), focusOn(html))).toBe(toggles);
  });
});

describe("player", () => {
  const source = { key: "k", src: "blob:x", offsetSeconds: 30, release: () => {} };

  it("shows the row's length until the media's is known, and the speeds with 1x pressed", () => {
    const view = render(
      <LocaleProvider>
        <TranscriptAudioPlayer source={source} fallbackSeconds={125} />
      </LocaleProvider>,
    );
    const group = view.getByRole("group", { name: en.player.label });
    expect(group.classList.contains("audio-player")).toBe(true);
    expect([...group.querySelectorAll(".audio-time")].map((e) => e.textContent)).toEqual(["0:00", "2:05"]);
    expect(view.getByRole("button", { name: en.player.play }).getAttribute("title")).toBe("Play (Space)");
    expect(view.getByLabelText(en.player.seek).getAttribute("max")).toBe("125");
    const speeds = [...view.getByRole("group", { name: en.player.speed }).querySelectorAll("button")];
    expect(speeds.map((b) => [b.textContent, b.getAttribute("aria-pressed")])).toEqual([["1x", "true"], ["1.5x", "false"], ["2x", "false"]]);
    fireEvent.click(speeds[2]);
    expect(speeds[2].getAttribute("aria-pressed")).toBe("true");
  });

  it("a file that cannot play leaves only the note", () => {
    const view = render(
      <LocaleProvider>
        <TranscriptAudioPlayer source={source} fallbackSeconds={10} />
      </LocaleProvider>,
    );
    fireEvent.error(view.container.querySelector("audio")!);
    expect(view.container.querySelector(".audio-player")).toBeNull();
    expect(view.container.querySelector(".audio-player-note")?.textContent).toBe(en.player.unavailable);
  });

  it("while its view is hidden it pauses and Space is left to the view that shows; shown again, Space plays", () => {
    const play = vi.spyOn(HTMLMediaElement.prototype, "play").mockImplementation(() => Promise.resolve());
    const pause = vi.spyOn(HTMLMediaElement.prototype, "pause").mockImplementation(() => {});
    const player = (shown: boolean) => (
      <LocaleProvider>
        <ViewHostContext.Provider value={{ shown, kept: true }}>
          <TranscriptAudioPlayer source={source} fallbackSeconds={10} />
        </ViewHostContext.Provider>
      </LocaleProvider>
    );
    const view = render(player(false));
    expect(pause).toHaveBeenCalled();
    const space = () => {
      const event = new KeyboardEvent("keydown", { key: " ", code: "Space", cancelable: true });
      window.dispatchEvent(event);
      return event.defaultPrevented;
    };
    expect(space()).toBe(false);
    expect(play).not.toHaveBeenCalled();
    view.rerender(player(true));
    expect(space()).toBe(true);
    expect(play).toHaveBeenCalledTimes(1);
    play.mockRestore();
    pause.mockRestore();
  });
});
