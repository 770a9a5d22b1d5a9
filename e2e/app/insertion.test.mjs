// Text insertion through the program: the page remembers the window that had the cursor, waits for
// the shortcut to be released, and the dictated text lands in that other program.
import assert from "node:assert/strict";
import { spawn, execFileSync } from "node:child_process";
import { existsSync, mkdtempSync, readFileSync, rmSync } from "node:fs";
import { tmpdir } from "node:os";
import { join } from "node:path";
import { after, before, test } from "node:test";

import { startProgram, waitFor } from "./harness.mjs";

const binary = process.env.PARLUNE_BIN;
const pasteTarget = join(process.env.PARLUNE_BUILD_DIR, "tools/paste-target/paste-target");

let app;
let target;
let dir;
before(async () => {
  app = await startProgram({ binary });
  dir = mkdtempSync(join(tmpdir(), "parlune-insert-"));
  target = spawn(pasteTarget, ["--out", join(dir, "text"), "--title", "Paste target"], { stdio: "ignore" });
  await waitFor("the paste target's window", () => existsSync(join(dir, "text.window")));
});
after(async () => {
  target?.kill("SIGTERM");
  await app?.stop();
  app?.home.remove();
  if (dir) rmSync(dir, { recursive: true, force: true });
});

test("the remembered window receives the dictated text", async () => {
  const xid = readFileSync(join(dir, "text.window"), "utf8").trim();
  execFileSync("xdotool", ["windowactivate", "--sync", xid], { timeout: 60000 });
  const remembered = await app.call("remember_insertion_target", {});
  assert.equal(remembered.ok, true, remembered.error);
  assert.equal(remembered.value, true);
  const released = await app.call("wait_for_shortcut_release", { shortcut: "CommandOrControl+Shift+Space" });
  assert.deepEqual([released.ok, released.value], [true, true]);
  const text = "Grüße — line1\nline2";
  const injected = await app.call("inject_text", { text });
  assert.equal(injected.ok, true, injected.error);
  await waitFor("the text in the other program", () => existsSync(join(dir, "text")) && readFileSync(join(dir, "text"), "utf8") === text);
});
