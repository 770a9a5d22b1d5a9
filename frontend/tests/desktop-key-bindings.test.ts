// The lines the page gives for a desktop's own key bindings: each desktop's syntax with the user's
// keys, in a form the desktop's shell runs as written.
import { describe, expect, it } from "vitest";
import { acceleratorKeys, bindingDesktop, configurationLines, keyBindings, shellWord } from "../src/shortcuts/desktopBindings";

const DEFAULTS = { pushToTalk: "CommandOrControl+Shift+Space", handsFree: "CommandOrControl+Shift+H", pasteLast: "CommandOrControl+Alt+V" };
const PROGRAM = "/usr/bin/parlune";

describe("desktop key binding lines", () => {
  it.each([
    [
      "sway",
      [
        "bindsym --no-repeat Ctrl+Shift+space exec /usr/bin/parlune --shortcut push-to-talk --press",
        "bindsym --release Ctrl+Shift+space exec /usr/bin/parlune --shortcut push-to-talk --release",
        "bindsym --no-repeat Ctrl+Shift+h exec /usr/bin/parlune --shortcut hands-free",
        "bindsym --no-repeat Ctrl+Mod1+v exec /usr/bin/parlune --shortcut paste-last",
      ],
    ],
    [
      "Hyprland",
      [
        "bind = CTRL SHIFT, space, exec, /usr/bin/parlune --shortcut push-to-talk --press",
        "bindr = CTRL SHIFT, space, exec, /usr/bin/parlune --shortcut push-to-talk --release",
        "bind = CTRL SHIFT, h, exec, /usr/bin/parlune --shortcut hands-free",
        "bind = CTRL ALT, v, exec, /usr/bin/parlune --shortcut paste-last",
      ],
    ],
    [
      "river",
      [
        "riverctl map normal Control+Shift space spawn '/usr/bin/parlune --shortcut push-to-talk --press'",
        "riverctl map -release normal Control+Shift space spawn '/usr/bin/parlune --shortcut push-to-talk --release'",
        "riverctl map normal Control+Shift h spawn '/usr/bin/parlune --shortcut hands-free'",
        "riverctl map normal Control+Alt v spawn '/usr/bin/parlune --shortcut paste-last'",
      ],
    ],
    ["ubuntu:GNOME", []],
    ["KDE", []],
  ])("%s with the default shortcuts", (desktop, lines) => {
    expect(configurationLines(bindingDesktop(desktop), PROGRAM, DEFAULTS)).toEqual(lines);
  });

  it("writes the user's own keys, and leaves out a binding whose keys it cannot name", () => {
    const chosen = { pushToTalk: "Super+F9", handsFree: "Ctrl+Shift++", pasteLast: "Shift+Meta+Ctrl" };
    expect(configurationLines("sway", PROGRAM, chosen)).toEqual([
      "bindsym --no-repeat Mod4+F9 exec /usr/bin/parlune --shortcut push-to-talk --press",
      "bindsym --release Mod4+F9 exec /usr/bin/parlune --shortcut push-to-talk --release",
      "bindsym --no-repeat Ctrl+Shift+plus exec /usr/bin/parlune --shortcut hands-free",
    ]);
    expect(configurationLines("river", PROGRAM, { ...chosen, pushToTalk: "F9" })[0]).toBe(
      "riverctl map normal None F9 spawn '/usr/bin/parlune --shortcut push-to-talk --press'",
    );
  });

  it.each([
    ["CommandOrControl+Shift+Space", { modifiers: ["ctrl", "shift"], key: "space" }],
    ["Alt+Meta+Enter", { modifiers: ["alt", "super"], key: "Return" }],
    ["Ctrl+PageDown", { modifiers: ["ctrl"], key: "Next" }],
    ["Ctrl+/", { modifiers: ["ctrl"], key: "slash" }],
    ["Shift+F24", { modifiers: ["shift"], key: "F24" }],
    ["Ctrl+ä", { modifiers: ["ctrl"], key: "U00E4" }],
    ["Hyper+X", null],
    ["Ctrl+", null],
  ])("the keys of %s", (accelerator, keys) => {
    expect(acceleratorKeys(accelerator)).toEqual(keys);
  });

  it("quotes a program path the shell would split, also inside river's quoted command", () => {
    const program = "/home/ana/My Apps/parlune's.AppImage";
    const [command] = keyBindings("sway", program).map((b) => b.command);
    expect(command).toBe(`'/home/ana/My Apps/parlune'\\''s.AppImage' --shortcut push-to-talk --press`);
    // river runs its argument with sh -c: the quoted command, unquoted once, is the command above
    const line = configurationLines("river", program, DEFAULTS)[0]!;
    const argument = line.slice(line.indexOf("spawn ") + 6);
    expect(argument).toBe(shellWord(command!));
    expect(shellWord("/usr/bin/parlune")).toBe("/usr/bin/parlune");
  });

  it("GNOME binds presses only: no push-to-talk, the other two as commands", () => {
    expect(keyBindings("gnome", PROGRAM).map((b) => [b.slot, b.command])).toEqual([
      ["handsFree", "/usr/bin/parlune --shortcut hands-free"],
      ["pasteLast", "/usr/bin/parlune --shortcut paste-last"],
    ]);
    expect(keyBindings("other", PROGRAM).map((b) => b.action)).toEqual(["push-to-talk --press", "push-to-talk --release", "hands-free", "paste-last"]);
  });

  it.each([
    ["sway", "sway"],
    ["ubuntu:GNOME", "gnome"],
    ["Hyprland", "hyprland"],
    ["river", "river"],
    ["", "other"],
    ["KDE", "other"],
  ])("XDG_CURRENT_DESKTOP %j is %s", (name, desktop) => {
    expect(bindingDesktop(name)).toBe(desktop);
  });
});
