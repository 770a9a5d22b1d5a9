// The capture view's panels: what a meeting recording's row says in each state, the rewrite of
// its warnings, and the buttons of the meeting recordings panel (which run, which wait, errors).
import { afterEach, describe, expect, it } from "vitest";
import { act, cleanup, fireEvent, render, screen } from "@testing-library/preact";
import { en } from "../src/i18n/tables/en";
import { de } from "../src/i18n/tables/de";
import { meetingStatusLine, recordingDetails } from "../src/capturePanels/panelTexts";
import { MeetingRecordingsPanel } from "../src/capturePanels/MeetingRecordingsPanel";
import type { MeetingRecoveryEntry } from "../src/meetings/recoveryEntries";
import { deferred } from "./support/deferred";

afterEach(cleanup);

function entry(id: string, fields: Partial<MeetingRecoveryEntry> = {}): MeetingRecoveryEntry {
  return {
    id,
    userId: "user-1",
    createdAt: "2026-03-04T09:05:00.000Z",
    durationSeconds: 245,
    bytes: 4096,
    mimeType: "audio/wav",
    path: `/data/meeting-recovery/${id}.wav`,
    status: "ready",
    microphoneName: "Mic",
    systemAudioName: "Speakers",
    warnings: [],
    ...fields,
  };
}

describe("a meeting recording's status line", () => {
  it.each([
    ["queued", { status: "queued" }, "4:05 · Creating transcript and notes…"],
    ["uploading, the upload file known", { status: "uploading", uploadPath: "/x.mp4" }, "4:05 · Uploading audio…"],
    ["uploading, still preparing", { status: "uploading" }, "4:05 · Preparing audio…"],
    ["ready", { status: "ready" }, "4:05 · Saved on this computer · ready to continue"],
    ["failed with the program's text", { status: "failed", error: "The local recording file is missing. You can delete this recovery card." }, "4:05 · The local recording file is missing. You can delete this recovery card."],
    ["failed with a developer's text", { status: "failed", error: "TypeError: x is not a function" }, `4:05 · ${en.runtimeErrors.generic}`],
    ["failed offline", { status: "failed", error: "Failed to fetch" }, `4:05 · ${en.runtimeErrors.offline}`],
    ["ready after an error kept", { status: "ready", error: "rate limited" }, "4:05 · rate limited"],
  ] as const)("%s", (_name, fields, line) => {
    expect(meetingStatusLine(entry("m", fields as Partial<MeetingRecoveryEntry>), en)).toBe(line);
  });

  it("follows the current language", () => {
    expect(meetingStatusLine(entry("m", { status: "queued" }), de)).toBe(`4:05 · ${de.meetingRecovery.creating}`);
  });
});

describe("recording details", () => {
  const micOnly = en.meetingRecovery.micOnly;
  it.each([
    [["The computer-audio track appears silent."], micOnly],
    [["The computer-audio track contained no audio frames."], micOnly],
    [["THE COMPUTER-AUDIO TRACK APPEARS SILENT"], micOnly],
    [["The microphone track appears silent."], "The microphone track appears silent."],
    [["The computer-audio track was long."], "The computer-audio track was long."],
    [
      ["Recovered after Parlune closed before the meeting was secured.", "The computer-audio track appears silent."],
      `Recovered after Parlune closed before the meeting was secured. ${micOnly}`,
    ],
    [["meeting_detection_unavailable"], en.runtimeErrors.unexpected],
  ])("%j", (warnings, text) => {
    expect(recordingDetails(warnings, en)).toBe(text);
  });
});

describe("the meeting recordings panel", () => {
  interface Calls {
    retry: string[];
    reveal: string[];
    remove: string[];
  }
  function mount(entries: MeetingRecoveryEntry[], answer: (kind: keyof Calls, id: string) => Promise<void> = async () => {}) {
    const calls: Calls = { retry: [], reveal: [], remove: [] };
    const on = (kind: keyof Calls) => (e: MeetingRecoveryEntry) => {
      calls[kind].push(e.id);
      return answer(kind, e.id);
    };
    const view = render(<MeetingRecordingsPanel entries={entries} onRetry={on("retry")} onReveal={on("reveal")} onDelete={on("remove")} />);
    return { calls, view };
  }
  const row = (id: string) => document.querySelector(`.meeting-entry:nth-child(${id})`) as HTMLElement;
  const buttonIn = (element: HTMLElement, name: string | RegExp) =>
    [...element.querySelectorAll("button")].find((b) => (typeof name === "string" ? b.textContent === name || b.getAttribute("aria-label") === name : name.test(b.textContent ?? ""))) as HTMLButtonElement | undefined;

  it("shows nothing without entries", () => {
    mount([]);
    expect(document.querySelector(".meeting-recovery-panel")).toBeNull();
  });

  it("offers per status: Continue, Try again, nothing to retry or delete while the upload or transcription runs", () => {
    mount([entry("a"), entry("b", { status: "failed" }), entry("c", { status: "queued" }), entry("d", { status: "uploading" })]);
    const offered = [1, 2, 3, 4].map((n) => {
      const r = row(String(n));
      return {
        retry: [...r.querySelectorAll("button.secondary-button")].map((b) => b.textContent),
        reveal: !buttonIn(r, "Show meeting audio")!.disabled,
        remove: !buttonIn(r, "Delete meeting audio")!.disabled,
        spinner: r.querySelector(".panel-row-status .spin") !== null,
      };
    });
    expect(offered).toEqual([
      { retry: ["Continue"], reveal: true, remove: true, spinner: false },
      { retry: ["Try again"], reveal: true, remove: true, spinner: false },
      { retry: [], reveal: true, remove: false, spinner: true },
      { retry: [], reveal: true, remove: false, spinner: true },
    ]);
  });

  it("runs one retry at a time, says Working… on its row, and shows a failure translated", async () => {
    const held = deferred<void>();
    const { calls } = mount([entry("a"), entry("b", { status: "failed" })], (kind) => (kind === "retry" ? held.promise : Promise.resolve()));
    fireEvent.click(buttonIn(row("1"), "Continue")!);
    await act(async () => {});
    expect(buttonIn(row("1"), /Working…/)!.disabled).toBe(true);
    expect(buttonIn(row("2"), "Try again")!.disabled).toBe(true);
    expect(buttonIn(row("2"), "Delete meeting audio")!.disabled).toBe(true);
    // the other entry's file can still be shown, this entry's not
    expect(buttonIn(row("2"), "Show meeting audio")!.disabled).toBe(false);
    expect(buttonIn(row("1"), "Show meeting audio")!.disabled).toBe(true);
    await act(async () => held.reject(new Error("Failed to fetch")));
    await act(async () => {});
    expect(calls.retry).toEqual(["a"]);
    expect(screen.getByRole("alert").textContent).toBe(en.runtimeErrors.offline);
    expect(buttonIn(row("1"), "Continue")!.disabled).toBe(false);
    // the next action clears the error
    fireEvent.click(buttonIn(row("2"), "Show meeting audio")!);
    await act(async () => {});
    expect(calls.reveal).toEqual(["b"]);
    expect(screen.queryByRole("alert")).toBeNull();
  });

  it("deletes without a question, and a refused delete keeps the row and shows the program's text", async () => {
    const refusal = "Parlune refused an audio path outside its recovery folder.";
    const { calls } = mount([entry("a")], async () => {
      throw refusal;
    });
    fireEvent.click(buttonIn(row("1"), "Delete meeting audio")!);
    await act(async () => {});
    expect(calls.remove).toEqual(["a"]);
    expect(screen.getByRole("alert").textContent).toBe(refusal);
    expect(document.querySelectorAll(".meeting-entry")).toHaveLength(1);
  });

  it("an answer arriving after the account changed changes nothing in the new account's panel", async () => {
    const held = deferred<void>();
    const fresh = () => Promise.resolve();
    const panel = (user: string, entries: MeetingRecoveryEntry[], retry: () => Promise<void>) => (
      <MeetingRecordingsPanel key={user} entries={entries} onRetry={retry} onReveal={fresh} onDelete={fresh} />
    );
    const view = render(panel("user-1", [entry("a")], () => held.promise));
    fireEvent.click(buttonIn(row("1"), "Continue")!);
    await act(async () => {});
    view.rerender(panel("user-2", [entry("z", { userId: "user-2" })], fresh));
    await act(async () => held.reject(new Error("Meeting transcription could not start (500, job).")));
    expect(screen.queryByRole("alert")).toBeNull();
    expect(buttonIn(row("1"), "Continue")!.disabled).toBe(false);
  });
});
