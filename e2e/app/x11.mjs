// Reading the X server the program runs on: client windows, the active window, geometry, properties.
import assert from "node:assert/strict";
import { execFileSync, spawn } from "node:child_process";
import { join } from "node:path";

import { waitFor } from "./harness.mjs";

// An X tool that waits for ever (a grab, a window that never comes) is ended after a minute, with
// an error, rather than stalling the test.
export const run = (cmd, args) => execFileSync(cmd, args, { encoding: "utf8", stdio: ["ignore", "pipe", "pipe"], timeout: 60000 });

export function clientWindows() {
  const list = run("xprop", ["-root", "_NET_CLIENT_LIST"]);
  const ids = list.match(/0x[0-9a-f]+/g) || [];
  return ids.map((id) => ({ id, name: (run("xprop", ["-id", id, "WM_NAME"]).match(/= "(.*)"/) || [])[1] }));
}

export function windowNamed(name) {
  const w = clientWindows().find((c) => c.name === name);
  return w ? w.id : null;
}

export function activeWindow() {
  const m = run("xprop", ["-root", "_NET_ACTIVE_WINDOW"]).match(/0x[0-9a-f]+/);
  return m ? Number.parseInt(m[0], 16) : 0;
}

export function geometry(id) {
  // without a window xwininfo would wait for one to be picked with the pointer (and grab it)
  if (!id) throw new Error("no window to measure");
  const out = run("xwininfo", ["-id", id]);
  const n = (label) => Number(out.match(new RegExp(`${label}:\\s+(-?\\d+)`))[1]);
  return { x: n("Absolute upper-left X"), y: n("Absolute upper-left Y"), width: n("Width"), height: n("Height") };
}

export const props = (id, ...names) => run("xprop", ["-id", id, ...names]);

/** A second X client that grabs one key combination on the root window until it is told to let
 *  go (the answer releases it). */
export async function holdElsewhere(keysym, modifiers) {
  const holder = spawn(join(process.env.PARLUNE_BUILD_DIR, "tests/key_grab/grab_holder"), [String(keysym), String(modifiers)], {
    stdio: ["pipe", "pipe", "ignore"],
  });
  let said = "";
  holder.stdout.on("data", (d) => (said += d));
  await waitFor("the other client's grab", () => said.includes("grabbed") || holder.exitCode !== null);
  assert.equal(said.trim(), "grabbed");
  const gone = new Promise((resolve) => holder.once("exit", resolve));
  return async () => {
    holder.stdin.end();
    await gone;
  };
}
