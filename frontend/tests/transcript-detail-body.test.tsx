// The transcript section's display half: the read-along of a row with timings, the hint, the
// recording's source (one of the same key released at once, the current one released on leaving),
// the no-audio note with its settings link, and texts rendered as text.
import { afterEach, describe, expect, it, vi } from "vitest";
import { cleanup, fireEvent, render, waitFor } from "@testing-library/preact";
import { LocaleProvider } from "../src/i18n/LocaleProvider";
import { TranscriptDetailBody } from "../src/library/readAlong/TranscriptDetailBody";
import { KEEP_LOCAL_AUDIO_KEY, type PlaybackSource } from "../src/localAudio/retention";
import { PAGE_EVENTS } from "../src/shared/events";
import type { TranscriptRow } from "../src/library/data/rows";
import { en } from "../src/i18n/tables/en";

afterEach(() => {
  cleanup();
  localStorage.clear();
});

const row: TranscriptRow = {
  id: "t-1", title: "T", language: "en", duration_seconds: 12, source: "recording", status: "completed",
  created_at: new Date().toISOString(), speaker_labels: { "1": "<b>Ana</b>" }, ai_insights_status: null, ai_insights_language: null,
  original_filename: "Parlune Desktop meeting started 2026-03-04T09-00-00Z.wav",
  transcript: "Hello <i>there</i> friend",
  speaker_segments: [{ speaker: 1, startMs: 0, endMs: 3000, text: "Hello <i>there</i> friend" }],
  ai_insights: null,
  word_timestamps: [{ text: "Hello", startMs: 0, endMs: 500, speaker: 1 }, { text: " there", startMs: 500, endMs: 900 }, { text: " friend", startMs: 900, endMs: 1500 }],
  transcript_edited_at: null,
};

function source(key: string): PlaybackSource & { released: boolean } {
  const s = { key, src: `blob:${key}-${Math.random()}`, offsetSeconds: 0, released: false, release: () => void (s.released = true) };
  return s;
}

const label = () => "<b>Ana</b>";

describe("transcript section", () => {
  it("with a source: player, word hint, words with their starts, and every text as text", async () => {
    const first = source("a");
    const view = render(
      <LocaleProvider>
        <TranscriptDetailBody row={row} labelOf={label} playbackSource={async () => first} />
      </LocaleProvider>,
    );
    await waitFor(() => expect(view.container.querySelector(".audio-player")).not.toBeNull());
    expect(view.getByText(en.player.clickWordToSeek)).toBeTruthy();
    const words = [...view.container.querySelectorAll(".read-along.seekable .rw")];
    expect(words.map((w) => [w.textContent, w.getAttribute("data-w"), w.getAttribute("data-ms")])).toEqual([
      ["Hello", "0", "0"], ["<i>there</i>", "1", "500"], ["friend", "2", "900"],
    ]);
    expect(view.container.querySelector("i, b")).toBeNull();
    expect(view.container.querySelector(".segment-speaker")?.textContent).toBe("<b>Ana</b>");
    expect(view.getByRole("button", { name: "Play from 0:00" }).getAttribute("data-ms")).toBe("0");
  });

  it("a source of the same key is released at once; leaving releases the current one", async () => {
    const first = source("same");
    const again = source("same");
    const ask = vi.fn().mockResolvedValueOnce(first).mockResolvedValueOnce(again);
    const view = render(
      <LocaleProvider>
        <TranscriptDetailBody row={row} labelOf={label} playbackSource={ask} />
      </LocaleProvider>,
    );
    await waitFor(() => expect(view.container.querySelector("audio")?.getAttribute("src")).toBe(first.src));
    window.dispatchEvent(new Event(PAGE_EVENTS.localAudioChanged));
    await waitFor(() => expect(again.released).toBe(true));
    expect(first.released).toBe(false);
    expect(view.container.querySelector("audio")?.getAttribute("src")).toBe(first.src);
    cleanup();
    await waitFor(() => expect(first.released).toBe(true));
  });

  it("keeping turned off: the reason and a link that opens the settings; no seeking", async () => {
    localStorage.setItem(KEEP_LOCAL_AUDIO_KEY, "false");
    const opened = vi.fn();
    window.addEventListener("parlune-open-settings", opened);
    const view = render(
      <LocaleProvider>
        <TranscriptDetailBody row={row} labelOf={label} playbackSource={async () => undefined} />
      </LocaleProvider>,
    );
    await waitFor(() => expect(view.getByText(en.player.reasonOff, { exact: false })).toBeTruthy());
    fireEvent.click(view.getByRole("button", { name: en.player.openSettings }));
    expect(opened).toHaveBeenCalledTimes(1);
    window.removeEventListener("parlune-open-settings", opened);
    expect(view.container.querySelector(".read-along.seekable")).toBeNull();
    expect(view.queryByRole("button", { name: "Play from 0:00" })).toBeNull();
  });

  it("no text: the empty note; while editing the editor stands in its place and the player stays", async () => {
    const empty = render(
      <LocaleProvider>
        <TranscriptDetailBody row={{ ...row, transcript: "", speaker_segments: null }} labelOf={label} playbackSource={async () => undefined} />
      </LocaleProvider>,
    );
    expect(empty.getByText(en.libraryDetail.noTranscript)).toBeTruthy();
    empty.unmount();
    const editing = render(
      <LocaleProvider>
        <TranscriptDetailBody row={row} labelOf={label} editing editor={<textarea aria-label="editor" />} playbackSource={async () => source("e")} />
      </LocaleProvider>,
    );
    await waitFor(() => expect(editing.container.querySelector(".audio-player")).not.toBeNull());
    expect(editing.getByText(en.player.listenWhileEditing)).toBeTruthy();
    expect(editing.getByLabelText("editor")).toBeTruthy();
    expect(editing.container.querySelector(".read-along")).toBeNull();
  });
});
