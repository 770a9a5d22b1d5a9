// The dictation controller's interleavings, on fake timers with a scripted session, scripted
// insertion commands and the shortcut handlers called the way the registrar calls them.
import { afterEach, beforeEach, describe, expect, it, vi } from "vitest";
import { DictationController, PROCESSING_SHOWN_AFTER_MS, type ControllerSession } from "../src/dictation/controller";
import type { DictationSessionOptions } from "../src/dictation/session";
import type { QuickDictation } from "../src/history/quickDictations";
import { resolveUiMessage } from "../src/errors/translate";
import { en } from "../src/i18n/tables/en";
import { deferred, type Deferred } from "./support/deferred";
import { PAGE_EVENTS } from "../src/shared/events";

/** A session whose start and stop answer when the test says so. */
class FakeSession implements ControllerSession {
  readonly started = deferred<void>();
  readonly stopped = deferred<string>();
  stopCalls = 0;
  canceled = false;
  limitReached = false;
  insertionFailure: unknown = undefined;
  confirmed: { id: string; userId: string } | undefined;
  readonly timings: Record<string, number> = {};
  constructor(readonly options: DictationSessionOptions) {}
  start() {
    return this.started.promise;
  }
  stop() {
    this.stopCalls += 1;
    return this.stopped.promise;
  }
  cancel() {
    this.canceled = true;
  }
  markTiming(name: string) {
    this.timings[name] ??= Date.now();
  }
  didReachCaptureLimit() {
    return this.limitReached;
  }
  getDurationSeconds() {
    return 2.5;
  }
  recordInsertionFailure(error: unknown) {
    this.insertionFailure = error;
  }
  async confirmSuccessfulCompletion(entry?: { id: string; userId: string }) {
    this.confirmed = entry;
  }
  readonly backupWritten = deferred<void>();
  whenBackupWritten() {
    return this.backupWritten.promise;
  }
  readonly audioSecured = deferred<void>();
  whenAudioSecured() {
    return this.audioSecured.promise;
  }
}

interface Call {
  cmd: string;
  arg?: unknown;
}

function rig(
  options: { insertFails?: string; saveFails?: boolean; history?: string; userId?: string | null; installing?: () => boolean; holdBackupWrite?: boolean } = {},
) {
  const sessions: FakeSession[] = [];
  const calls: Call[] = [];
  const overlay: string[] = [];
  const saved: QuickDictation[] = [];
  const releaseWaits: Deferred<boolean>[] = [];
  const completed: boolean[] = [];
  const unsaved: boolean[] = [];
  const events = new EventTarget();
  events.addEventListener(PAGE_EVENTS.dictationCompleted, (event) => completed.push((event as CustomEvent<{ inserted: boolean }>).detail.inserted));
  let target = true;
  const controller = new DictationController({
    createSession: (opts) => {
      const session = new FakeSession(opts);
      if (!options.holdBackupWrite) session.backupWritten.resolve();
      sessions.push(session);
      return session;
    },
    commands: {
      rememberInsertionTarget: async () => {
        calls.push({ cmd: "remember_insertion_target" });
        return true;
      },
      followInsertionTarget: async (reset) => {
        calls.push({ cmd: "follow_insertion_target", arg: reset });
        return target;
      },
      waitForShortcutRelease: (shortcut) => {
        calls.push({ cmd: "wait_for_shortcut_release", arg: shortcut });
        const wait = deferred<boolean>();
        releaseWaits.push(wait);
        return wait.promise;
      },
      insertText: async (text) => {
        calls.push({ cmd: "inject_text", arg: text });
        if (options.insertFails) throw options.insertFails;
      },
      copyText: async (text) => {
        calls.push({ cmd: "copy_text", arg: text });
      },
      setTrayHandsFree: async (label) => {
        calls.push({ cmd: "set_tray_hands_free", arg: label });
      },
    },
    overlay: {
      setOverlayState: async (state) => {
        overlay.push(`${state.state}: ${state.message}`);
      },
      returnOverlayToIdleAfter: (ms) => new Promise((resolve) => setTimeout(resolve, ms)),
    },
    context: {
      userId: () => (options.userId === undefined ? "user-1" : options.userId),
      insertIntoApps: () => true,
      insideApp: () => true,
      installing: options.installing ?? (() => false),
      meetingBusy: () => false,
      pushToTalkAccelerator: () => "CommandOrControl+Shift+Space",
      handsFreeAccelerator: () => "CommandOrControl+Shift+H",
      microphoneId: () => "",
      removeFillerWords: () => true,
      newestHistoryText: () => options.history ?? "",
      texts: () => en,
    },
    hooks: {
      saveHistory: async (entry) => {
        if (options.saveFails) throw new Error("quota");
        saved.push(entry);
      },
      historyCommitted: () => {},
      historyWarning: () => {},
      reloadSnapshot: () => {},
      reloadBackups: () => {},
      warmUp: () => {},
      trackEvent: () => {},
      logTimings: () => {},
      storage: () => localStorage,
      events,
      dictationUnsaved: (word) => void unsaved.push(word),
    },
    now: () => Date.now(),
    monotonic: () => Date.now(),
    newId: () => `id-${saved.length + 1}`,
  });
  const status = () => resolveUiMessage(controller.view.message, en);
  const commands = (name: string) => calls.filter((call) => call.cmd === name).map((call) => call.arg);
  return { controller, sessions, calls, commands, overlay, saved, releaseWaits, completed, unsaved, status, setTarget: (known: boolean) => (target = known) };
}

async function settle(ms = 0) {
  await vi.advanceTimersByTimeAsync(ms);
}

beforeEach(() => {
  vi.useFakeTimers({ now: Date.parse("2026-12-15T10:00:00Z") });
  localStorage.clear();
});
afterEach(() => {
  vi.useRealTimers();
});

describe("push-to-talk", () => {
  it("a release before the microphone is ready is kept: the finish waits for the start, then inserts", async () => {
    const r = rig();
    r.controller.onPushToTalk("Pressed");
    expect(r.commands("remember_insertion_target")).toHaveLength(1);
    expect(r.controller.state).toBe("starting");
    r.controller.onPushToTalk("Released");
    await settle();
    expect(r.controller.state).toBe("processing");
    expect(r.sessions[0].stopCalls).toBe(0); // not stopped before it started
    r.sessions[0].started.resolve();
    await settle();
    expect(r.sessions[0].stopCalls).toBe(1);
    r.sessions[0].stopped.resolve("Hello there.");
    await settle();
    expect(r.commands("inject_text")).toEqual(["Hello there."]);
    expect(r.controller.state).toBe("done");
    expect(r.status()).toBe(en.dictation.typed);
    expect(r.completed).toEqual([true]);
    expect(r.saved.map((e) => [e.userId, e.text, e.durationSeconds])).toEqual([["user-1", "Hello there.", 2.5]]);
    expect(r.sessions[0].confirmed).toEqual({ id: "id-1", userId: "user-1" });
    expect(r.controller.view.lastTextSaved).toBe(true);
    expect(localStorage.getItem("parlune.desktop.firstDictationTracked.v1:user-1")).toBe("1");
    await settle(1_500);
    expect([r.controller.state, r.status()]).toEqual(["idle", en.dictation.idle]);
  });

  it("the text is inserted while the backup is still being written; the dictation ends once it is written", async () => {
    const r = rig({ holdBackupWrite: true });
    r.controller.onPushToTalk("Pressed");
    r.sessions[0].started.resolve();
    await settle();
    r.controller.onPushToTalk("Released");
    r.sessions[0].stopped.resolve("Text first.");
    await settle();
    expect(r.commands("inject_text")).toEqual(["Text first."]);
    r.controller.onPushToTalk("Pressed");
    r.controller.onPushToTalk("Released");
    await settle();
    expect(r.sessions).toHaveLength(1);
    r.sessions[0].backupWritten.resolve();
    await settle(1_500);
    r.controller.onPushToTalk("Pressed");
    expect(r.sessions).toHaveLength(2);
  });

  it("a second press while finishing starts nothing, and its release finds the finish under way", async () => {
    const r = rig();
    r.controller.onPushToTalk("Pressed");
    r.sessions[0].started.resolve();
    await settle();
    r.controller.onPushToTalk("Released");
    await settle();
    expect(r.controller.state).toBe("processing");
    r.controller.onPushToTalk("Pressed");
    r.controller.onPushToTalk("Released");
    await settle();
    expect(r.sessions).toHaveLength(1);
    expect(r.sessions[0].stopCalls).toBe(1);
    r.sessions[0].stopped.resolve("Only once.");
    await settle();
    expect(r.commands("inject_text")).toEqual(["Only once."]);
  });

  it("the back end's release answer ends the dictation; a late answer of an earlier press does not stop a later one", async () => {
    const r = rig();
    r.controller.onPushToTalk("Pressed");
    const firstWait = r.releaseWaits[0];
    r.sessions[0].started.resolve();
    r.controller.onPushToTalk("Released");
    await settle();
    r.sessions[0].stopped.resolve("");
    await settle(1_600); // "no speech" holds the session for the overlay's 1.6 s
    expect(r.status()).toBe(en.dictation.noSpeech);
    r.controller.onPushToTalk("Pressed");
    expect(r.sessions).toHaveLength(2);
    r.sessions[1].started.resolve();
    firstWait.resolve(true);
    await settle();
    expect(r.sessions[1].stopCalls).toBe(0);
    r.releaseWaits[1].resolve(true);
    await settle();
    expect(r.sessions[1].stopCalls).toBe(1);
  });

  it("an insertion failure keeps the text: last text, session list, history, and the backup marked", async () => {
    const r = rig({ insertFails: "Release the shortcut keys, then try again." });
    r.controller.onPushToTalk("Pressed");
    r.sessions[0].started.resolve();
    r.controller.onPushToTalk("Released");
    r.sessions[0].stopped.resolve("Keep me.");
    await settle();
    expect(r.controller.state).toBe("error");
    expect(r.status()).toBe(en.dictation.insertFailed);
    expect(r.overlay.at(-1)).toBe(`error: ${en.overlayMessages.readyToCopy}`);
    expect(r.controller.view.lastText).toBe("Keep me.");
    expect(r.controller.view.sessionDictations.map((e) => e.text)).toEqual(["Keep me."]);
    expect(r.saved.map((e) => e.text)).toEqual(["Keep me."]);
    expect(r.sessions[0].insertionFailure).toBe("Release the shortcut keys, then try again.");
    expect(r.sessions[0].confirmed).toBeUndefined();
    expect(r.completed).toEqual([]);
    // the session is held for the overlay's 2.2 s: a press meanwhile starts nothing
    r.controller.onPushToTalk("Pressed");
    expect(r.sessions).toHaveLength(1);
    r.controller.onPushToTalk("Released");
    await settle(2_200);
    r.controller.onPushToTalk("Pressed");
    expect(r.sessions).toHaveLength(2);
  });

  it("past the capture limit the text waits for the shortcut's release before it is inserted", async () => {
    const r = rig();
    r.controller.onPushToTalk("Pressed");
    r.sessions[0].started.resolve();
    await settle();
    r.sessions[0].limitReached = true;
    r.sessions[0].options.onCaptureEnded?.("limit");
    r.sessions[0].stopped.resolve("Long text.");
    await settle();
    expect(r.status()).toBe(en.dictation.limitReached);
    expect(r.commands("inject_text")).toEqual([]);
    r.releaseWaits[1].resolve(true);
    await settle();
    expect(r.commands("inject_text")).toEqual(["Long text."]);
  });

  it("a start failure shows its text and leaves nothing running", async () => {
    const r = rig();
    r.controller.onPushToTalk("Pressed");
    r.sessions[0].started.reject(new Error("Microphone access is blocked."));
    await settle();
    expect([r.controller.state, r.status()]).toEqual(["error", "Microphone access is blocked."]);
    expect(r.sessions[0].canceled).toBe(true);
    expect(r.overlay.at(-1)).toBe(`error: ${en.overlayMessages.micFailed}`);
  });
});

describe("a dictation that must not be lost", () => {
  it.each([
    ["after the microphone listens", true],
    ["before the microphone listens", false],
  ])("a service failure %s keeps the dictation listening and says it is kept; it fails only at the release", async (_label, listeningFirst) => {
    const r = rig();
    r.controller.onPushToTalk("Pressed");
    r.sessions[0].started.resolve();
    const options = r.sessions[0].options;
    if (listeningFirst) options.onPhaseChange!("capturing");
    options.onConnectionLost!();
    if (!listeningFirst) options.onPhaseChange!("capturing");
    await settle();
    expect([r.controller.state, r.status(), r.overlay.at(-1)]).toEqual(["listening", en.dictation.keptLocally, `listening: ${en.overlayMessages.keptLocally}`]);
    expect(r.sessions[0].stopCalls).toBe(0);
    r.controller.onPushToTalk("Released");
    await settle();
    r.sessions[0].stopped.reject(new Error("Internal server error. The audio is saved under Local audio recovery."));
    await settle();
    expect([r.controller.state, r.overlay.at(-1)]).toEqual(["error", `error: ${en.overlayMessages.nothingInserted}`]);
  });

  it("tells the program while a signed-in user's recording is not in its store, and a quit stops a dictation that still records", async () => {
    const r = rig();
    r.controller.toggleHandsFree();
    expect(r.unsaved).toEqual([true]);
    r.sessions[0].started.resolve();
    await settle();
    r.controller.exitRequested();
    await settle();
    expect(r.sessions[0].stopCalls).toBe(1);
    // a second word of the program changes nothing: the finish is under way
    r.controller.exitRequested();
    await settle();
    expect(r.sessions[0].stopCalls).toBe(1);
    r.sessions[0].audioSecured.resolve();
    await settle();
    expect(r.unsaved).toEqual([true, false]);
    r.sessions[0].stopped.resolve("Kept before the quit.");
    await settle();
    expect(r.unsaved).toEqual([true, false]);
  });

  it("a dictation without a user has nothing to keep, and one that ends without a backup lets the quit go", async () => {
    const anonymous = rig({ userId: null });
    anonymous.controller.onPushToTalk("Pressed");
    expect(anonymous.unsaved).toEqual([]);
    const r = rig();
    r.controller.onPushToTalk("Pressed");
    r.sessions[0].started.reject(new Error("Permission denied"));
    await settle();
    expect(r.unsaved).toEqual([true, false]);
  });
});

describe("the page's views on release", () => {
  // what a subscribed view hears after the release, each state marked with whether the text's call
  // had gone out by then
  it.each([
    { answer: "at once", answerAfterMs: 0, fails: false, heard: ["processing, text sent", "done, text sent"] },
    { answer: "slow", answerAfterMs: PROCESSING_SHOWN_AFTER_MS + 50, fails: false, heard: ["processing", "processing, text sent", "done, text sent"] },
    { answer: "a failure", answerAfterMs: 0, fails: true, heard: ["error"] },
  ])("an answer $answer: the views hear $heard", async ({ answerAfterMs, fails, heard }) => {
    const r = rig();
    r.controller.onPushToTalk("Pressed");
    r.sessions[0].started.resolve();
    await settle();
    const states: string[] = [];
    r.controller.subscribe((view) => {
      const line = r.commands("inject_text").length ? `${view.state}, text sent` : view.state;
      if (states[states.length - 1] !== line) states.push(line);
    });
    r.controller.onPushToTalk("Released");
    await settle(answerAfterMs);
    // the controller's own state changes at the release, whatever its views are told
    expect(r.controller.state).toBe("processing");
    if (fails) r.sessions[0].stopped.reject(new Error("Connection lost."));
    else r.sessions[0].stopped.resolve("Seen later.");
    await settle();
    expect(states).toEqual(heard);
    expect(r.commands("inject_text")).toEqual(fails ? [] : ["Seen later."]);
  });
});

describe("hands-free", () => {
  it("a second toggle inside 400 ms is ignored; at 400 ms it stops with a final target check and inserts", async () => {
    const r = rig();
    r.controller.toggleHandsFree();
    expect(r.commands("follow_insertion_target")).toEqual([true]);
    expect(r.controller.view.handsFreeActive).toBe(true);
    expect(r.commands("set_tray_hands_free").at(-1)).toBe("Stop hands-free dictation and insert (Ctrl+Shift+H)");
    r.sessions[0].started.resolve();
    r.sessions[0].options.onPhaseChange?.("streaming");
    expect(r.status()).toBe("Hands-free: speak freely. Press Ctrl+Shift+H again to insert the text.");
    await settle(300);
    r.controller.toggleHandsFree();
    await settle();
    expect(r.controller.state).toBe("listening");
    await settle(100);
    r.controller.toggleHandsFree();
    await settle();
    expect(r.controller.state).toBe("processing");
    expect(r.commands("follow_insertion_target")).toEqual([true, false, false]); // the poll at 400 ms, then the final check
    r.sessions[0].stopped.resolve("Free text.");
    await settle();
    // both main keys must be up before the text goes in
    expect(r.commands("wait_for_shortcut_release")).toEqual(["CommandOrControl+Shift+H", "CommandOrControl+Shift+Space"]);
    expect(r.commands("inject_text")).toEqual([]);
    r.releaseWaits[0].resolve(true);
    r.releaseWaits[1].resolve(false);
    await settle();
    expect(r.commands("inject_text")).toEqual(["Free text."]);
    expect(r.commands("set_tray_hands_free").at(-1)).toBe("Start hands-free dictation (Ctrl+Shift+H)");
  });

  it("without a window of another program in front the text is copied, and the completion says so", async () => {
    const r = rig();
    r.setTarget(false);
    r.controller.toggleHandsFree();
    r.sessions[0].started.resolve();
    await settle(400);
    r.controller.onPushToTalk("Pressed"); // a push-to-talk press ends hands-free, starting nothing
    await settle();
    expect(r.sessions).toHaveLength(1);
    r.sessions[0].stopped.resolve("Copied text.");
    await settle();
    expect(r.commands("copy_text")).toEqual(["Copied text."]);
    expect(r.commands("inject_text")).toEqual([]);
    expect(r.status()).toBe("Copied. Press Ctrl+V where you want the text.");
    expect(r.completed).toEqual([false]);
  });
});

describe("paste last", () => {
  it.each([
    { name: "with nothing dictated and an empty history nothing happens", history: "", inserted: [] as string[] },
    { name: "with nothing dictated it inserts the newest history record", history: "From yesterday.", inserted: ["From yesterday."] },
  ])("$name", async ({ history, inserted }) => {
    const r = rig({ history });
    r.controller.onPasteLast("Pressed");
    r.controller.onPasteLast("Pressed");
    expect(r.commands("remember_insertion_target")).toHaveLength(1);
    r.controller.onPasteLast("Released");
    await settle(45);
    expect(r.commands("inject_text")).toEqual(inserted);
    expect(r.overlay).toEqual(inserted.length ? [`processing: ${en.overlayMessages.pastingLast}`, `done: ${en.overlayMessages.pasted}`] : []);
  });

  it("a dictation press while the paste runs starts nothing; a withdrawn registration cancels the paste", async () => {
    const r = rig({ history: "Old." });
    r.controller.onPasteLast("Pressed");
    r.controller.onPasteLast("Released");
    r.controller.onPushToTalk("Pressed");
    expect(r.sessions).toHaveLength(0);
    r.controller.onPushToTalk("Released");
    await settle(45);
    expect(r.commands("inject_text")).toEqual(["Old."]);
    r.controller.onPasteLast("Pressed");
    r.controller.onPasteLast("Released");
    r.controller.clearPasteLastPressed();
    await settle(45);
    expect(r.commands("inject_text")).toEqual(["Old."]);
  });
});

describe("while an update installs", () => {
  it("no press, toggle or orb starts a dictation; once the install ended one does", async () => {
    let installing = true;
    const r = rig({ installing: () => installing });
    r.controller.onPushToTalk("Pressed");
    r.controller.onPushToTalk("Released");
    await settle(450);
    r.controller.toggleHandsFree();
    await settle(450);
    r.controller.orbDown();
    r.controller.orbUp();
    await settle();
    expect([r.sessions.length, r.controller.state]).toEqual([0, "idle"]);
    installing = false;
    r.controller.onPushToTalk("Pressed");
    expect(r.sessions).toHaveLength(1);
  });
});

describe("busy, for a meeting that wants to start", () => {
  const dictateUntilHold = async (r: ReturnType<typeof rig>, text: string) => {
    r.controller.onPushToTalk("Pressed");
    r.sessions[0].started.resolve();
    r.controller.onPushToTalk("Released");
    await settle();
    r.sessions[0].stopped.resolve(text);
    await settle();
  };

  it.each([
    { hold: "no speech", run: (r: ReturnType<typeof rig>) => dictateUntilHold(r, ""), shown: "idle", ms: 1_600 },
    { hold: "insert failure", insertFails: "Release the shortcut keys, then try again.", run: (r: ReturnType<typeof rig>) => dictateUntilHold(r, "Some text."), shown: "error", ms: 2_200 },
  ])("during the $hold hold the state reads $shown but the dictation is still busy", async ({ insertFails, run, shown, ms }) => {
    const r = rig({ insertFails });
    expect(r.controller.busy).toBe(false);
    await run(r);
    expect([r.controller.state, r.controller.busy]).toEqual([shown, true]);
    await settle(ms);
    expect(r.controller.busy).toBe(false);
  });

  it("while the last dictation is inserted again, and from the press of push-to-talk", async () => {
    const r = rig({ history: "Old." });
    r.controller.onPasteLast("Pressed");
    r.controller.onPasteLast("Released");
    expect([r.controller.state, r.controller.busy]).toEqual(["idle", true]);
    await settle(45);
    expect(r.controller.busy).toBe(false);
    r.controller.onPushToTalk("Pressed");
    expect(r.controller.busy).toBe(true);
  });
});

describe("reset and stale answers", () => {
  it("a reset abandons the running dictation; its late text changes nothing", async () => {
    const r = rig();
    r.controller.onPushToTalk("Pressed");
    r.sessions[0].started.resolve();
    r.controller.onPushToTalk("Released");
    await settle();
    r.controller.resetDictation();
    expect([r.controller.state, r.sessions[0].canceled]).toEqual(["idle", true]);
    r.sessions[0].stopped.resolve("Too late.");
    await settle();
    expect(r.commands("inject_text")).toEqual([]);
    expect(r.controller.view.lastText).toBe("");
    expect(r.controller.state).toBe("idle");
  });

  it("without a signed-in user the text is inserted but not kept in the history", async () => {
    const r = rig({ userId: null });
    r.controller.orbDown();
    r.sessions[0].started.resolve();
    r.controller.orbUp();
    r.sessions[0].stopped.resolve("Anonymous.");
    await settle();
    expect(r.commands("inject_text")).toEqual(["Anonymous."]);
    expect(r.saved).toEqual([]);
    expect(r.controller.view.sessionDictations).toEqual([]);
    expect(r.controller.view.lastTextSaved).toBe(false);
  });
});
