// Reserves the three system-wide shortcuts of the main window with the global-shortcut plugin and
// hands their key events to the dictation controller. Every register and unregister call of all
// three slots runs in one chain, strictly one after the other; each registration attempt carries its
// own live flag so that answers and key events of a released attempt change nothing.
// Two slots never hold the same combination: of two equal accelerators, the one chosen last is
// refused and the other keeps working (with nothing chosen yet, paste last gives way to
// push-to-talk, and hands-free to both). A later launch's action (`parlune --shortcut ...`, run by
// the desktop's own key bindings) reaches the controller as its slot's press or release, and a
// shortcut the desktop takes back is shown as no longer bound.
import { isDesktopApp } from "../bridge/client";
import { globalShortcut, type ShortcutEvent } from "../bridge/framework";
import { translateErrorMessage, type UiMessage } from "../errors/translate";
import { formatText } from "../i18n/locale";
import { SHORTCUT_SLOTS, readShortcut, writeShortcut, type ShortcutSlot } from "./accelerator";
import {
  APP_EVENTS,
  listenAppEvent,
  PAGE_EVENTS,
  parseShortcutAction,
  parseShortcutWithdrawn,
  type ShortcutActionEvent,
  type ShortcutWithdrawn,
} from "../shared/events";
import { pageStorage } from "../shared/storage";
import { errorText } from "../errors/errorText";

export type ShortcutState = ShortcutEvent["state"];

/** Push-to-talk takes key events only this long after its registration succeeded. */
export const PUSH_TO_TALK_ARMING_MS = 650;

/** What the dictation controller takes from the shortcuts. */
export interface ShortcutController {
  onPushToTalk(state: ShortcutState): void;
  onPasteLast(state: ShortcutState): void;
  toggleHandsFree(): void;
  /** The push-to-talk combination is no longer held (its registration was reset or released). */
  clearPushToTalkHeld(): void;
  /** The paste-last combination is no longer pressed. */
  clearPasteLastPressed(): void;
  /** Push-to-talk became usable: prepare the dictation session. */
  warmUp(): void;
}

/** The plugin calls the registrar makes (the framework's global-shortcut plugin in the program). */
export interface ShortcutPlugin {
  register(shortcuts: string[], handler: (event: ShortcutEvent) => void): Promise<void>;
  unregister(shortcuts: string[]): Promise<void>;
  unregisterAll(): Promise<void>;
}

/** The program's shortcut events beside the plugin's channels. */
export interface ShortcutProgramEvents {
  listen(handlers: { action(event: ShortcutActionEvent): void; withdrawn(event: ShortcutWithdrawn): void }): () => void;
}

const programEvents: ShortcutProgramEvents = {
  listen(handlers) {
    const stops = [
      listenAppEvent(APP_EVENTS.shortcutAction, parseShortcutAction, handlers.action),
      listenAppEvent(APP_EVENTS.shortcutWithdrawn, parseShortcutWithdrawn, handlers.withdrawn),
    ];
    return () => stops.forEach((stop) => stop());
  },
};

const ACTION_SLOTS: Readonly<Record<ShortcutActionEvent["action"], ShortcutSlot>> = {
  "push-to-talk": "pushToTalk",
  "hands-free": "handsFree",
  "paste-last": "pasteLast",
};

/** "Your computer could not reserve this shortcut: {reason}", the reason in the language shown. */
function reserveFailed(reason: string): UiMessage {
  return (t) => formatText(t.dictation.shortcutReserveFailed, { reason: translateErrorMessage(reason, t) });
}

export interface SlotView {
  accelerator: string;
  ready: boolean;
  error: UiMessage;
}

export type RegistrarView = Readonly<Record<ShortcutSlot, SlotView>>;

export interface SessionInputs {
  userId: string | null;
  onboardingFinished: boolean;
}

interface Attempt {
  live: boolean;
  accelerator: string;
  timer: ReturnType<typeof setTimeout> | undefined;
}

interface Slot {
  accelerator: string;
  held: string | null;
  ready: boolean;
  error: UiMessage;
  armed: boolean;
  attempt: Attempt | null;
  inputs: string | null;
  /** When the user last chose this slot's accelerator in this run (0: never; the stored one). */
  chosen: number;
}

export interface RegistrarOptions {
  plugin?: ShortcutPlugin;
  events?: ShortcutProgramEvents;
  insideApp?: boolean;
  storage?: Storage;
}

export class ShortcutRegistrar {
  private readonly plugin: ShortcutPlugin;
  private readonly events: ShortcutProgramEvents;
  private stopEvents: (() => void) | null = null;
  private readonly insideApp: boolean;
  private readonly storage: Storage | undefined;
  private readonly slots: Record<ShortcutSlot, Slot>;
  private cleared: boolean;
  private recording = false;
  private retries = 0;
  private choices = 0;
  private session: SessionInputs = { userId: null, onboardingFinished: false };
  private controller: ShortcutController | null = null;
  /** Push-to-talk became usable before a controller was there to warm up. */
  private warmUpPending = false;
  private chain: Promise<void> = Promise.resolve();
  private started = false;
  private ended = false;
  private view: RegistrarView;
  private readonly listeners = new Set<(view: RegistrarView) => void>();
  private readonly onRetry = () => {
    this.retries += 1;
    this.update();
  };

  constructor(options: RegistrarOptions = {}) {
    this.plugin = options.plugin ?? globalShortcut;
    this.events = options.events ?? programEvents;
    this.insideApp = options.insideApp ?? isDesktopApp();
    this.storage = options.storage ?? pageStorage();
    this.cleared = !this.insideApp;
    const slot = (name: ShortcutSlot): Slot => ({
      accelerator: readShortcut(name, this.storage),
      held: null,
      ready: false,
      error: null,
      armed: false,
      attempt: null,
      inputs: null,
      chosen: 0,
    });
    this.slots = { pushToTalk: slot("pushToTalk"), pasteLast: slot("pasteLast"), handsFree: slot("handsFree") };
    this.view = this.makeView();
  }

  /** Releases whatever an earlier page left registered, then lets the slots register. */
  start(): void {
    if (this.started || this.ended) return;
    this.started = true;
    window.addEventListener(PAGE_EVENTS.shortcutRetry, this.onRetry);
    if (this.insideApp) {
      this.cleared = false;
      // Asked at once, so that it goes out before anything else the page starts with; it is still
      // the chain's first step, and no slot registers before it settled.
      let released: Promise<void>;
      try {
        released = this.plugin.unregisterAll();
      } catch (error) {
        released = Promise.reject(error);
      }
      released.catch(() => {});
      this.enqueue(async () => {
        try {
          await released;
        } catch {
          // Registration proceeds; a stale grab shows up as a refusal of its own.
        }
        for (const name of SHORTCUT_SLOTS) this.slots[name].held = null;
        this.cleared = true;
        this.update();
      });
      this.stopEvents = this.events.listen({ action: (event) => this.onAction(event), withdrawn: (event) => this.onWithdrawn(event) });
    }
    this.update();
  }

  /** The page ends: every slot is released through the chain. Resolves when the chain is empty. */
  stop(): Promise<void> {
    if (!this.ended) {
      this.ended = true;
      window.removeEventListener(PAGE_EVENTS.shortcutRetry, this.onRetry);
      this.stopEvents?.();
      this.stopEvents = null;
      for (const name of SHORTCUT_SLOTS) this.release(name);
    }
    return this.idle();
  }

  /** Resolves once every step appended so far has settled. */
  idle(): Promise<void> {
    return this.chain;
  }

  setController(controller: ShortcutController | null): void {
    this.controller = controller;
    if (controller && this.warmUpPending) {
      this.warmUpPending = false;
      if (this.slots.pushToTalk.armed) controller.warmUp();
    }
  }

  setSession(session: SessionInputs): void {
    this.session = { userId: session.userId, onboardingFinished: session.onboardingFinished };
    this.update();
  }

  /** A shortcut recorder started (true) or stopped (false) listening for a combination. */
  setRecording(recording: boolean): void {
    this.recording = recording;
    this.update();
  }

  /** A new accelerator from the recorder; it is stored only once the system accepted it. */
  setAccelerator(name: ShortcutSlot, accelerator: string): void {
    const slot = this.slots[name];
    if (accelerator !== slot.accelerator) slot.chosen = ++this.choices;
    slot.accelerator = accelerator;
    slot.error = null;
    slot.ready = false;
    if (name === "pushToTalk") slot.armed = false;
    this.update();
    this.publish();
  }

  current(): RegistrarView {
    return this.view;
  }

  subscribe(listener: (view: RegistrarView) => void): () => void {
    this.listeners.add(listener);
    return () => this.listeners.delete(listener);
  }

  private conditionsHold(name: ShortcutSlot): boolean {
    const base = this.insideApp && !this.ended && !!this.session.userId && this.cleared && !this.recording;
    return name === "pushToTalk" ? base : base && this.session.onboardingFinished;
  }

  private inputsOf(name: ShortcutSlot): string {
    const own = [this.session.userId, this.recording, this.cleared, this.retries, this.ended, this.slots[name].accelerator, this.yieldsTo(name)];
    if (name === "pushToTalk") return JSON.stringify(own);
    const pushToTalk = this.slots.pushToTalk.accelerator;
    if (name === "pasteLast") return JSON.stringify([...own, this.session.onboardingFinished, pushToTalk]);
    return JSON.stringify([...own, this.session.onboardingFinished, pushToTalk, this.slots.pasteLast.accelerator]);
  }

  /** Re-makes the registration of every slot whose inputs changed, in slot order. */
  private update(): void {
    // Every changed slot lets go first: a combination one slot gives up in this pass is free by the
    // time another slot of the same pass asks for it.
    const changed = SHORTCUT_SLOTS.filter((name) => {
      const slot = this.slots[name];
      const inputs = this.inputsOf(name);
      if (inputs === slot.inputs) return false;
      slot.inputs = inputs;
      this.release(name);
      return true;
    });
    for (const name of changed) if (this.conditionsHold(name)) this.attempt(name);
    this.publish();
  }

  /** The slot whose equal accelerator this one gives way to: one chosen earlier in this run, or,
   *  between two chosen at the same time (at start), the one first in slot order. */
  private yieldsTo(name: ShortcutSlot): ShortcutSlot | null {
    const slot = this.slots[name];
    const order = SHORTCUT_SLOTS.indexOf(name);
    for (const other of SHORTCUT_SLOTS) {
      const rival = this.slots[other];
      if (other === name || rival.accelerator !== slot.accelerator) continue;
      if (rival.chosen < slot.chosen || (rival.chosen === slot.chosen && SHORTCUT_SLOTS.indexOf(other) < order)) return other;
    }
    return null;
  }

  private conflict(name: ShortcutSlot): UiMessage {
    const rival = this.yieldsTo(name);
    if (rival === null) return null;
    if (name === "pasteLast" && rival === "pushToTalk") return (t) => t.dictation.reinsertSameShortcut;
    return (t) => t.dictation.handsFreeSameShortcut;
  }

  private attempt(name: ShortcutSlot): void {
    const slot = this.slots[name];
    const attempt: Attempt = { live: true, accelerator: slot.accelerator, timer: undefined };
    slot.attempt = attempt;
    slot.error = null;
    slot.ready = false;
    if (name === "pushToTalk") {
      slot.armed = false;
      this.controller?.clearPushToTalkHeld();
    }
    const conflict = this.conflict(name);
    if (conflict) {
      slot.error = conflict;
      return;
    }
    const accelerator = attempt.accelerator;
    const handler = this.handlerFor(name, attempt);
    this.enqueue(async () => {
      const previous = slot.held;
      if (previous !== null) {
        try {
          await this.plugin.unregister([previous]);
        } catch {
          // Ignored: the next registration reports its own refusal.
        }
        if (slot.held === previous) slot.held = null;
      }
      if (!attempt.live) return;
      try {
        await this.plugin.register([accelerator], handler);
      } catch (error) {
        if (!attempt.live) return;
        slot.ready = false;
        slot.error = reserveFailed(errorText(error));
        this.publish();
        return;
      }
      if (!attempt.live) {
        try {
          await this.plugin.unregister([accelerator]);
        } catch {
          // Ignored.
        }
        return;
      }
      slot.held = accelerator;
      writeShortcut(name, accelerator, this.storage);
      if (name === "pushToTalk") {
        attempt.timer = setTimeout(() => {
          attempt.timer = undefined;
          if (!attempt.live) return;
          slot.armed = true;
          slot.ready = true;
          this.publish();
          if (this.controller) this.controller.warmUp();
          else this.warmUpPending = true;
        }, PUSH_TO_TALK_ARMING_MS);
      } else {
        slot.ready = true;
        this.publish();
      }
    });
  }

  private handlerFor(name: ShortcutSlot, attempt: Attempt): (event: ShortcutEvent) => void {
    const slot = this.slots[name];
    if (name === "pushToTalk") {
      return (event) => {
        if (attempt.live && slot.armed) this.controller?.onPushToTalk(event.state);
      };
    }
    if (name === "pasteLast") {
      return (event) => {
        if (attempt.live) this.controller?.onPasteLast(event.state);
      };
    }
    return (event) => {
      if (attempt.live && event.state === "Pressed") this.controller?.toggleHandsFree();
    };
  }

  /**
   * A later launch's action: its slot's press or release while the slot's conditions hold (signed
   * in, no recorder listening, onboarding finished for the two others), whether or not the system
   * took the slot's own keys: the desktop's key binding runs the command in their place.
   */
  private onAction(event: ShortcutActionEvent): void {
    const name = ACTION_SLOTS[event.action];
    const controller = this.controller;
    if (!controller || !this.conditionsHold(name)) return;
    if (name === "pushToTalk") controller.onPushToTalk(event.state);
    else if (name === "pasteLast") controller.onPasteLast(event.state);
    else if (event.state === "Pressed") controller.toggleHandsFree();
  }

  /** The desktop took a registered accelerator back (its release, if held, came first). */
  private onWithdrawn(event: ShortcutWithdrawn): void {
    for (const name of SHORTCUT_SLOTS) {
      const slot = this.slots[name];
      if (slot.held !== event.shortcut) continue;
      slot.held = null;
      slot.ready = false;
      slot.error = reserveFailed(event.reason);
      if (name === "pushToTalk") {
        slot.armed = false;
        this.controller?.clearPushToTalkHeld();
      }
    }
    this.publish();
  }

  private release(name: ShortcutSlot): void {
    const slot = this.slots[name];
    const attempt = slot.attempt;
    if (!attempt) return;
    slot.attempt = null;
    attempt.live = false;
    if (attempt.timer !== undefined) clearTimeout(attempt.timer);
    attempt.timer = undefined;
    if (name === "pushToTalk") {
      slot.armed = false;
      this.controller?.clearPushToTalkHeld();
    } else if (name === "pasteLast") {
      this.controller?.clearPasteLastPressed();
    }
    this.enqueue(async () => {
      if (slot.held !== attempt.accelerator) return;
      slot.held = null;
      try {
        await this.plugin.unregister([attempt.accelerator]);
      } catch {
        // Ignored.
      }
    });
  }

  private enqueue(step: () => Promise<void>): void {
    this.chain = this.chain.then(step).catch((error) => {
      console.error("[Parlune] shortcut registration step failed:", error);
    });
  }

  private makeView(): RegistrarView {
    const of = (name: ShortcutSlot): SlotView => {
      const slot = this.slots[name];
      return { accelerator: slot.accelerator, ready: slot.ready, error: slot.error };
    };
    return { pushToTalk: of("pushToTalk"), pasteLast: of("pasteLast"), handsFree: of("handsFree") };
  }

  private publish(): void {
    const next = this.makeView();
    const same = SHORTCUT_SLOTS.every((name) => {
      const a = this.view[name];
      const b = next[name];
      return a.accelerator === b.accelerator && a.ready === b.ready && a.error === b.error;
    });
    if (same) return;
    this.view = next;
    for (const listener of this.listeners) {
      try {
        listener(next);
      } catch (error) {
        console.error("[Parlune] shortcut view listener failed:", error);
      }
    }
  }
}
