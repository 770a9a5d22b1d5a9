// The two windows on a real X server with openbox and xcompmgr.
import assert from "node:assert/strict";
import { after, before, test } from "node:test";

import { launch, sleep, startProgram, waitFor } from "./harness.mjs";
import { activeWindow, geometry, props, run, windowNamed } from "./x11.mjs";

const binary = process.env.PARLUNE_BIN;
let app;
let main;
let overlay;

before(async () => {
  app = await startProgram({ binary });
  main = await waitFor("the main window", () => windowNamed("Parlune"));
  overlay = await waitFor("the overlay window", () => windowNamed("Parlune Dictation"));
});
after(async () => {
  await app?.stop();
  app?.home.remove();
});

test("both windows open with their sizes", async () => {
  assert.deepEqual([geometry(main).width, geometry(main).height], [1180, 780]);
  assert.deepEqual([geometry(overlay).width, geometry(overlay).height], [188, 46]);
  assert.deepEqual((await app.call("plugin:window|inner_size", { label: "overlay" })).value, { width: 188, height: 46 });
  assert.deepEqual((await app.call("plugin:window|get_all_windows")).value, ["main", "overlay"]);
});

test("the overlay is kept above, outside the taskbar, takes no input focus and has no decorations", () => {
  const p = props(overlay, "_NET_WM_STATE", "WM_HINTS", "_MOTIF_WM_HINTS");
  assert.match(p, /_NET_WM_STATE_ABOVE/);
  assert.match(p, /_NET_WM_STATE_SKIP_TASKBAR/);
  assert.match(p, /Client accepts input or input focus: False/);
  assert.match(p, /_MOTIF_WM_HINTS\(_MOTIF_WM_HINTS\) = 0x2, 0x0, 0x0/);
  const m = props(main, "_NET_WM_STATE", "WM_HINTS");
  assert.doesNotMatch(m, /_NET_WM_STATE_ABOVE|SKIP_TASKBAR/);
  assert.match(m, /Client accepts input or input focus: True/);
});

test("clicking the overlay leaves another application's window active", async () => {
  const other = launch("xmessage", ["-geometry", "300x120+700+400", "another application"]);
  try {
    const id = await waitFor("the other window", () => windowNamed("xmessage"));
    run("xdotool", ["windowactivate", "--sync", String(Number.parseInt(id, 16))]);
    await waitFor("the other window to be active", () => activeWindow() === Number.parseInt(id, 16));
    const g = geometry(overlay);
    run("xdotool", ["mousemove", String(g.x + 20), String(g.y + 20), "click", "1"]);
    await sleep(400);
    assert.equal(activeWindow(), Number.parseInt(id, 16));
  } finally {
    await other.stop();
  }
});

test("the main window refuses to shrink below 760 x 620", async () => {
  assert.match(props(main, "WM_NORMAL_HINTS"), /program specified minimum size: 760 by 620/);
  run("xdotool", ["windowsize", String(Number.parseInt(main, 16)), "300", "200"]);
  await sleep(400);
  const g = geometry(main);
  assert.ok(g.width >= 760 && g.height >= 620, `main is ${g.width} x ${g.height}`);
});

test("the page moves and sizes the overlay, and can let clicks pass through it", async () => {
  assert.equal((await app.call("plugin:window|set_position", { label: "overlay", value: { type: "Physical", x: 40, y: 50 } })).ok, true);
  assert.equal((await app.call("plugin:window|set_size", { label: "overlay", value: { type: "Logical", width: 240, height: 60 } })).ok, true);
  await waitFor("the overlay to move and grow", () => {
    const g = geometry(overlay);
    return g.x === 40 && g.y === 50 && g.width === 240 && g.height === 60;
  });
  assert.deepEqual((await app.call("plugin:window|outer_position", { label: "overlay" })).value, { x: 40, y: 50 });
  assert.equal((await app.call("plugin:window|set_ignore_cursor_events", { label: "overlay", value: true })).ok, true);
  assert.equal((await app.call("plugin:window|set_ignore_cursor_events", { label: "overlay", value: false })).ok, true);
  const monitor = (await app.call("plugin:window|monitor_from_point", { x: 45, y: 55 })).value;
  assert.equal(monitor.scaleFactor, 1);
  assert.deepEqual(monitor.position, { x: 0, y: 0 });
  assert.equal((await app.call("plugin:window|monitor_from_point", { x: -5000, y: -5000 })).value, null);
});
