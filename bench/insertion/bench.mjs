// Text insertion into another program's GTK text field, into xterm and into a VTE terminal
// (xfce4-terminal): the insertion routine (inject_text in a long-lived process, see
// insertion_bench.cpp) against the reference tools doing the same work into the same target. Each
// run lasts from the start of the insertion until the target holds the text.
import { join } from "node:path";
import { compare } from "../lib/bench.mjs";
import { buildDir, startKeySender, startTerminal, startTextField } from "../lib/desktop.mjs";
import { insertionRuns } from "../lib/insertion.mjs";
import { runTool, startDriver } from "../lib/process.mjs";

// xdotool type --delay 0 loses the characters outside the keymap (it remaps a key for each and
// types before the remap has come through), so the typing rows against it use a sentence of the
// keymap's own characters as well
const UNICODE = "Grüße — 😀 line1";
const PLAIN = "Parlune puts these words into the other program.";

// the chord each target pastes on, and the selection it pastes from
const PASTE = {
  gtk: { keys: ["Control_L", "v"], selection: "clipboard", name: "xclip + Ctrl+V" },
  xterm: { keys: ["Shift_L", "Insert"], selection: "primary", name: "xclip -selection primary + Shift+Insert" },
  "xfce4-terminal": { keys: ["Control_L", "Shift_L", "v"], selection: "clipboard", name: "xclip + Ctrl+Shift+V" },
};

const keys = await startKeySender();
const driver = startDriver([join(buildDir(), "tests/insertion/insertion_bench")]);
try {
  for (const start of [() => startTextField("Bench insertion field"), () => startTerminal("xterm"), () => startTerminal("xfce4-terminal")]) {
    const target = await start();
    try {
      target.focus();
      await driver.ask("remember");
      const where = target.kind === "gtk" ? "a GTK field" : target.kind;

      const { arrival, ours } = insertionRuns(driver, target);
      const paste = PASTE[target.kind];
      const xclipPaste = {
        label: paste.name,
        run: () =>
          arrival(UNICODE, async () => {
            // xclip takes the selection and leaves a process serving it until another owner comes
            const tool = await runTool(["xclip", "-selection", paste.selection, "-i"], { input: UNICODE });
            await keys.tap(...paste.keys);
            return tool;
          }),
      };
      const xdotoolType = (text) => ({
        label: "xdotool type --delay 0",
        run: () => arrival(text, () => runTool(["xdotool", "type", "--delay", "0", text])),
      });

      await compare({ work: `insertion into ${where}, paste road, against a paste`, parlune: ours("none", "inject_text (paste)", UNICODE), reference: xclipPaste });
      await compare({ work: `insertion into ${where}, paste road, against typing (plain text)`, parlune: ours("none", "inject_text (paste)", PLAIN), reference: xdotoolType(PLAIN) });
      await compare({ work: `insertion into ${where}, typing path (plain text)`, parlune: ours("opaque", "inject_text (typing)", PLAIN), reference: xdotoolType(PLAIN) });
      if (target.kind === "gtk") {
        await compare({ work: `insertion into ${where}, typing path (umlauts, dash, emoji)`, parlune: ours("opaque", "inject_text (typing)", UNICODE), reference: xdotoolType(UNICODE) });
      }
    } finally {
      await target.stop();
    }
  }
} finally {
  // the last xclip leaves when another owner takes the clipboard
  await driver.ask("clipboard none").catch(() => {});
  await driver.stop();
  await keys.stop();
}
