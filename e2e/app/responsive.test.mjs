// The main loop never waits on an outside service: with a sound server that accepts connections and
// never answers, a device list is pending while the main thread's commands are answered at once.
import assert from "node:assert/strict";
import { createServer } from "node:net";
import { mkdtempSync, rmSync } from "node:fs";
import { tmpdir } from "node:os";
import { join } from "node:path";
import { test } from "node:test";

import { startProgram } from "./harness.mjs";

test("a hung sound server holds only the device list, not the main loop", async () => {
  const dir = mkdtempSync(join(tmpdir(), "parlune-hung-pulse-"));
  const socket = join(dir, "native");
  const held = [];
  const hung = createServer((connection) => held.push(connection));  // accepts, never answers
  await new Promise((resolve) => hung.listen(socket, resolve));
  const app = await startProgram({ binary: process.env.PARLUNE_BIN, env: { PULSE_SERVER: `unix:${socket}` } });
  try {
    await app.install();
    const order = await app.execAsync(
      `const done = arguments[0];
       const order = [];
       const call = (cmd) => new Promise((resolve) => {
         const id = ++window.__harness.next;
         window.__harness.pending[id] = (m) => { order.push(cmd + (m.r.ok ? "" : ": " + m.r.error)); resolve(); };
         window.__PARLUNE_BRIDGE__.post(JSON.stringify({ id, cmd, args: {} }));
       });
       const devices = call("list_audio_devices");
       const caps = call("get_runtime_capabilities");
       Promise.all([devices, caps]).then(() => done(order));`,
    );
    assert.equal(order[0], "get_runtime_capabilities", order.join(" | "));
    assert.match(order[1], /^list_audio_devices: /, "the device list fails with the sound server's text");
  } finally {
    await app.stop();
    app.home.remove();
    for (const c of held) c.destroy();
    hung.close();
    rmSync(dir, { recursive: true, force: true });
  }
});
