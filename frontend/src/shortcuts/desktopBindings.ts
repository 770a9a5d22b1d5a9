// What to add to the desktop's own key bindings where the program's shortcuts cannot be bound over
// every window: each binding runs `parlune --shortcut ...` (the program hands the action to the
// running one), written in the desktop's syntax with the user's chosen keys. The desktop is the
// session's XDG_CURRENT_DESKTOP; GNOME's custom shortcuts fire on the press only, so there the
// hands-free toggle stands in for push-to-talk.
import type { ShortcutSlot } from "./accelerator";

export type BindingDesktop = "sway" | "hyprland" | "river" | "gnome" | "other";

/** The desktop a key binding is written for, from XDG_CURRENT_DESKTOP (a colon-separated list). */
export function bindingDesktop(currentDesktop: string): BindingDesktop {
  for (const name of currentDesktop.toLowerCase().split(":")) {
    if (name === "sway" || name === "hyprland" || name === "river" || name === "gnome") return name;
  }
  return "other";
}

type Modifier = "ctrl" | "alt" | "shift" | "super";

interface Keys {
  modifiers: Modifier[];
  /** The main key by its XKB keysym name ("space", "h", "F5", "Return"). */
  key: string;
}

const MODIFIER_NAMES: Readonly<Record<string, Modifier>> = {
  CommandOrControl: "ctrl",
  Control: "ctrl",
  Ctrl: "ctrl",
  Alt: "alt",
  Shift: "shift",
  Super: "super",
  Meta: "super",
};

// XKB's names of the main keys an accelerator can name, apart from letters, digits and F keys.
const KEYSYM_NAMES: Readonly<Record<string, string>> = {
  Space: "space", Enter: "Return", Backspace: "BackSpace", Delete: "Delete", Insert: "Insert", Home: "Home",
  End: "End", PageUp: "Prior", PageDown: "Next", Up: "Up", Down: "Down", Left: "Left", Right: "Right",
  Tab: "Tab", Escape: "Escape", Pause: "Pause", PrintScreen: "Print", ContextMenu: "Menu", ScrollLock: "Scroll_Lock",
  "!": "exclam", '"': "quotedbl", "#": "numbersign", $: "dollar", "%": "percent", "&": "ampersand", "'": "apostrophe",
  "(": "parenleft", ")": "parenright", "*": "asterisk", "+": "plus", ",": "comma", "-": "minus", ".": "period",
  "/": "slash", ":": "colon", ";": "semicolon", "<": "less", "=": "equal", ">": "greater", "?": "question", "@": "at",
  "[": "bracketleft", "\\": "backslash", "]": "bracketright", "^": "asciicircum", _: "underscore", "`": "grave",
  "{": "braceleft", "|": "bar", "}": "braceright", "~": "asciitilde",
};

/** The accelerator's modifiers and main key; null for a text that names no main key. */
export function acceleratorKeys(accelerator: string): Keys | null {
  let pieces = accelerator.split("+");
  // "Ctrl+Shift++": the plus key
  if (accelerator.endsWith("++")) pieces = [...pieces.slice(0, -2), "+"];
  const main = pieces.pop();
  if (!main || MODIFIER_NAMES[main]) return null;
  const modifiers: Modifier[] = [];
  for (const piece of pieces) {
    const modifier = MODIFIER_NAMES[piece];
    if (!modifier) return null;
    if (!modifiers.includes(modifier)) modifiers.push(modifier);
  }
  const named = KEYSYM_NAMES[main];
  if (named) return { modifiers, key: named };
  if (/^F([1-9]|1[0-9]|2[0-4])$/.test(main)) return { modifiers, key: main };
  const characters = [...main];
  if (characters.length === 1) {
    const character = characters[0]!;
    if (/^[A-Za-z0-9]$/.test(character)) return { modifiers, key: character.toLowerCase() };
    // XKB names any other character by its code point
    return { modifiers, key: `U${character.codePointAt(0)!.toString(16).toUpperCase().padStart(4, "0")}` };
  }
  return { modifiers, key: main };
}

/** One word for the shell (sh -c, which the desktops run their commands with). */
export function shellWord(text: string): string {
  if (/^[A-Za-z0-9_@%+=:,./-]+$/.test(text)) return text;
  return `'${text.replace(/'/g, `'\\''`)}'`;
}

export type BindingAction = "push-to-talk --press" | "push-to-talk --release" | "hands-free" | "paste-last";

/** One thing to bind: the slot whose keys it takes, what it runs, and whether it fires on the release. */
export interface KeyBinding {
  slot: ShortcutSlot;
  action: BindingAction;
  onRelease: boolean;
  command: string;
}

/** The bindings a desktop needs: push-to-talk's press and release where it binds releases (not GNOME). */
export function keyBindings(desktop: BindingDesktop, program: string): KeyBinding[] {
  const make = (slot: ShortcutSlot, action: BindingAction, onRelease = false): KeyBinding => ({
    slot,
    action,
    onRelease,
    command: `${shellWord(program)} --shortcut ${action}`,
  });
  const pushToTalk = desktop === "gnome" ? [] : [make("pushToTalk", "push-to-talk --press"), make("pushToTalk", "push-to-talk --release", true)];
  return [...pushToTalk, make("handsFree", "hands-free"), make("pasteLast", "paste-last")];
}

const SWAY_MODIFIERS: Readonly<Record<Modifier, string>> = { ctrl: "Ctrl", alt: "Mod1", shift: "Shift", super: "Mod4" };
const HYPRLAND_MODIFIERS: Readonly<Record<Modifier, string>> = { ctrl: "CTRL", alt: "ALT", shift: "SHIFT", super: "SUPER" };
const RIVER_MODIFIERS: Readonly<Record<Modifier, string>> = { ctrl: "Control", alt: "Alt", shift: "Shift", super: "Super" };

/**
 * The lines for the desktop's configuration (sway's config, hyprland.conf, river's init), one per
 * binding whose accelerator names a key; none for GNOME and other desktops, whose bindings are made
 * in their settings from the commands.
 */
export function configurationLines(desktop: BindingDesktop, program: string, accelerators: Readonly<Record<ShortcutSlot, string>>): string[] {
  const lines: string[] = [];
  for (const binding of keyBindings(desktop, program)) {
    const keys = acceleratorKeys(accelerators[binding.slot]);
    if (!keys) continue;
    if (desktop === "sway") {
      const combination = [...keys.modifiers.map((m) => SWAY_MODIFIERS[m]), keys.key].join("+");
      // a held key repeats a binding unless it is told not to
      lines.push(`bindsym ${binding.onRelease ? "--release" : "--no-repeat"} ${combination} exec ${binding.command}`);
    } else if (desktop === "hyprland") {
      const modifiers = keys.modifiers.map((m) => HYPRLAND_MODIFIERS[m]).join(" ");
      lines.push(`${binding.onRelease ? "bindr" : "bind"} = ${modifiers}, ${keys.key}, exec, ${binding.command}`);
    } else if (desktop === "river") {
      const modifiers = keys.modifiers.length ? keys.modifiers.map((m) => RIVER_MODIFIERS[m]).join("+") : "None";
      lines.push(`riverctl map ${binding.onRelease ? "-release " : ""}normal ${modifiers} ${keys.key} spawn ${shellWord(binding.command)}`);
    }
  }
  return lines;
}
