// Turns the user's gestures (push-to-talk, hands-free, the capture view's orb, paste last) into
// dictations, and dictations into text at the user's cursor. One dictation runs at a time. Every
// asynchronous step remembers the generation it belongs to and changes nothing once a newer
// dictation (or a reset) began; push-to-talk releases carry a press number for the same reason, and
// each generation has at most one finish.
import type { UiMessage } from "../errors/translate";
import { formatText, type UiTextTable } from "../i18n/locale";
import type { OverlayState } from "../overlay/state";
import { localKeyLabels } from "../shortcuts/accelerator";
import type { ShortcutController, ShortcutState } from "../shortcuts/registrar";
import type { QuickDictation } from "../history/quickDictations";
import type { DictationPhase, DictationSessionOptions } from "./session";
import { PAGE_EVENTS } from "../shared/events";
import { errorText } from "../errors/errorText";

export type DictationState = "idle" | "starting" | "listening" | "processing" | "done" | "error";

export const HANDS_FREE_DEBOUNCE_MS = 400;
export const TARGET_POLL_MS = 400;
export const PASTE_LAST_DELAY_MS = 45;
export const DONE_TO_IDLE_MS = 1_500;
/**
 * How long after a release the page's own views may go on showing the dictation as it was. Each
 * change of the page costs its thread a repaint (tens of milliseconds where pages are painted
 * without accelerated compositing), and a repaint that falls between the end of audio and the
 * speech service's answer holds the answer's message until it is done. So the views hear of
 * "processing" once the text has been handed on, or after this long when the answer is slow.
 */
export const PROCESSING_SHOWN_AFTER_MS = 150;
export const OVERLAY_HOLD_MS = {
  micFailed: 2_200,
  noSpeech: 1_600,
  insertFailed: 2_200,
  failed: 2_200,
  typed: 1_200,
  copied: 3_200,
  pasted: 1_100,
  pasteFailed: 2_000,
} as const;
export const FIRST_DICTATION_KEY_PREFIX = "parlune.desktop.firstDictationTracked.v1:";
/** The keys the user presses to paste copied text. */
export const PASTE_KEYS = "CommandOrControl+V";

/** What the controller uses of a `DictationSession`. */
export interface ControllerSession {
  start(): Promise<void>;
  stop(): Promise<string>;
  cancel(): void;
  markTiming(name: string): void;
  readonly timings: Record<string, number>;
  didReachCaptureLimit(): boolean;
  getDurationSeconds(): number;
  recordInsertionFailure(error: unknown): void;
  confirmSuccessfulCompletion(entry?: { id: string; userId: string }): Promise<void>;
  /** Settles once the dictation's backup has been written (or its write failed). */
  whenBackupWritten?(): Promise<void>;
  /** Settles once the recording is in its store, or once none will be written. */
  whenAudioSecured?(): Promise<void>;
}

/** The program's commands the controller calls. */
export interface ControllerCommands {
  rememberInsertionTarget(): Promise<unknown>;
  followInsertionTarget(reset: boolean): Promise<boolean>;
  waitForShortcutRelease(shortcut: string): Promise<boolean>;
  insertText(text: string): Promise<void>;
  copyText(text: string): Promise<void>;
  setTrayHandsFree(label: string): Promise<unknown>;
}

export interface ControllerOverlay {
  setOverlayState(state: OverlayState, options?: { newRecording?: boolean }): Promise<unknown>;
  returnOverlayToIdleAfter(delayMs: number): Promise<void>;
}

/** Read at the moment they are needed: what the rest of the main window knows. */
export interface ControllerContext {
  userId(): string | null;
  /** False only during the onboarding's in-app practice. */
  insertIntoApps(): boolean;
  /** The page runs inside the program (outside it, insertion copies instead). */
  insideApp(): boolean;
  installing(): boolean;
  meetingBusy(): boolean;
  pushToTalkAccelerator(): string;
  handsFreeAccelerator(): string;
  microphoneId(): string;
  removeFillerWords(): boolean;
  /** Text of the newest entry of the shown local history list, "" when none. */
  newestHistoryText(): string;
  texts(): UiTextTable;
}

/** The main window's duties the controller triggers. */
export interface ControllerHooks {
  saveHistory(entry: QuickDictation): Promise<void>;
  /** A record was saved to the local history (put it first in the shown list). */
  historyCommitted(entry: QuickDictation): void;
  /** The history warning: set after a failed save, cleared after a successful one. */
  historyWarning(message: UiMessage): void;
  reloadSnapshot(): void;
  reloadBackups(): void;
  warmUp(): void;
  trackEvent(name: string, props?: Record<string, unknown>): void;
  logTimings(timings: Record<string, number>): void;
  storage(): Storage | undefined;
  events: EventTarget;
  /** Tells the program whether a dictation's recording exists only in this page (a quit waits for
   *  it then), from its start until it is in its store. */
  dictationUnsaved?(unsaved: boolean): void;
}

export interface ControllerDependencies {
  createSession(options: DictationSessionOptions): ControllerSession;
  commands: ControllerCommands;
  overlay: ControllerOverlay;
  context: ControllerContext;
  hooks: ControllerHooks;
  monotonic?: () => number;
  now?: () => number;
  newId?: () => string;
}

export interface ControllerView {
  state: DictationState;
  message: UiMessage;
  lastText: string;
  lastTextSaved: boolean;
  sessionDictations: readonly QuickDictation[];
  handsFreeActive: boolean;
}

const drop = (): void => {};

function sleep(ms: number): Promise<void> {
  return new Promise((resolve) => setTimeout(resolve, ms));
}

export class DictationController implements ShortcutController {
  private stateValue: DictationState = "idle";
  private messageValue: UiMessage = (t) => t.dictation.idle;
  private generation = 0;
  private session: ControllerSession | null = null;
  private startTask: Promise<void> | null = null;
  private finishTask: Promise<void> | null = null;
  private stopRequested = false;
  private handsFreeGeneration: number | null = null;
  private handsFree = false;
  private targetKnown = false;
  private lastToggle = Number.NEGATIVE_INFINITY;
  private pushToTalkHeld = false;
  private pressNumber = 0;
  /** Bumped whenever the push-to-talk registration is reset or released. */
  private pushToTalkEpoch = 0;
  private orbHeld = false;
  private pasteLastPressed = false;
  private pasteLastRunning = false;
  private pasteLastEpoch = 0;
  private lastTextValue = "";
  private lastTextSavedValue = false;
  private lastRecordId = "";
  private sessionDictationsValue: QuickDictation[] = [];
  /** The generation whose speech service failed while it still records. */
  private connectionLostGeneration = 0;
  /** The session whose recording is not in its store yet (the program was told so). */
  private unsavedSession: ControllerSession | null = null;
  /** Records saved during this run, by id, with the monotonic time of the save. */
  readonly recentlyCommitted = new Map<string, { record: QuickDictation; committedAt: number }>();
  private pollTimer: ReturnType<typeof setInterval> | undefined;
  private trayLabel = "";
  private readonly listeners = new Set<(view: ControllerView) => void>();
  private viewValue: ControllerView;
  /** While set, listeners hear of changes only when it ends (`releaseViews`); `view` is always current. */
  private viewHold: { timer: ReturnType<typeof setTimeout>; changed: boolean } | undefined;
  private readonly monotonic: () => number;
  private readonly now: () => number;
  private readonly newId: () => string;

  constructor(private readonly deps: ControllerDependencies) {
    this.monotonic = deps.monotonic ?? (() => performance.now());
    this.now = deps.now ?? (() => Date.now());
    this.newId = deps.newId ?? (() => crypto.randomUUID());
    this.viewValue = this.makeView();
  }

  // ---- what other parts read

  get view(): ControllerView {
    return this.viewValue;
  }

  get state(): DictationState {
    return this.stateValue;
  }

  subscribe(listener: (view: ControllerView) => void): () => void {
    this.listeners.add(listener);
    return () => this.listeners.delete(listener);
  }

  private makeView(): ControllerView {
    return {
      state: this.stateValue,
      message: this.messageValue,
      lastText: this.lastTextValue,
      lastTextSaved: this.lastTextSavedValue,
      sessionDictations: this.sessionDictationsValue,
      handsFreeActive: this.handsFree,
    };
  }

  private publish(): void {
    this.viewValue = this.makeView();
    if (this.viewHold) {
      this.viewHold.changed = true;
      return;
    }
    for (const listener of this.listeners) {
      try {
        listener(this.viewValue);
      } catch (error) {
        console.error("[Parlune] dictation view listener failed:", error);
      }
    }
  }

  private setState(state: DictationState, message: UiMessage): void {
    this.stateValue = state;
    this.messageValue = message;
    // only "processing" waits for the text; the outcome (or a new start) is shown at once
    if (state !== "processing") this.releaseViews(false);
    this.publish();
  }

  /** The views hear of what changes from now until `releaseViews`, at the latest after `ms`. */
  private holdViews(ms: number): void {
    if (this.viewHold) return;
    this.viewHold = { timer: setTimeout(() => this.releaseViews(), ms), changed: false };
  }

  /** Ends the hold; what changed meanwhile is told now, unless the caller tells it itself. */
  private releaseViews(tellChanges = true): void {
    const hold = this.viewHold;
    if (!hold) return;
    this.viewHold = undefined;
    clearTimeout(hold.timer);
    if (hold.changed && tellChanges) this.publish();
  }

  private setMessage(message: UiMessage): void {
    this.messageValue = message;
    this.publish();
  }

  /** Onboarding's "Replay setup" starts again with no last text. */
  clearLastText(): void {
    this.lastTextValue = "";
    this.lastTextSavedValue = false;
    this.lastRecordId = "";
    this.publish();
  }

  // ---- side paths: never throw into the controller

  private get ctx(): ControllerContext {
    return this.deps.context;
  }

  private overlay(state: OverlayState["state"], pick: (t: UiTextTable) => string, options?: { newRecording?: boolean }): void {
    try {
      void this.deps.overlay.setOverlayState({ state, message: pick(this.ctx.texts()) }, options).catch(drop);
    } catch {
      // the next update repairs it
    }
  }

  private overlayIdleAfter(ms: number): Promise<void> {
    try {
      return this.deps.overlay.returnOverlayToIdleAfter(ms).catch(drop);
    } catch {
      return sleep(ms);
    }
  }

  private quietly<T>(call: () => Promise<T>): Promise<T | undefined> {
    try {
      return call().catch(() => undefined);
    } catch {
      return Promise.resolve(undefined);
    }
  }

  private hook(run: () => void): void {
    try {
      run();
    } catch (error) {
      console.error("[Parlune] dictation follow-up failed:", error);
    }
  }

  // ---- tray item and hands-free target

  private setHandsFreeActive(active: boolean): void {
    if (this.handsFree === active) return;
    this.handsFree = active;
    if (active && this.pollTimer === undefined) {
      this.pollTimer = setInterval(() => {
        void this.quietly(() => this.deps.commands.followInsertionTarget(false)).then((known) => {
          if (typeof known === "boolean" && this.handsFree) this.targetKnown = known;
        });
      }, TARGET_POLL_MS);
    } else if (!active && this.pollTimer !== undefined) {
      clearInterval(this.pollTimer);
      this.pollTimer = undefined;
    }
    this.updateTrayLabel();
    this.publish();
  }

  /** Sends the tray's hands-free item text when it changed (state, accelerator or language). */
  updateTrayLabel(): void {
    const t = this.ctx.texts();
    const keys = localKeyLabels(this.ctx.handsFreeAccelerator(), t).join("+");
    const label = `${this.handsFree ? t.tray.handsFreeStop : t.tray.handsFreeStart} (${keys})`;
    if (label === this.trayLabel) return;
    this.trayLabel = label;
    void this.quietly(() => this.deps.commands.setTrayHandsFree(label));
  }

  /**
   * A dictation holds the microphone, the text or the user's cursor: a session exists (from the
   * start through the finish and its overlay hold) or the last dictation is being inserted again.
   * A meeting does not start then.
   */
  get busy(): boolean {
    return this.session !== null || this.pasteLastRunning;
  }

  // ---- start and finish

  private startAllowed(): boolean {
    if (this.ctx.installing() || this.pasteLastRunning || this.ctx.meetingBusy()) return false;
    if (this.stateValue !== "idle" && this.stateValue !== "done" && this.stateValue !== "error") return false;
    return this.session === null;
  }

  startDictation(handsFree: boolean): void {
    if (!this.startAllowed()) return;
    const g = ++this.generation;
    this.stopRequested = false;
    this.handsFreeGeneration = handsFree ? g : null;
    this.setHandsFreeActive(handsFree);
    this.setState("starting", (t) => t.dictation.startingMic);
    const insert = this.ctx.insertIntoApps();
    if (insert) this.overlay("processing", (t) => t.overlayMessages.openingMic, { newRecording: true });
    const userId = this.ctx.userId();
    const session = this.deps.createSession({
      userId: userId ?? undefined,
      microphoneDeviceId: this.ctx.microphoneId() || undefined,
      removeFillerWords: this.ctx.removeFillerWords(),
      onCaptureEnded: () => void this.finishDictation(g),
      onPhaseChange: (phase) => this.onPhase(g, handsFree, insert, phase),
      onConnectionLost: () => this.onConnectionLost(g, insert),
    });
    this.session = session;
    if (userId) this.holdUnsaved(session);
    let start: Promise<void>;
    try {
      start = session.start();
    } catch (error) {
      start = Promise.reject(error);
    }
    this.startTask = start;
    start.then(
      () => {
        if (this.stopRequested) void this.finishDictation(g);
      },
      (error: unknown) => {
        if (g !== this.generation || this.finishTask) return;
        session.cancel();
        this.releaseUnsaved(session);
        this.session = null;
        this.startTask = null;
        if (this.handsFreeGeneration === g) {
          this.handsFreeGeneration = null;
          this.setHandsFreeActive(false);
        }
        const text = errorText(error);
        this.setState("error", text || ((t) => t.dictation.couldNotStart));
        if (insert) {
          this.overlay("error", (t) => t.overlayMessages.micFailed);
          void this.overlayIdleAfter(OVERLAY_HOLD_MS.micFailed);
        }
      },
    );
  }

  private onPhase(g: number, handsFree: boolean, insert: boolean, phase: DictationPhase): void {
    if (g !== this.generation || this.stopRequested) return;
    if (this.connectionLostGeneration === g) {
      if (phase === "capturing") this.showConnectionLost(insert);
      return;
    }
    if (phase === "capturing" && insert) {
      this.overlay("listening", (t) => (handsFree ? t.overlayMessages.handsFree : t.overlayMessages.speakNow));
    }
    if (phase !== "capturing" && phase !== "connecting" && phase !== "streaming") return;
    if (handsFree) {
      const accelerator = this.ctx.handsFreeAccelerator();
      this.setState("listening", (t) => formatText(t.dictation.handsFreeListening, { shortcut: localKeyLabels(accelerator, t).join("+") }));
    } else {
      this.setState("listening", (t) => t.dictation.listening);
    }
  }

  /** The speech service failed while the user still speaks: the recording goes on and is kept. */
  private onConnectionLost(g: number, insert: boolean): void {
    if (g !== this.generation || this.stopRequested) return;
    this.connectionLostGeneration = g;
    // before the microphone listens, "Opening microphone…" stays until it does
    if (this.stateValue === "listening") this.showConnectionLost(insert);
  }

  private showConnectionLost(insert: boolean): void {
    this.setState("listening", (t) => t.dictation.keptLocally);
    if (insert) this.overlay("listening", (t) => t.overlayMessages.keptLocally);
  }

  /** The program hears that the session's recording is not in its store yet, until it is. */
  private holdUnsaved(session: ControllerSession): void {
    this.unsavedSession = session;
    this.hook(() => this.deps.hooks.dictationUnsaved?.(true));
    const secured = Promise.resolve().then(() => session.whenAudioSecured?.());
    void secured.then(
      () => this.releaseUnsaved(session),
      () => this.releaseUnsaved(session),
    );
  }

  private releaseUnsaved(session: ControllerSession): void {
    if (this.unsavedSession !== session) return;
    this.unsavedSession = null;
    this.hook(() => this.deps.hooks.dictationUnsaved?.(false));
  }

  /**
   * The program is about to quit and waits (a few seconds at most) while a recording is not in its
   * store: a dictation that still records is stopped as a release stops it, so that its recording
   * is written; one that is finishing already writes it on its own.
   */
  exitRequested(): void {
    if (!this.session || this.finishTask) return;
    this.pushToTalkHeld = false;
    this.orbHeld = false;
    this.requestStop();
  }

  finishDictation(g: number): Promise<void> {
    if (this.finishTask) return this.finishTask;
    if (!this.session || g !== this.generation) return Promise.resolve();
    const task = this.runFinish(g, this.session);
    this.finishTask = task;
    return task;
  }

  requestStop(): void {
    this.stopRequested = true;
    if (this.session) void this.finishDictation(this.generation);
  }

  async stopHandsFree(): Promise<void> {
    if (!this.session || this.handsFreeGeneration !== this.generation || this.finishTask) return;
    const known = await this.quietly(() => this.deps.commands.followInsertionTarget(false));
    if (typeof known === "boolean") this.targetKnown = known;
    this.requestStop();
  }

  private async runFinish(g: number, session: ControllerSession): Promise<void> {
    const insert = this.ctx.insertIntoApps();
    const handsFree = this.handsFreeGeneration === g;
    let reached = false;
    try {
      if (handsFree) this.setHandsFreeActive(false);
      session.markTiming("release");
      this.stopRequested = true;
      this.holdViews(PROCESSING_SHOWN_AFTER_MS);
      this.setState("processing", (t) => t.dictation.finishing);
      if (insert) this.overlay("processing", (t) => t.overlayMessages.finishing);

      // the start task is read after the current step, so a start that is still being set up counts
      await Promise.resolve();
      await this.startTask;
      if (this.session !== session || g !== this.generation) return;
      reached = true;
      const text = await session.stop();
      if (g !== this.generation) return;

      if (text === "") {
        this.setState("idle", (t) => t.dictation.noSpeech);
        if (insert) {
          this.overlay("error", (t) => t.overlayMessages.noSpeech);
          await this.overlayIdleAfter(OVERLAY_HOLD_MS.noSpeech);
        }
        return;
      }

      const { userId, record, save } = this.recordDictation(session, text);

      let copied = false;
      if (insert) {
        try {
          if (session.didReachCaptureLimit() && !handsFree) {
            this.releaseViews();
            this.setMessage((t) => t.dictation.limitReached);
            this.overlay("processing", (t) => t.overlayMessages.releaseToInsert);
            await this.deps.commands.waitForShortcutRelease(this.ctx.pushToTalkAccelerator());
            if (g !== this.generation || this.session !== session) return;
          }
          session.markTiming("pasteStart");
          if (handsFree && !this.targetKnown) {
            await this.handedOn(this.deps.commands.copyText(text));
            copied = true;
          } else if (handsFree) {
            this.releaseViews();
            await Promise.all([
              this.deps.commands.waitForShortcutRelease(this.ctx.handsFreeAccelerator()),
              this.deps.commands.waitForShortcutRelease(this.ctx.pushToTalkAccelerator()),
            ]);
            try {
              await this.deps.commands.insertText(text);
            } catch {
              await this.deps.commands.copyText(text);
              copied = true;
            }
          } else {
            await this.handedOn(this.deps.commands.insertText(text));
          }
          session.markTiming("pasteDone");
        } catch (error) {
          await save;
          this.hook(() => session.recordInsertionFailure(error));
          this.setState("error", (t) => t.dictation.insertFailed);
          this.overlay("error", (t) => t.overlayMessages.readyToCopy);
          await this.overlayIdleAfter(OVERLAY_HOLD_MS.insertFailed);
          this.hook(() => this.deps.hooks.reloadSnapshot());
          return;
        }
      }

      const saved = await save;
      if (saved && record) {
        const { id, userId: owner } = record;
        await Promise.resolve()
          .then(() => session.confirmSuccessfulCompletion({ id, userId: owner }))
          .catch(drop);
      }
      this.announceDone(g, insert, copied, userId);
    } catch (error) {
      this.failFinish(g, session, insert, error);
    } finally {
      // the text went out first; the backup is in its store before the session goes and the
      // backup list is read again
      this.releaseViews();
      await session.whenBackupWritten?.();
      this.endFinish(g, session, reached);
    }
  }

  /** The text's call has gone out: the views catch up while the back end works on it. */
  private handedOn<T>(call: Promise<T>): Promise<T> {
    this.releaseViews();
    return call;
  }

  /** Keeps the finished text as the last one and, for a signed-in user, adds it to this session's
   * dictations and starts saving it to the history; `save` settles with whether that worked. */
  private recordDictation(
    session: ControllerSession,
    text: string,
  ): { userId: string | null; record: QuickDictation | null; save: Promise<boolean> } {
    this.lastTextValue = text;
    this.lastTextSavedValue = false;
    this.lastRecordId = "";
    const userId = this.ctx.userId();
    let record: QuickDictation | null = null;
    let save: Promise<boolean> = Promise.resolve(false);
    if (userId) {
      const entry: QuickDictation = {
        id: this.newId(),
        userId,
        createdAt: new Date(this.now()).toISOString(),
        durationSeconds: session.getDurationSeconds(),
        text,
      };
      record = entry;
      this.lastRecordId = entry.id;
      this.sessionDictationsValue = [entry, ...this.sessionDictationsValue];
      save = Promise.resolve()
        .then(() => this.deps.hooks.saveHistory(entry))
        .then(
          () => {
            session.markTiming("historySaved");
            if (this.lastRecordId === entry.id) this.lastTextSavedValue = true;
            this.recentlyCommitted.set(entry.id, { record: entry, committedAt: this.monotonic() });
            this.hook(() => this.deps.hooks.historyWarning(null));
            if (this.ctx.userId() === entry.userId) this.hook(() => this.deps.hooks.historyCommitted(entry));
            this.publish();
            return true;
          },
          () => {
            this.hook(() => this.deps.hooks.historyWarning((t) => t.dictation.saveFailed));
            return false;
          },
        );
    }
    this.publish();
    return { userId, record, save };
  }

  /** The dictation is done: tells the page, says where the text went and returns to idle later. */
  private announceDone(g: number, insert: boolean, copied: boolean, userId: string | null): void {
    this.setState("done", this.messageValue);
    this.hook(() =>
      this.deps.hooks.events.dispatchEvent(new CustomEvent(PAGE_EVENTS.dictationCompleted, { detail: { inserted: insert && !copied } })),
    );
    if (userId) this.firstDictation(userId);

    if (copied) this.setMessage((t) => formatText(t.dictation.handsFreeCopied, { keys: localKeyLabels(PASTE_KEYS, t).join("+") }));
    else if (insert) this.setMessage(this.ctx.insideApp() ? (t) => t.dictation.typed : (t) => t.dictation.copiedPreview);
    else this.setMessage((t) => t.dictation.testPassed);
    if (insert) {
      if (copied) {
        this.overlay("done", (t) => formatText(t.overlayMessages.copiedPaste, { keys: localKeyLabels(PASTE_KEYS, t).join("+") }));
        void this.overlayIdleAfter(OVERLAY_HOLD_MS.copied);
      } else {
        this.overlay("done", (t) => t.overlayMessages.typed);
        void this.overlayIdleAfter(OVERLAY_HOLD_MS.typed);
      }
    }

    this.hook(() => this.deps.hooks.reloadSnapshot());
    setTimeout(() => {
      if (g === this.generation) this.setState("idle", (t) => t.dictation.idle);
    }, DONE_TO_IDLE_MS);
  }

  /** A finish that failed: cancels the session and shows the failure, unless a newer dictation began. */
  private failFinish(g: number, session: ControllerSession, insert: boolean, error: unknown): void {
    if (g !== this.generation) return;
    session.cancel();
    const text = errorText(error);
    this.setState("error", text || ((t) => t.dictation.couldNotComplete));
    if (insert) {
      this.overlay("error", (t) => t.overlayMessages.nothingInserted);
      void this.overlayIdleAfter(OVERLAY_HOLD_MS.failed);
    }
  }

  /** Clears the finished dictation's state (unless a newer one began) and reports backups and timings. */
  private endFinish(g: number, session: ControllerSession, reached: boolean): void {
    this.releaseUnsaved(session);
    if (this.handsFreeGeneration === g) this.handsFreeGeneration = null;
    if (g === this.generation) {
      this.session = null;
      this.startTask = null;
      this.finishTask = null;
      this.stopRequested = false;
    }
    this.hook(() => this.deps.hooks.reloadBackups());
    if (reached) this.hook(() => this.deps.hooks.logTimings(session.timings));
    this.publish();
  }

  private firstDictation(userId: string): void {
    try {
      const storage = this.deps.hooks.storage();
      if (!storage) return;
      const key = `${FIRST_DICTATION_KEY_PREFIX}${userId}`;
      if (storage.getItem(key) !== null) return;
      storage.setItem(key, "1");
      this.hook(() => this.deps.hooks.trackEvent("desktop_first_dictation"));
    } catch {
      // unreadable or unwritable storage: nothing is sent
    }
  }

  resetDictation(): void {
    this.generation += 1;
    this.session?.cancel();
    this.session = null;
    this.startTask = null;
    this.finishTask = null;
    this.stopRequested = false;
    this.pushToTalkHeld = false;
    this.handsFreeGeneration = null;
    this.pressNumber += 1;
    this.setHandsFreeActive(false);
    this.setState("idle", (t) => t.dictation.idle);
  }

  // ---- gestures

  toggleHandsFree(): void {
    const now = this.monotonic();
    if (now - this.lastToggle < HANDS_FREE_DEBOUNCE_MS) return;
    this.lastToggle = now;
    if (this.session) {
      void this.stopHandsFree();
      return;
    }
    this.targetKnown = false;
    void this.quietly(() => this.deps.commands.followInsertionTarget(true)).then((known) => {
      if (typeof known === "boolean") this.targetKnown = known;
    });
    this.startDictation(true);
  }

  onPushToTalk(state: ShortcutState): void {
    if (state === "Pressed") {
      if (this.session && this.handsFreeGeneration === this.generation) {
        void this.stopHandsFree();
        return;
      }
      if (this.pushToTalkHeld || this.pasteLastRunning) return;
      this.pushToTalkHeld = true;
      const press = ++this.pressNumber;
      const epoch = this.pushToTalkEpoch;
      void this.quietly(() => this.deps.commands.rememberInsertionTarget());
      this.startDictation(false);
      void this.quietly(() => this.deps.commands.waitForShortcutRelease(this.ctx.pushToTalkAccelerator())).then((released) => {
        if (released !== true || epoch !== this.pushToTalkEpoch || press !== this.pressNumber || !this.pushToTalkHeld) return;
        this.pushToTalkHeld = false;
        this.requestStop();
      });
      return;
    }
    const held = this.pushToTalkHeld;
    this.pushToTalkHeld = false;
    this.pressNumber += 1;
    if (held) this.requestStop();
  }

  clearPushToTalkHeld(): void {
    this.pushToTalkHeld = false;
    this.pushToTalkEpoch += 1;
  }

  clearPasteLastPressed(): void {
    this.pasteLastPressed = false;
    this.pasteLastEpoch += 1;
  }

  warmUp(): void {
    this.hook(() => this.deps.hooks.warmUp());
  }

  onPasteLast(state: ShortcutState): void {
    if (this.pasteLastRunning || this.session || this.ctx.meetingBusy()) {
      this.pasteLastPressed = false;
      return;
    }
    if (state === "Pressed") {
      if (this.pasteLastPressed) return;
      this.pasteLastPressed = true;
      void this.quietly(() => this.deps.commands.rememberInsertionTarget());
      return;
    }
    if (!this.pasteLastPressed) return;
    this.pasteLastPressed = false;
    const text = this.lastTextValue || this.ctx.newestHistoryText();
    if (!text) return;
    this.pasteLastRunning = true;
    const epoch = this.pasteLastEpoch;
    setTimeout(() => {
      if (epoch !== this.pasteLastEpoch) {
        this.pasteLastRunning = false;
        return;
      }
      this.overlay("processing", (t) => t.overlayMessages.pastingLast);
      void Promise.resolve()
        .then(() => this.deps.commands.insertText(text))
        .then(
          () => {
            this.overlay("done", (t) => t.overlayMessages.pasted);
            void this.overlayIdleAfter(OVERLAY_HOLD_MS.pasted);
          },
          () => {
            this.overlay("error", (t) => t.overlayMessages.couldNotInsert);
            void this.overlayIdleAfter(OVERLAY_HOLD_MS.pasteFailed);
          },
        )
        .finally(() => {
          this.pasteLastRunning = false;
        });
    }, PASTE_LAST_DELAY_MS);
  }

  orbDown(): void {
    this.orbHeld = true;
    this.startDictation(false);
  }

  orbUp(): void {
    if (!this.orbHeld) return;
    this.orbHeld = false;
    this.requestStop();
  }

  orbLeave(): void {
    if (!this.orbHeld) return;
    this.orbHeld = false;
    if (this.stateValue === "starting" || this.stateValue === "listening") this.requestStop();
  }

  /** The page ends: no timers stay behind. */
  dispose(): void {
    if (this.viewHold) clearTimeout(this.viewHold.timer);
    this.viewHold = undefined;
    if (this.pollTimer !== undefined) clearInterval(this.pollTimer);
    this.pollTimer = undefined;
    this.listeners.clear();
  }
}
