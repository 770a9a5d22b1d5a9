// Text insertion into another program's GTK text field: the insertion routine (inject_text in a
// long-lived process, see insertion_bench.cpp) against the reference tools doing the same work into
// the same field. Each run lasts from the start of the insertion until the field holds the text.
import { join } from "node:path";
import { compare, msBetween, nowNs } from "../lib/bench.mjs";
import { buildDir, startKeySender, startTextField } from "../lib/desktop.mjs";
import { runTool, startDriver } from "../lib/process.mjs";

// xdotool type --delay 0 loses the characters outside the keymap (it remaps a key for each and
// types before the remap has come through), so the typing rows against it use a sentence of the
// keymap's own characters as well
const UNICODE = "Grüße — 😀 line1";
const PLAIN = "Parlune puts these words into the other program.";

const field = await startTextField("Bench insertion field");
const keys = await startKeySender();
const driver = startDriver([join(buildDir(), "tests/insertion/insertion_bench")]);
try {
  field.focus();
  await driver.ask("remember");
  const peakRssKiB = async () => Number(await driver.ask("peak"));

  /** Runs `insert` and answers the milliseconds from `start()` (its own stamp) to the text in the field. */
  const arrival = async (text, insert) => {
    const expected = field.text() + text;
    const { startNs, rssKiB } = await insert();
    return { value: msBetween(startNs, await field.waitFor(expected)), rssKiB };
  };
  const ours = (clipboard, label, text) => ({
    label,
    before: () => driver.ask(`clipboard ${clipboard}`),
    run: () =>
      arrival(text, async () => {
        const startNs = nowNs();
        await driver.ask(`insert ${JSON.stringify(text)}`);
        return { startNs };
      }),
    peakRssKiB,
  });
  const xclipPaste = {
    label: "xclip + Ctrl+V",
    run: () =>
      arrival(UNICODE, async () => {
        // xclip takes the clipboard and leaves a process serving it until another owner comes
        const tool = await runTool(["xclip", "-selection", "clipboard", "-i"], { input: UNICODE });
        await keys.tap("Control_L", "v");
        return tool;
      }),
  };
  const xdotoolType = (text) => ({
    label: "xdotool type --delay 0",
    run: () => arrival(text, () => runTool(["xdotool", "type", "--delay", "0", text])),
  });

  await compare({ work: "insertion, paste road, against a paste", parlune: ours("none", "inject_text (paste)", UNICODE), reference: xclipPaste });
  await compare({ work: "insertion, paste road, against typing (plain text)", parlune: ours("none", "inject_text (paste)", PLAIN), reference: xdotoolType(PLAIN) });
  await compare({ work: "insertion, typing path (plain text)", parlune: ours("opaque", "inject_text (typing)", PLAIN), reference: xdotoolType(PLAIN) });
  await compare({ work: "insertion, typing path (umlauts, dash, emoji)", parlune: ours("opaque", "inject_text (typing)", UNICODE), reference: xdotoolType(UNICODE) });
} finally {
  // the last xclip leaves when another owner takes the clipboard
  await driver.ask("clipboard none").catch(() => {});
  await driver.stop();
  await keys.stop();
  await field.stop();
}
