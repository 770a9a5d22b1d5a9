// Text insertion into a native Wayland text field (tools/paste-target with GDK_BACKEND=wayland) on
// the headless compositor: the insertion routine (inject_text through the compositor's virtual
// keyboard and data-control clipboard, in insertion_bench --wayland) against wtype typing the same
// text into the same field, alternated. Each run lasts from the start of the insertion until the
// field holds the text.
import { execFileSync } from "node:child_process";
import { basename, dirname, join } from "node:path";
import { compare } from "../lib/bench.mjs";
import { buildDir, startTextField } from "../lib/desktop.mjs";
import { insertionRuns } from "../lib/insertion.mjs";
import { runTool, startDriver } from "../lib/process.mjs";

const UNICODE = "Grüße — 😀 line1";
const PLAIN = "Parlune puts these words into the other program.";
const title = "Bench Wayland field";

const field = await startTextField(title, {
  // GTK finds the compositor's socket by its name in the runtime folder
  env: {
    ...process.env,
    GDK_BACKEND: "wayland",
    XDG_RUNTIME_DIR: dirname(process.env.WAYLAND_DISPLAY),
    WAYLAND_DISPLAY: basename(process.env.WAYLAND_DISPLAY),
  },
  focus: () => execFileSync("swaymsg", [`[title="^${title}$"] focus`], { stdio: "ignore" }),
});
const driver = startDriver([join(buildDir(), "tests/insertion/insertion_bench"), "--wayland"]);
try {
  field.focus();
  await driver.ask("remember");
  const { arrival, ours } = insertionRuns(driver, field);
  const wtype = (text) => ({ label: "wtype", run: () => arrival(text, () => runTool(["wtype", text])) });

  await compare({ work: "insertion into a native Wayland field, paste road, against typing", parlune: ours("none", "inject_text (paste)", UNICODE), reference: wtype(UNICODE) });
  await compare({ work: "insertion into a native Wayland field, typing path (umlauts, dash, emoji)", parlune: ours("opaque", "inject_text (typing)", UNICODE), reference: wtype(UNICODE) });
  await compare({ work: "insertion into a native Wayland field, typing path (plain text)", parlune: ours("opaque", "inject_text (typing)", PLAIN), reference: wtype(PLAIN) });
} finally {
  await driver.ask("clipboard none").catch(() => {});
  await driver.stop();
  await field.stop();
}
