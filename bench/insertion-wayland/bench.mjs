// Text insertion into native Wayland windows on the headless compositor, a GTK text field
// (tools/paste-target with GDK_BACKEND=wayland) and foot: the insertion routine (inject_text through
// the compositor's virtual keyboard and data-control clipboard, in insertion_bench --wayland)
// against wtype typing the same text into the same window, alternated. Each run lasts from the start
// of the insertion until the window holds the text. The last rows take the road of a compositor
// that lists no windows (insertion_bench --wayland --unlisted): Shift+Insert with the text on both
// the clipboard and the primary selection.
import { execFileSync } from "node:child_process";
import { basename, dirname, join } from "node:path";
import { setTimeout as sleep } from "node:timers/promises";
import { compare } from "../lib/bench.mjs";
import { buildDir, startFoot, startTextField } from "../lib/desktop.mjs";
import { insertionRuns } from "../lib/insertion.mjs";
import { runTool, startDriver } from "../lib/process.mjs";

const UNICODE = "Grüße — 😀 line1";
const PLAIN = "Parlune puts these words into the other program.";

if (!process.env.WAYLAND_DISPLAY) throw new Error("no compositor: bench/insertion-wayland/run.sh starts one for this bench");
// GTK and foot find the compositor's socket by its name in the runtime folder
const env = {
  ...process.env,
  GDK_BACKEND: "wayland",
  XDG_RUNTIME_DIR: dirname(process.env.WAYLAND_DISPLAY),
  WAYLAND_DISPLAY: basename(process.env.WAYLAND_DISPLAY),
};
// a window that has just shown may not be in the compositor's tree yet
const focusing = (title) => async () => {
  for (let i = 0; ; i++) {
    try {
      return execFileSync("swaymsg", [`[title="^${title}$"] focus`], { stdio: "ignore" });
    } catch (error) {
      if (i > 200) throw error;
      await sleep(25);
    }
  }
};
const targets = [
  { where: "a native Wayland field", start: (title) => startTextField(title, { env, focus: focusing(title) }) },
  { where: "foot", start: (title) => startFoot(title, { env, focus: focusing(title) }) },
];
const wtype = (arrival, text) => ({ label: "wtype", run: () => arrival(text, () => runTool(["wtype", text])) });

for (const unlisted of [false, true]) {
  const driver = startDriver([join(buildDir(), "tests/insertion/insertion_bench"), "--wayland", ...(unlisted ? ["--unlisted"] : [])]);
  try {
    for (const { where, start } of targets) {
      const target = await start(`Bench ${where}${unlisted ? " unlisted" : ""}`);
      try {
        await target.focus();
        await driver.ask("remember");
        const { arrival, ours } = insertionRuns(driver, target);
        if (unlisted) {
          await compare({
            work: `insertion into ${where}, compositor without a list of windows (Shift+Insert), against typing`,
            parlune: ours("none", "inject_text (paste)", UNICODE),
            reference: wtype(arrival, UNICODE),
          });
          continue;
        }
        await compare({ work: `insertion into ${where}, paste road, against typing`, parlune: ours("none", "inject_text (paste)", UNICODE), reference: wtype(arrival, UNICODE) });
        await compare({ work: `insertion into ${where}, typing path (umlauts, dash, emoji)`, parlune: ours("opaque", "inject_text (typing)", UNICODE), reference: wtype(arrival, UNICODE) });
        await compare({ work: `insertion into ${where}, typing path (plain text)`, parlune: ours("opaque", "inject_text (typing)", PLAIN), reference: wtype(arrival, PLAIN) });
      } finally {
        await target.stop();
      }
    }
  } finally {
    await driver.ask("clipboard none").catch(() => {});
    await driver.stop();
  }
}
