// The stored global shortcuts (accelerator texts) and how an accelerator is shown as key caps.

export const SHORTCUT_KEYS = {
  pushToTalk: "parlune.desktop.shortcut.v1",
  reinsert: "parlune.desktop.reinsertShortcut.v1",
  handsFree: "parlune.desktop.handsFreeShortcut.v1",
} as const;

export const DEFAULT_SHORTCUTS = {
  pushToTalk: "CommandOrControl+Shift+Space",
  reinsert: "CommandOrControl+Alt+V",
  handsFree: "CommandOrControl+Shift+H",
} as const;

export type ShortcutName = keyof typeof SHORTCUT_KEYS;

/** The stored accelerator, or the default when absent or empty. */
export function readShortcut(name: ShortcutName, storage?: Storage): string {
  try {
    const store = storage ?? (typeof localStorage === "undefined" ? undefined : localStorage);
    const stored = store?.getItem(SHORTCUT_KEYS[name]);
    return stored ? stored : DEFAULT_SHORTCUTS[name];
  } catch {
    return DEFAULT_SHORTCUTS[name];
  }
}

/** "CommandOrControl+Shift+Space" -> ["Ctrl", "Shift", "Space"]. */
export function shortcutKeyLabels(accelerator: string): string[] {
  return accelerator
    .replace("CommandOrControl", "Ctrl")
    .replace("Super", "Win")
    .replace("Meta", "Win")
    .replace("Control", "Ctrl")
    .split("+");
}
