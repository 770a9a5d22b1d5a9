// What a shortcut is: the accelerator text ("CommandOrControl+Shift+Space"), where each of the three
// is stored and what it defaults to, how a key press becomes an accelerator (or a refusal), and how
// an accelerator is shown as key caps.
import type { UiMessage } from "../errors/translate";
import type { UiTextTable } from "../i18n/tables";
import { formatText } from "../i18n/locale";
import { pageStorage } from "../shared/storage";

export type ShortcutSlot = "pushToTalk" | "pasteLast" | "handsFree";

export const SHORTCUT_SLOTS: readonly ShortcutSlot[] = ["pushToTalk", "pasteLast", "handsFree"];

export const SHORTCUT_STORAGE_KEYS: Readonly<Record<ShortcutSlot, string>> = {
  pushToTalk: "parlune.desktop.shortcut.v1",
  pasteLast: "parlune.desktop.reinsertShortcut.v1",
  handsFree: "parlune.desktop.handsFreeShortcut.v1",
};

export const DEFAULT_SHORTCUTS: Readonly<Record<ShortcutSlot, string>> = {
  pushToTalk: "CommandOrControl+Shift+Space",
  pasteLast: "CommandOrControl+Alt+V",
  handsFree: "CommandOrControl+Shift+H",
};

/** Modifier key names as the browser reports them, in the order they are written. */
export const CAPTURE_MODIFIERS = ["Control", "Alt", "Shift", "Meta"] as const;

/** Main keys the system keeps for itself. */
export const REFUSED_MAIN_KEYS: readonly string[] = ["F12", "Escape", "Tab", "CapsLock", "NumLock", "ScrollLock", "PrintScreen"];

/** The stored accelerator, or the default when none (or an empty text) is stored. Not checked again. */
export function readShortcut(slot: ShortcutSlot, store: Storage | undefined = pageStorage()): string {
  let value: string | null = null;
  try {
    value = store?.getItem(SHORTCUT_STORAGE_KEYS[slot]) ?? null;
  } catch {
    value = null;
  }
  return value === null || value === "" ? DEFAULT_SHORTCUTS[slot] : value;
}

/** Stores the accelerator as it is. */
export function writeShortcut(slot: ShortcutSlot, accelerator: string, store: Storage | undefined = pageStorage()): void {
  try {
    store?.setItem(SHORTCUT_STORAGE_KEYS[slot], accelerator);
  } catch {
    // A full or blocked storage keeps the previous value; the registration itself stands.
  }
}

/** The parts of a key press that decide the combination (a KeyboardEvent has them all). */
export interface KeyPress {
  key: string;
  ctrlKey: boolean;
  altKey: boolean;
  shiftKey: boolean;
  metaKey: boolean;
}

export type KeyCapture =
  | { kind: "waiting" }
  | { kind: "accelerator"; accelerator: string; labels: string[] }
  | { kind: "refused"; message: UiMessage };

const ARROWS: Readonly<Record<string, string>> = { ArrowUp: "Up", ArrowDown: "Down", ArrowLeft: "Left", ArrowRight: "Right" };

/** The main key's name in an accelerator: Space, the short arrow names, one character upper-cased. */
export function mainKeyName(key: string): string {
  if (key === " ") return "Space";
  const arrow = ARROWS[key];
  if (arrow !== undefined) return arrow;
  if ([...key].length === 1) return key.toUpperCase();
  return key;
}

export function acceleratorFromKeyEvent(press: KeyPress): KeyCapture {
  const main = mainKeyName(press.key);
  if (main === "Fn" || main === "Globe") return { kind: "refused", message: (t) => t.errors.fnMacOnly };
  if ((CAPTURE_MODIFIERS as readonly string[]).includes(main)) return { kind: "waiting" };
  if (REFUSED_MAIN_KEYS.includes(main)) {
    return { kind: "refused", message: `${main} can’t be used in a shortcut. Choose another key.` };
  }
  const down: Record<(typeof CAPTURE_MODIFIERS)[number], boolean> = {
    Control: press.ctrlKey,
    Alt: press.altKey,
    Shift: press.shiftKey,
    Meta: press.metaKey,
  };
  const held = CAPTURE_MODIFIERS.filter((name) => down[name]);
  if (held.includes("Meta")) return { kind: "refused", message: (t) => t.errors.winKeyReserved };
  if (held.length === 0) {
    return { kind: "refused", message: (t) => formatText(t.errors.addModifier, { modifiers: t.errors.modifiers }) };
  }
  const accelerator = [...held.map((name) => (name === "Control" ? "CommandOrControl" : name)), main].join("+");
  const labels = [...held.map((name) => (name === "Control" ? "Ctrl" : name)), main];
  return { kind: "accelerator", accelerator, labels };
}

/** Key-cap labels of an accelerator: "CommandOrControl+Shift+Space" -> Ctrl, Shift, Space. */
export function shortcutKeyLabels(accelerator: string): string[] {
  const text = accelerator
    .replace("CommandOrControl", "Ctrl")
    .replace("Meta", "Super")
    .replace("Control", "Ctrl");
  // The plus key itself ("Ctrl+Shift++") is one cap, not two empty ones.
  if (text.endsWith("++")) return [...text.slice(0, -2).split("+"), "+"];
  return text.split("+");
}

/** A key-cap label under the UI language's own name for that key ("Ctrl" is "Strg" in German). */
export function localKeyName(label: string, texts: UiTextTable): string {
  const names = texts.shortcut.keyNames;
  if (label === "Ctrl") return names.ctrl;
  if (label === "Shift") return names.shift;
  if (label === "Space") return names.space;
  return label;
}

/** The key caps of an accelerator as the UI language names them. */
export function localKeyLabels(accelerator: string, texts: UiTextTable): string[] {
  return shortcutKeyLabels(accelerator).map((label) => localKeyName(label, texts));
}
