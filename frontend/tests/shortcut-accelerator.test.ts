import { beforeEach, describe, expect, it } from "vitest";
import { resolveUiMessage } from "../src/errors/translate";
import { en } from "../src/i18n/tables/en";
import { SUPPORTED_LANGUAGES, loadAllTextTables } from "../src/i18n/tables";
import {
  DEFAULT_SHORTCUTS,
  SHORTCUT_STORAGE_KEYS,
  acceleratorFromKeyEvent,
  localKeyLabels,
  readShortcut,
  shortcutKeyLabels,
  writeShortcut,
  type KeyCapture,
  type KeyPress,
} from "../src/shortcuts/accelerator";

const t = en;

function press(key: string, held: string = ""): KeyPress {
  return {
    key,
    ctrlKey: held.includes("c"),
    altKey: held.includes("a"),
    shiftKey: held.includes("s"),
    metaKey: held.includes("m"),
  };
}

function describeCapture(capture: KeyCapture): string {
  if (capture.kind === "waiting") return "waiting";
  if (capture.kind === "refused") return `refused: ${resolveUiMessage(capture.message, t)}`;
  return `${capture.accelerator} [${capture.labels.join(" ")}]`;
}

describe("acceleratorFromKeyEvent", () => {
  // key, held modifiers (c=Ctrl a=Alt s=Shift m=Win), result
  it.each([
    [" ", "cs", "CommandOrControl+Shift+Space [Ctrl Shift Space]"],
    ["ArrowLeft", "ca", "CommandOrControl+Alt+Left [Ctrl Alt Left]"],
    ["ArrowUp", "c", "CommandOrControl+Up [Ctrl Up]"],
    ["ArrowDown", "a", "Alt+Down [Alt Down]"],
    ["ArrowRight", "s", "Shift+Right [Shift Right]"],
    ["v", "ca", "CommandOrControl+Alt+V [Ctrl Alt V]"],
    ["!", "cs", "CommandOrControl+Shift+! [Ctrl Shift !]"],
    ["ä", "a", "Alt+Ä [Alt Ä]"],
    ["7", "sa", "Alt+Shift+7 [Alt Shift 7]"],
    ["F5", "a", "Alt+F5 [Alt F5]"],
    ["PageDown", "c", "CommandOrControl+PageDown [Ctrl PageDown]"],
    ["Enter", "cas", "CommandOrControl+Alt+Shift+Enter [Ctrl Alt Shift Enter]"],
    ["Control", "c", "waiting"],
    ["Shift", "cs", "waiting"],
    ["Alt", "a", "waiting"],
    ["Meta", "m", "waiting"],
    ["Fn", "c", "refused: The Fn shortcut is available on Mac only."],
    ["Globe", "", "refused: The Fn shortcut is available on Mac only."],
    ["F12", "c", "refused: F12 can’t be used in a shortcut. Choose another key."],
    ["Tab", "c", "refused: Tab can’t be used in a shortcut. Choose another key."],
    ["Escape", "s", "refused: Escape can’t be used in a shortcut. Choose another key."],
    ["CapsLock", "c", "refused: CapsLock can’t be used in a shortcut. Choose another key."],
    ["PrintScreen", "a", "refused: PrintScreen can’t be used in a shortcut. Choose another key."],
    ["d", "ma", "refused: Super-key shortcuts are reserved for the desktop. Use Ctrl, Alt or Shift."],
    [" ", "", "refused: Add Ctrl, Alt or Shift so normal typing is never intercepted."],
    ["a", "", "refused: Add Ctrl, Alt or Shift so normal typing is never intercepted."],
  ])("%j with %j -> %s", (key, held, expected) => {
    expect(describeCapture(acceleratorFromKeyEvent(press(key, held)))).toBe(expected);
  });

  it("refuses the Fn key before anything else and a reserved key before the Super key", () => {
    expect(describeCapture(acceleratorFromKeyEvent(press("Fn", "m")))).toBe("refused: The Fn shortcut is available on Mac only.");
    expect(describeCapture(acceleratorFromKeyEvent(press("F12", "m")))).toBe("refused: F12 can’t be used in a shortcut. Choose another key.");
  });

  it("takes the modifier texts from the current table", () => {
    const capture = acceleratorFromKeyEvent(press("a"));
    const table = { ...t, errors: { ...t.errors, addModifier: "Nimm {modifiers} dazu.", modifiers: "Strg, Alt oder Umschalt" } };
    expect(capture.kind === "refused" && resolveUiMessage(capture.message, table)).toBe("Nimm Strg, Alt oder Umschalt dazu.");
  });
});

describe("shortcutKeyLabels", () => {
  it.each([
    ["CommandOrControl+Shift+Space", ["Ctrl", "Shift", "Space"]],
    ["CommandOrControl+Alt+V", ["Ctrl", "Alt", "V"]],
    ["Control+Alt+Delete", ["Ctrl", "Alt", "Delete"]],
    ["Super+Shift+D", ["Super", "Shift", "D"]],
    ["Meta+K", ["Super", "K"]],
    ["Alt+F5", ["Alt", "F5"]],
    ["CommandOrControl+Shift++", ["Ctrl", "Shift", "+"]],
  ])("%s", (accelerator, labels) => {
    expect(shortcutKeyLabels(accelerator)).toEqual(labels);
  });
});

describe("key caps in the UI language", () => {
  it.each([
    ["en", "CommandOrControl+Shift+Space", ["Ctrl", "Shift", "Space"]],
    ["de", "CommandOrControl+Shift+Space", ["Strg", "Shift", "Leertaste"]],
    ["de", "Control+Alt+Delete", ["Strg", "Alt", "Delete"]],
    ["fr", "CommandOrControl+Shift+H", ["Ctrl", "Maj", "H"]],
    ["fi", "Super+Shift+Space", ["Super", "Vaihto", "Välilyönti"]],
    ["es", "CommandOrControl+Shift++", ["Ctrl", "Mayús", "+"]],
  ] as const)("%s: %s", async (code, accelerator, labels) => {
    const tables = await loadAllTextTables();
    expect(localKeyLabels(accelerator, tables[code])).toEqual(labels);
  });

  it("names Ctrl and Shift as the language's own texts do, and Space as its player does", async () => {
    const tables = await loadAllTextTables();
    for (const code of SUPPORTED_LANGUAGES) {
      const table = tables[code];
      const [ctrl, , shift, space] = localKeyLabels("CommandOrControl+Alt+Shift+Space", table);
      expect(table.errors.modifiers, code).toContain(ctrl);
      expect(table.errors.modifiers, code).toContain(shift);
      expect(space, code).toBe(table.player.spaceKey);
    }
  });
});

describe("stored shortcuts", () => {
  beforeEach(() => localStorage.clear());

  it.each([
    ["pushToTalk", "parlune.desktop.shortcut.v1", "CommandOrControl+Shift+Space"],
    ["pasteLast", "parlune.desktop.reinsertShortcut.v1", "CommandOrControl+Alt+V"],
    ["handsFree", "parlune.desktop.handsFreeShortcut.v1", "CommandOrControl+Shift+H"],
  ] as const)("%s lives under %s with the default %s", (slot, key, fallback) => {
    expect(SHORTCUT_STORAGE_KEYS[slot]).toBe(key);
    expect(DEFAULT_SHORTCUTS[slot]).toBe(fallback);
    expect(readShortcut(slot)).toBe(fallback);
    localStorage.setItem(key, "");
    expect(readShortcut(slot)).toBe(fallback);
    writeShortcut(slot, "Alt+Nonsense");
    expect(localStorage.getItem(key)).toBe("Alt+Nonsense");
    expect(readShortcut(slot)).toBe("Alt+Nonsense");
  });
});
