// The capture view's panels: what a meeting recording's row says in each state, the rewrite of
// its warnings, the buttons of the meeting recordings panel (which run, which wait, errors), the
// dictation recovery panel, and which transcripts the recent meetings list shows and how.
import { afterEach, describe, expect, it } from "vitest";
import { act, cleanup, fireEvent, render, screen, waitFor } from "@testing-library/preact";
import { en } from "../src/i18n/tables/en";
import { de } from "../src/i18n/tables/de";
import { backupStateText, meetingStatusLine, recordingDetails } from "../src/capturePanels/panelTexts";
import { MeetingRecordingsPanel } from "../src/capturePanels/MeetingRecordingsPanel";
import { DictationRecoveryPanel, type BackupActions } from "../src/capturePanels/DictationRecoveryPanel";
import { RecentMeetingsList, recentMeetingRows } from "../src/capturePanels/RecentMeetingsList";
import type { DictationBackup, UnreadableBackup } from "../src/backups/store";
import type { TranscriptRow } from "../src/library/data/rows";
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

describe("a failed dictation's state", () => {
  it.each([
    ["queued", { status: "queued" }, false, en.recovery.queued],
    ["queued while retrying still says queued", { status: "queued" }, true, en.recovery.queued],
    ["retried by this panel", { status: "failed", error: "Failed to fetch" }, true, en.recovery.uploading],
    ["failed with a known text", { status: "failed", error: "Recovery job was not found." }, false, en.errors.recoveryJobFailed],
    ["failed with a developer's text", { status: "failed", error: "Unexpected token < in JSON" }, false, en.runtimeErrors.generic],
    ["pending", { status: "pending" }, false, en.recovery.readyToRetry],
    ["uploading left by an earlier window", { status: "uploading" }, false, en.recovery.readyToRetry],
  ] as const)("%s", (_name, fields, retrying, text) => {
    expect(backupStateText(fields as Pick<DictationBackup, "status" | "error">, retrying, en)).toBe(text);
  });
});

describe("the dictation recovery panel", () => {
  const backup = (id: string, fields: Partial<DictationBackup> = {}): DictationBackup => ({
    id,
    userId: "user-1",
    createdAt: "2026-03-04T09:05:00.000Z",
    durationSeconds: 7,
    mimeType: "audio/webm",
    audio: new Blob([new Uint8Array(8)], { type: "audio/webm" }),
    status: "failed",
    error: "No speech was recognized.",
    ...fields,
  });
  function mount(backups: DictationBackup[], actions: Partial<BackupActions> = {}, unreadable: UnreadableBackup[] = []) {
    const log: string[] = [];
    const all: BackupActions = {
      resubmit: async (b) => void log.push(`resubmit ${b.id}`),
      download: (b) => void log.push(`download ${b.id}`),
      remove: async (id) => void log.push(`remove ${id}`),
      ...actions,
    };
    render(<DictationRecoveryPanel userId={backups[0]?.userId ?? "user-1"} backups={backups} unreadable={unreadable} actions={all} onChanged={() => void log.push("changed")} />);
    return log;
  }
  const rowOf = (n: number) => document.querySelectorAll(".dictation-backup")[n] as HTMLElement;
  const button = (row: HTMLElement, name: string) =>
    [...row.querySelectorAll("button")].find((b) => b.textContent === name || b.getAttribute("aria-label") === name) as HTMLButtonElement | undefined;

  it("counts the backups in the plural the language asks and shows nothing without any", () => {
    mount([backup("a")]);
    expect(screen.getByRole("region", { name: "Local dictation recovery" }).textContent).toContain("1 failed dictation is safe on this computer.");
    cleanup();
    mount([backup("a"), backup("b")]);
    expect(document.body.textContent).toContain("2 failed dictations are safe on this computer.");
    cleanup();
    mount([]);
    expect(document.querySelector(".recovery-panel")).toBeNull();
  });

  it("offers no Retry for a queued backup, and says Retrying… and Uploading while one runs", async () => {
    const held = deferred<void>();
    mount([backup("a"), backup("q", { status: "queued" })], { resubmit: () => held.promise });
    expect(button(rowOf(1), "Retry")).toBeUndefined();
    expect(rowOf(1).textContent).toContain(`0:07 · ${en.recovery.queued}`);
    expect(rowOf(0).textContent).toContain(`0:07 · ${en.errors.noSpeechRecognized}`);
    fireEvent.click(button(rowOf(0), "Retry")!);
    await act(async () => {});
    expect(button(rowOf(0), "Retrying…")!.disabled).toBe(true);
    expect(button(rowOf(0), "Delete recovery audio")!.disabled).toBe(true);
    expect(rowOf(0).textContent).toContain(en.recovery.uploading);
    // another backup's actions stay free
    expect(button(rowOf(1), "Delete recovery audio")!.disabled).toBe(false);
    await act(async () => held.resolve());
  });

  it("a Retry still running when the panel is taken down shows as running when it comes back, and allows no second Retry or Delete", async () => {
    const held = deferred<void>();
    const resubmits: string[] = [];
    const actions = { resubmit: (b: DictationBackup) => (resubmits.push(b.id), held.promise) };
    const log = mount([backup("left")], actions);
    fireEvent.click(button(rowOf(0), "Retry")!);
    await act(async () => {});
    // the user goes to another view or mode and back: a new panel
    cleanup();
    mount([backup("left", { status: "uploading", error: undefined })], actions);
    expect(rowOf(0).textContent).toContain(en.recovery.uploading);
    expect(button(rowOf(0), "Retrying…")!.disabled).toBe(true);
    expect(button(rowOf(0), "Delete recovery audio")!.disabled).toBe(true);
    fireEvent.click(button(rowOf(0), "Retrying…")!);
    // another account's panel knows nothing of it
    cleanup();
    mount([backup("left", { userId: "user-2", status: "uploading", error: undefined })], actions);
    expect(button(rowOf(0), "Retry")!.disabled).toBe(false);
    expect(rowOf(0).textContent).toContain(en.recovery.readyToRetry);
    cleanup();
    mount([backup("left", { status: "uploading", error: undefined })], actions);
    await act(async () => held.resolve());
    await waitFor(() => expect(button(rowOf(0), "Retry")?.disabled).toBe(false));
    expect(resubmits).toEqual(["left"]);
    // the change callback of the panel that started it reloads the list
    expect(log).toEqual(["changed"]);
  });

  it("after a failed Retry calls the change callback too and shows the failure translated", async () => {
    const log = mount([backup("a")], {
      resubmit: async (b) => {
        log.push(`resubmit ${b.id}`);
        throw new Error("Could not prepare the recovery upload.");
      },
    });
    fireEvent.click(button(rowOf(0), "Retry")!);
    await waitFor(() => expect(screen.getByRole("alert").textContent).toBe(en.errors.recoveryJobFailed));
    expect(log).toEqual(["resubmit a", "changed"]);
    expect(button(rowOf(0), "Retry")!.disabled).toBe(false);
  });

  it("lists a record it cannot read on a line of its own, with delete only, beside the backups it can", async () => {
    const log = mount([backup("good")], {}, [{ key: 42, createdAt: "" }]);
    expect(document.body.textContent).toContain("1 failed dictation is safe on this computer.");
    const damaged = rowOf(1);
    expect(damaged.textContent).toBe(`${en.common.unknownDate}${en.recovery.unreadable}`);
    expect([...damaged.querySelectorAll("button")].map((b) => b.getAttribute("aria-label"))).toEqual(["Delete recovery audio"]);
    fireEvent.click(button(rowOf(0), "Retry")!);
    await waitFor(() => expect(log).toEqual(["resubmit good", "changed"]));
    fireEvent.click(button(damaged, "Delete recovery audio")!);
    await waitFor(() => expect(log).toEqual(["resubmit good", "changed", "remove 42", "changed"]));
    cleanup();
    mount([], {}, [{ key: "only", createdAt: "2026-03-04T09:05:00.000Z" }]);
    expect(rowOf(0).textContent).toContain(en.recovery.unreadable);
  });

  it("saves the audio, deletes then reloads, and a failed delete shows its text", async () => {
    const log = mount([backup("a"), backup("b")], {
      remove: async (id) => {
        log.push(`remove ${id}`);
        if (id === "b") throw new Error("The local database is unavailable.");
      },
    });
    fireEvent.click(button(rowOf(0), "Save recovery audio")!);
    fireEvent.click(button(rowOf(0), "Delete recovery audio")!);
    await waitFor(() => expect(log).toEqual(["download a", "remove a", "changed"]));
    fireEvent.click(button(rowOf(1), "Delete recovery audio")!);
    await waitFor(() => expect(screen.getByRole("alert").textContent).toBe("The local database is unavailable."));
    expect(log).toEqual(["download a", "remove a", "changed", "remove b"]);
  });
});

describe("the recent meetings list", () => {
  const row = (id: string, fields: Partial<TranscriptRow> = {}): TranscriptRow => ({
    id,
    title: `Meeting ${id}`,
    language: "en",
    duration_seconds: 65,
    source: "recording",
    status: "completed",
    created_at: "2026-03-04T09:05:00.000Z",
    speaker_labels: null,
    ai_insights_status: "completed",
    ai_insights_language: "en",
    original_filename: `Parlune Desktop meeting started 2026-03-04T09-05-00-000Z.wav`,
    ...fields,
  });

  it("lists the first 8 desktop meeting captures in the library's order, never imports or other recordings", () => {
    const library = [
      row("import", { source: "import", original_filename: "Parlune Desktop meeting started x.wav" }),
      row("phone", { original_filename: "Voice memo.m4a" }),
      row("nameless", { original_filename: null }),
      ...Array.from({ length: 10 }, (_, i) => row(`d${i}`)),
      row("windows", { original_filename: "Parlune Windows meeting started y.wav" }),
    ];
    expect(recentMeetingRows(library).map((r) => r.id)).toEqual(["d0", "d1", "d2", "d3", "d4", "d5", "d6", "d7"]);
  });

  it("shows per row its title or Untitled meeting, the notes' state and the name suggestions; the empty state without rows or entries", () => {
    const suggested = row("s", {
      title: "  ",
      ai_insights_status: "generating",
      speaker_segments: [
        { speaker: 0, startMs: 0, endMs: 1, text: "Hi" },
        { speaker: 1, startMs: 1, endMs: 2, text: "Hello" },
      ],
      ai_insights: { summary: "", decisions: [], action_items: [], speaker_names: [{ speaker_id: 0, name: "Ann Berg" }, { speaker_id: 1, name: "Bo Ek" }] },
    });
    const props = { userId: "user-1", hasEntries: false, onRefresh: async () => {} };
    render(<RecentMeetingsList {...props} library={[row("a"), suggested]} />);
    const rows = [...document.querySelectorAll(".recent-meeting")].map((r) => r.textContent);
    expect(rows[0]).toMatch(/^Meeting a1:05 · Mar 4, 2026, .*Ready$/);
    expect(rows[1]).toMatch(/^Untitled meeting1:05 · .*Generating Smart Notes2 name suggestions$/);
    cleanup();
    render(<RecentMeetingsList {...props} library={[]} />);
    expect(document.body.textContent).toContain("No meeting captures yet");
    cleanup();
    render(<RecentMeetingsList {...props} hasEntries library={[]} />);
    expect(document.body.textContent).not.toContain("No meeting captures yet");
  });
});
