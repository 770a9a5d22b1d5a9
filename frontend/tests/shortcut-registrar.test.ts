import { afterEach, beforeEach, describe, expect, it, vi } from "vitest";
import type { ShortcutEvent } from "../src/bridge/framework";
import { resolveUiMessage } from "../src/errors/translate";
import { en } from "../src/i18n/tables/en";
import {
  PUSH_TO_TALK_ARMING_MS,
  ShortcutRegistrar,
  type ShortcutController,
  type ShortcutPlugin,
  type ShortcutProgramEvents,
} from "../src/shortcuts/registrar";
import type { ShortcutActionEvent, ShortcutWithdrawn } from "../src/shared/events";
import { installNative, type NativeStub } from "./support/native";
import { PAGE_EVENTS } from "../src/shared/events";

const t = en;
const PTT = "CommandOrControl+Shift+Space";
const PASTE = "CommandOrControl+Alt+V";
const HANDS = "CommandOrControl+Shift+H";

type Handler = (event: ShortcutEvent) => void;

// The plugin as the registrar sees it: answers on its own or holds chosen calls back, refuses chosen
// accelerators, and notes whether two calls were ever outstanding at once.
class FakePlugin implements ShortcutPlugin {
  log: string[] = [];
  handlers = new Map<string, Handler>();
  /** The handler of the latest register call per accelerator, kept after it was unregistered. */
  given = new Map<string, Handler>();
  refusals = new Map<string, string>();
  holdNext = new Set<string>();
  private held: (() => void)[] = [];
  private outstanding = 0;
  maxOutstanding = 0;

  private async call(name: string, work: () => void): Promise<void> {
    this.log.push(name);
    this.outstanding += 1;
    this.maxOutstanding = Math.max(this.maxOutstanding, this.outstanding);
    try {
      if (this.holdNext.has(name)) {
        this.holdNext.delete(name);
        await new Promise<void>((resolve) => this.held.push(resolve));
      }
      await Promise.resolve();
      work();
    } finally {
      this.outstanding -= 1;
    }
  }

  register(shortcuts: string[], handler: Handler): Promise<void> {
    const accelerator = shortcuts[0]!;
    this.given.set(accelerator, handler);
    return this.call(`register ${accelerator}`, () => {
      const refusal = this.refusals.get(accelerator);
      if (refusal !== undefined) throw refusal;
      if (this.handlers.has(accelerator)) throw `The shortcut ${accelerator} is already registered.`;
      this.handlers.set(accelerator, handler);
    });
  }
  unregister(shortcuts: string[]): Promise<void> {
    return this.call(`unregister ${shortcuts[0]}`, () => void this.handlers.delete(shortcuts[0]!));
  }
  unregisterAll(): Promise<void> {
    return this.call("unregisterAll", () => this.handlers.clear());
  }
  releaseHeld(): void {
    this.held.splice(0).forEach((resolve) => resolve());
  }
  press(accelerator: string, state: "Pressed" | "Released", handler = this.handlers.get(accelerator)): void {
    handler?.({ shortcut: accelerator, id: 1, state });
  }
}

function controller() {
  const calls: string[] = [];
  const target: ShortcutController = {
    onPushToTalk: (state) => calls.push(`pushToTalk ${state}`),
    onPasteLast: (state) => calls.push(`pasteLast ${state}`),
    toggleHandsFree: () => calls.push("toggleHandsFree"),
    clearPushToTalkHeld: () => calls.push("clearPushToTalkHeld"),
    clearPasteLastPressed: () => calls.push("clearPasteLastPressed"),
    warmUp: () => calls.push("warmUp"),
  };
  return { calls, target, events: () => calls.filter((c) => !c.startsWith("clear")) };
}

async function flush() {
  for (let i = 0; i < 30; i++) await Promise.resolve();
}

// The program's shortcut events as the registrar hears them: a later launch's actions and the
// desktop taking a shortcut back.
class FakeProgramEvents implements ShortcutProgramEvents {
  private handlers: Parameters<ShortcutProgramEvents["listen"]>[0] | null = null;
  listen(handlers: Parameters<ShortcutProgramEvents["listen"]>[0]): () => void {
    this.handlers = handlers;
    return () => {
      this.handlers = null;
    };
  }
  get listening(): boolean {
    return this.handlers !== null;
  }
  action(action: ShortcutActionEvent["action"], state: ShortcutActionEvent["state"] = "Pressed"): void {
    this.handlers?.action({ action, state });
  }
  withdrawn(event: ShortcutWithdrawn): void {
    this.handlers?.withdrawn(event);
  }
}

function rig(options: { signedIn?: boolean; onboarded?: boolean } = {}) {
  const plugin = new FakePlugin();
  const program = new FakeProgramEvents();
  const registrar = new ShortcutRegistrar({ plugin, events: program, insideApp: true, storage: localStorage });
  const dictation = controller();
  registrar.setController(dictation.target);
  registrar.start();
  registrar.setSession({ userId: options.signedIn === false ? null : "user-1", onboardingFinished: options.onboarded ?? true });
  const error = (slot: "pushToTalk" | "pasteLast" | "handsFree") => resolveUiMessage(registrar.current()[slot].error, t);
  return { plugin, program, registrar, dictation, error };
}

beforeEach(() => {
  localStorage.clear();
  vi.useFakeTimers();
});
afterEach(() => {
  vi.useRealTimers();
});

describe("ShortcutRegistrar", () => {
  it("releases everything first, then registers push-to-talk, and the other two only after onboarding", async () => {
    const plugin = new FakePlugin();
    plugin.holdNext.add("unregisterAll");
    const registrar = new ShortcutRegistrar({ plugin, insideApp: true, storage: localStorage });
    registrar.start();
    registrar.setSession({ userId: "user-1", onboardingFinished: false });
    await flush();
    expect(plugin.log).toEqual(["unregisterAll"]);
    plugin.releaseHeld();
    await flush();
    expect(plugin.log).toEqual(["unregisterAll", `register ${PTT}`]);
    registrar.setSession({ userId: "user-1", onboardingFinished: true });
    await flush();
    expect(plugin.log.slice(2)).toEqual([`register ${PASTE}`, `register ${HANDS}`]);
    expect(registrar.current().pasteLast.ready).toBe(true);
    expect(registrar.current().pushToTalk.ready).toBe(false);
    // Signing out leaves nothing registered, released in slot order.
    registrar.setSession({ userId: null, onboardingFinished: true });
    await flush();
    expect(plugin.log.slice(4)).toEqual([`unregister ${PTT}`, `unregister ${PASTE}`, `unregister ${HANDS}`]);
    expect(plugin.handlers.size).toBe(0);
    expect(plugin.maxOutstanding).toBe(1);
  });

  it("a failed release at start-up does not stop the registrations", async () => {
    const plugin = new FakePlugin();
    plugin.unregisterAll = () => Promise.reject("no");
    const registrar = new ShortcutRegistrar({ plugin, insideApp: true, storage: localStorage });
    registrar.start();
    registrar.setSession({ userId: "user-1", onboardingFinished: true });
    await flush();
    expect(plugin.log).toEqual([`register ${PTT}`, `register ${PASTE}`, `register ${HANDS}`]);
  });

  it("outside the program nothing is registered", async () => {
    const plugin = new FakePlugin();
    const registrar = new ShortcutRegistrar({ plugin, insideApp: false, storage: localStorage });
    registrar.start();
    registrar.setSession({ userId: "user-1", onboardingFinished: true });
    await flush();
    expect(plugin.log).toEqual([]);
  });

  it("push-to-talk drops its events for 650 ms after the registration, then arms and asks for the warm-up", async () => {
    const { plugin, registrar, dictation } = rig();
    await flush();
    vi.advanceTimersByTime(PUSH_TO_TALK_ARMING_MS - 1);
    plugin.press(PTT, "Pressed");
    plugin.press(PTT, "Released");
    expect(dictation.events()).toEqual([]);
    expect(registrar.current().pushToTalk.ready).toBe(false);
    vi.advanceTimersByTime(1);
    expect(dictation.events()).toEqual(["warmUp"]);
    expect(registrar.current().pushToTalk.ready).toBe(true);
    plugin.press(PTT, "Pressed");
    plugin.press(PTT, "Released");
    plugin.press(PASTE, "Pressed");
    plugin.press(PASTE, "Released");
    plugin.press(HANDS, "Pressed");
    plugin.press(HANDS, "Released");
    expect(dictation.events().slice(1)).toEqual([
      "pushToTalk Pressed",
      "pushToTalk Released",
      "pasteLast Pressed",
      "pasteLast Released",
      "toggleHandsFree",
    ]);
  });

  it("started before the controller exists, it registers and arms; the controller then gets the warm-up and the key events", async () => {
    const plugin = new FakePlugin();
    const registrar = new ShortcutRegistrar({ plugin, insideApp: true, storage: localStorage });
    registrar.setSession({ userId: "user-1", onboardingFinished: true });
    plugin.holdNext.add("unregisterAll");
    registrar.start();
    // what waits for the release (the entry module) runs before the registrations go out
    const seenAfterRelease: string[][] = [];
    void registrar.idle().then(() => seenAfterRelease.push([...plugin.log]));
    await flush();
    expect(plugin.log).toEqual(["unregisterAll"]);
    plugin.releaseHeld();
    await flush();
    expect(seenAfterRelease).toEqual([["unregisterAll"]]);
    expect(plugin.log).toEqual(["unregisterAll", `register ${PTT}`, `register ${PASTE}`, `register ${HANDS}`]);
    vi.advanceTimersByTime(PUSH_TO_TALK_ARMING_MS);
    expect(registrar.current().pushToTalk.ready).toBe(true);
    // a press without a controller goes nowhere and is not kept for later
    plugin.press(PTT, "Pressed");
    const dictation = controller();
    registrar.setController(dictation.target);
    plugin.press(PTT, "Released");
    expect(dictation.events()).toEqual(["warmUp", "pushToTalk Released"]);
    // the warm-up is asked once, not again for a controller set a second time
    registrar.setController(dictation.target);
    expect(dictation.events()).toEqual(["warmUp", "pushToTalk Released"]);
  });

  it("a refused registration shows the reason, stores nothing, leaves the others alone and is tried again on retry", async () => {
    const { plugin, registrar, error } = rig();
    plugin.refusals.set(PASTE, `${PASTE} is already in use by another program.`);
    await flush();
    expect(error("pasteLast")).toBe(`Your computer could not reserve this shortcut: ${PASTE} is already in use by another program.`);
    expect(registrar.current().pasteLast.ready).toBe(false);
    expect(localStorage.getItem("parlune.desktop.reinsertShortcut.v1")).toBeNull();
    expect(registrar.current().handsFree.ready).toBe(true);
    expect(localStorage.getItem("parlune.desktop.handsFreeShortcut.v1")).toBe(HANDS);
    // The reason is shown in the language of the moment it is displayed.
    const german = { ...t, dictation: { ...t.dictation, shortcutReserveFailed: "Nicht reserviert: {reason}" } };
    expect(resolveUiMessage(registrar.current().pasteLast.error, german)).toBe(`Nicht reserviert: ${PASTE} is already in use by another program.`);

    // Nothing retries on its own.
    vi.advanceTimersByTime(60_000);
    await flush();
    const before = plugin.log.length;
    expect(plugin.log.filter((c) => c === `register ${PASTE}`)).toHaveLength(1);

    plugin.refusals.clear();
    window.dispatchEvent(new Event(PAGE_EVENTS.shortcutRetry));
    await flush();
    expect(plugin.log.slice(before)).toEqual([
      `unregister ${PTT}`,
      `unregister ${HANDS}`,
      `register ${PTT}`,
      `register ${PASTE}`,
      `register ${HANDS}`,
    ]);
    expect(error("pasteLast")).toBe("");
    expect(registrar.current().pasteLast.ready).toBe(true);
    expect(localStorage.getItem("parlune.desktop.reinsertShortcut.v1")).toBe(PASTE);
    expect(plugin.maxOutstanding).toBe(1);
  });

  it("an accelerator changed while its registration is outstanding is unregistered again at once and never stored", async () => {
    const writes = vi.spyOn(localStorage, "setItem");
    const { plugin, registrar, dictation } = rig({ onboarded: false });
    plugin.holdNext.add(`register ${PTT}`);
    await flush();
    expect(plugin.log).toEqual(["unregisterAll", `register ${PTT}`]);
    const oldHandler = plugin.given.get(PTT)!;
    registrar.setAccelerator("pushToTalk", "Alt+F5");
    await flush();
    expect(plugin.log.slice(2)).toEqual([]);
    plugin.releaseHeld();
    await flush();
    expect(plugin.log.slice(2)).toEqual([`unregister ${PTT}`, "register Alt+F5"]);
    expect(writes.mock.calls).toEqual([["parlune.desktop.shortcut.v1", "Alt+F5"]]);
    writes.mockRestore();
    expect(plugin.maxOutstanding).toBe(1);
    vi.advanceTimersByTime(PUSH_TO_TALK_ARMING_MS);
    oldHandler({ shortcut: PTT, id: 1, state: "Pressed" });
    expect(dictation.events()).toEqual(["warmUp"]);
    plugin.press("Alt+F5", "Pressed");
    expect(dictation.events()).toEqual(["warmUp", "pushToTalk Pressed"]);
    expect(registrar.current().pushToTalk.accelerator).toBe("Alt+F5");
  });

  it("a new accelerator replaces the registered one: the old one is released before the new one is asked for", async () => {
    const { plugin, registrar, dictation } = rig();
    await flush();
    vi.advanceTimersByTime(PUSH_TO_TALK_ARMING_MS);
    const oldHandler = plugin.handlers.get(PASTE)!;
    registrar.setAccelerator("pasteLast", "CommandOrControl+Alt+B");
    await flush();
    expect(plugin.log.slice(4)).toEqual([
      `unregister ${PASTE}`,
      `unregister ${HANDS}`,
      "register CommandOrControl+Alt+B",
      `register ${HANDS}`,
    ]);
    expect(localStorage.getItem("parlune.desktop.reinsertShortcut.v1")).toBe("CommandOrControl+Alt+B");
    oldHandler({ shortcut: PASTE, id: 1, state: "Pressed" });
    expect(dictation.events()).toEqual(["warmUp"]);
    expect(dictation.calls).toContain("clearPasteLastPressed");
  });

  // Whichever slot is changed to another slot's combination is the one refused: the other slots
  // keep (or get back) their registration and their keys reach their own actions.
  const SAME = "Choose a shortcut that differs from your other Parlune shortcuts.";
  const KEYS = { pushToTalk: PTT, pasteLast: PASTE, handsFree: HANDS } as const;
  const ACTION = { pushToTalk: "pushToTalk Pressed", pasteLast: "pasteLast Pressed", handsFree: "toggleHandsFree" } as const;
  it.each([
    {
      name: "paste last equal to push-to-talk",
      slot: "pasteLast" as const,
      accelerator: PTT,
      message: "Choose a different shortcut from Hold to dictate.",
      released: [`unregister ${PASTE}`, `unregister ${HANDS}`, `register ${HANDS}`],
    },
    { name: "hands-free equal to paste last", slot: "handsFree" as const, accelerator: PASTE, message: SAME, released: [`unregister ${HANDS}`] },
    { name: "hands-free equal to push-to-talk", slot: "handsFree" as const, accelerator: PTT, message: SAME, released: [`unregister ${HANDS}`] },
    {
      name: "push-to-talk equal to paste last",
      slot: "pushToTalk" as const,
      accelerator: PASTE,
      message: SAME,
      released: [`unregister ${PTT}`, `unregister ${PASTE}`, `unregister ${HANDS}`, `register ${PASTE}`, `register ${HANDS}`],
    },
    {
      name: "push-to-talk equal to hands-free",
      slot: "pushToTalk" as const,
      accelerator: HANDS,
      message: SAME,
      released: [`unregister ${PTT}`, `unregister ${PASTE}`, `unregister ${HANDS}`, `register ${PASTE}`, `register ${HANDS}`],
    },
    {
      name: "paste last equal to hands-free",
      slot: "pasteLast" as const,
      accelerator: HANDS,
      message: SAME,
      released: [`unregister ${PASTE}`, `unregister ${HANDS}`, `register ${HANDS}`],
    },
  ])("$name is refused without a registration while the others keep working", async ({ slot, accelerator, message, released }) => {
    const { plugin, registrar, dictation, error } = rig();
    await flush();
    vi.advanceTimersByTime(PUSH_TO_TALK_ARMING_MS);
    registrar.setAccelerator(slot, accelerator);
    await flush();
    vi.advanceTimersByTime(PUSH_TO_TALK_ARMING_MS);
    expect(error(slot)).toBe(message);
    expect(registrar.current()[slot].ready).toBe(false);
    expect(plugin.log.slice(4)).toEqual(released);
    const others = (["pushToTalk", "pasteLast", "handsFree"] as const).filter((other) => other !== slot);
    for (const other of others) {
      expect([other, error(other), registrar.current()[other].ready]).toEqual([other, "", true]);
      plugin.press(KEYS[other], "Pressed");
    }
    expect(dictation.events().filter((e) => e !== "warmUp")).toEqual(others.map((other) => ACTION[other]));
    expect(plugin.handlers.has(KEYS[slot])).toBe(slot !== "pushToTalk" && accelerator === KEYS[slot]);
  });

  it("a combination refused as another slot's is registered and stored once that slot moves away", async () => {
    const { plugin, registrar, dictation, error } = rig();
    await flush();
    registrar.setAccelerator("pushToTalk", PASTE);
    await flush();
    expect(error("pushToTalk")).toBe(SAME);
    expect(localStorage.getItem("parlune.desktop.shortcut.v1")).toBe(PTT);
    registrar.setAccelerator("pasteLast", "CommandOrControl+Alt+B");
    await flush();
    vi.advanceTimersByTime(PUSH_TO_TALK_ARMING_MS);
    expect([error("pushToTalk"), error("pasteLast")]).toEqual(["", ""]);
    expect(localStorage.getItem("parlune.desktop.shortcut.v1")).toBe(PASTE);
    plugin.press(PASTE, "Pressed");
    plugin.press("CommandOrControl+Alt+B", "Pressed");
    expect(dictation.events().filter((e) => e !== "warmUp")).toEqual(["pushToTalk Pressed", "pasteLast Pressed"]);
  });

  it("two equal stored combinations: paste last gives way to push-to-talk", async () => {
    localStorage.setItem("parlune.desktop.shortcut.v1", PASTE);
    const { plugin, error } = rig();
    await flush();
    expect(error("pasteLast")).toBe("Choose a different shortcut from Hold to dictate.");
    expect(error("pushToTalk")).toBe("");
    expect(plugin.log).toEqual(["unregisterAll", `register ${PASTE}`, `register ${HANDS}`]);
  });

  it("a recording releases every slot, and its end registers them again", async () => {
    const { plugin, registrar, dictation } = rig();
    await flush();
    vi.advanceTimersByTime(PUSH_TO_TALK_ARMING_MS);
    const pushToTalk = plugin.handlers.get(PTT)!;
    registrar.setRecording(true);
    await flush();
    expect(plugin.log.slice(4)).toEqual([`unregister ${PTT}`, `unregister ${PASTE}`, `unregister ${HANDS}`]);
    pushToTalk({ shortcut: PTT, id: 1, state: "Pressed" });
    expect(dictation.events()).toEqual(["warmUp"]);
    registrar.setRecording(false);
    await flush();
    expect(plugin.log.slice(7)).toEqual([`register ${PTT}`, `register ${PASTE}`, `register ${HANDS}`]);
    expect(registrar.current().pushToTalk.ready).toBe(false);
  });

  it("the page's end releases every slot through the chain", async () => {
    const { plugin, registrar } = rig();
    await flush();
    await registrar.stop();
    expect(plugin.log.slice(4)).toEqual([`unregister ${PTT}`, `unregister ${PASTE}`, `unregister ${HANDS}`]);
    window.dispatchEvent(new Event(PAGE_EVENTS.shortcutRetry));
    registrar.setSession({ userId: "user-2", onboardingFinished: true });
    await flush();
    expect(plugin.log).toHaveLength(7);
  });

  it("reads the stored accelerators at start", async () => {
    localStorage.setItem("parlune.desktop.shortcut.v1", "Alt+F9");
    localStorage.setItem("parlune.desktop.handsFreeShortcut.v1", "");
    const { plugin, registrar } = rig();
    await flush();
    expect(plugin.log).toEqual(["unregisterAll", "register Alt+F9", `register ${PASTE}`, `register ${HANDS}`]);
    expect(registrar.current().handsFree.accelerator).toBe(HANDS);
  });
});

describe("ShortcutRegistrar and the program's shortcut events", () => {
  it("a later launch's action is its slot's press or release while the slot may register, whatever the system did with its keys", async () => {
    const { plugin, program, registrar, dictation } = rig({ onboarded: false });
    plugin.refusals.set(PTT, "The desktop declined the shortcut.");
    await flush();
    // push-to-talk with its keys refused and not armed: the command still holds and releases it
    program.action("push-to-talk", "Pressed");
    program.action("push-to-talk", "Released");
    // the other two wait for the end of onboarding, as their registrations do
    program.action("hands-free");
    program.action("paste-last", "Pressed");
    expect(dictation.events()).toEqual(["pushToTalk Pressed", "pushToTalk Released"]);
    registrar.setSession({ userId: "user-1", onboardingFinished: true });
    program.action("hands-free", "Pressed");
    program.action("hands-free", "Released");
    program.action("paste-last", "Pressed");
    program.action("paste-last", "Released");
    expect(dictation.events().slice(2)).toEqual(["toggleHandsFree", "pasteLast Pressed", "pasteLast Released"]);

    // nothing while a recorder listens, nor signed out; the page's end stops listening
    registrar.setRecording(true);
    program.action("push-to-talk");
    registrar.setRecording(false);
    registrar.setSession({ userId: null, onboardingFinished: true });
    program.action("hands-free");
    expect(dictation.events()).toHaveLength(5);
    await registrar.stop();
    expect(program.listening).toBe(false);
  });

  it("a shortcut the desktop takes back shows its reason, is no longer held, and a retry asks for it again", async () => {
    const { plugin, program, registrar, dictation, error } = rig();
    await flush();
    vi.advanceTimersByTime(PUSH_TO_TALK_ARMING_MS);
    expect(registrar.current().pushToTalk.ready).toBe(true);
    plugin.log.length = 0;
    dictation.calls.length = 0;

    // the native side forgets a registration the desktop took back before it tells the page
    plugin.handlers.delete(PTT);
    program.withdrawn({ shortcut: PTT, reason: `The desktop withdrew the shortcut ${PTT}.` });
    program.withdrawn({ shortcut: "CommandOrControl+Alt+F9", reason: "not one of ours" });
    expect(error("pushToTalk")).toBe(`Your computer could not reserve this shortcut: The desktop withdrew the shortcut ${PTT}.`);
    expect(registrar.current().pushToTalk.ready).toBe(false);
    expect([error("pasteLast"), error("handsFree")]).toEqual(["", ""]);
    expect(dictation.calls).toEqual(["clearPushToTalkHeld"]);
    // a key event still reaching the withdrawn registration starts nothing
    plugin.press(PTT, "Pressed", plugin.given.get(PTT));
    expect(dictation.events()).toEqual([]);

    window.dispatchEvent(new Event(PAGE_EVENTS.shortcutRetry));
    await flush();
    // the desktop holds nothing of it any more: it is asked for again, not released first
    expect(plugin.log).toContain(`register ${PTT}`);
    expect(plugin.log).not.toContain(`unregister ${PTT}`);
    vi.advanceTimersByTime(PUSH_TO_TALK_ARMING_MS);
    expect(registrar.current().pushToTalk.ready).toBe(true);
    expect(error("pushToTalk")).toBe("");
  });
});

describe("ShortcutRegistrar over the command bridge", () => {
  let native: NativeStub;
  afterEach(() => native.uninstall());

  it("sends the plugin calls and takes key events from the channel", async () => {
    native = installNative((call) =>
      call.cmd === "plugin:global-shortcut|register" && (call.args.shortcuts as string[])[0] === PASTE
        ? { error: `${PASTE} is already in use by another program.` }
        : { value: null },
    );
    const registrar = new ShortcutRegistrar({ storage: localStorage });
    const dictation = controller();
    registrar.setController(dictation.target);
    registrar.start();
    registrar.setSession({ userId: "user-1", onboardingFinished: true });
    await flush();
    await flush();
    const pluginCalls = () => native.calls.filter((c) => c.cmd.startsWith("plugin:global-shortcut|"));
    const calls = pluginCalls().map((c) => [c.cmd, c.args]);
    expect(calls[0]).toEqual(["plugin:global-shortcut|unregister_all", {}]);
    expect(calls[1]).toEqual(["plugin:global-shortcut|register", { shortcuts: [PTT], handler: { __channel__: expect.any(Number) } }]);
    expect(resolveUiMessage(registrar.current().pasteLast.error, t)).toBe(
      `Your computer could not reserve this shortcut: ${PASTE} is already in use by another program.`,
    );
    const channel = (pluginCalls()[1]!.args.handler as { __channel__: number }).__channel__;
    vi.advanceTimersByTime(PUSH_TO_TALK_ARMING_MS);
    native.channel(channel, { shortcut: PTT, id: 7, state: "Pressed" });
    native.channel(channel, { shortcut: PTT, id: 7, state: "Released" });
    expect(dictation.events()).toEqual(["warmUp", "pushToTalk Pressed", "pushToTalk Released"]);

    // the program's own events: a later launch's command, and the desktop taking a shortcut back
    native.emit("parlune://shortcut-action", { action: "hands-free", state: "Pressed" });
    native.emit("parlune://shortcut-action", { action: "dance", state: "Pressed" });
    native.emit("parlune://shortcut-withdrawn", { shortcut: PTT, reason: "The desktop withdrew it." });
    await flush();
    expect(dictation.events().slice(3)).toEqual(["toggleHandsFree"]);
    expect(resolveUiMessage(registrar.current().pushToTalk.error, t)).toBe(
      "Your computer could not reserve this shortcut: The desktop withdrew it.",
    );

    registrar.setSession({ userId: null, onboardingFinished: true });
    await flush();
    await flush();
    // push-to-talk, taken back, has nothing left to release
    expect(pluginCalls().slice(-2).map((c) => [c.cmd, c.args])).toEqual([
      ["plugin:global-shortcut|register", { shortcuts: [HANDS], handler: { __channel__: expect.any(Number) } }],
      ["plugin:global-shortcut|unregister", { shortcuts: [HANDS] }],
    ]);
    const listening = () => [...native.listeners.values()].filter((l) => l.event.startsWith("parlune://shortcut-"));
    expect(listening()).toHaveLength(2);
    await registrar.stop();
    await flush();
    expect(listening()).toEqual([]);
  });
});
