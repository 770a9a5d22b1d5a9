// System-wide shortcuts registered by the page through the "global-shortcut" plugin, pressed on the
// suite's X server.
import assert from "node:assert/strict";
import { after, before, test } from "node:test";

import { sleep, startProgram, waitFor } from "./harness.mjs";
import { activeWindow, holdElsewhere, run, windowNamed } from "./x11.mjs";

const binary = process.env.PARLUNE_BIN;
let app;

before(async () => {
  app = await startProgram({ binary });
});

after(async () => {
  await app?.stop();
  app?.home.remove();
});

const shortcut = (cmd, args) => app.call(`plugin:global-shortcut|${cmd}`, args);

test("a registered shortcut sends one Pressed and one Released message on its channel", async () => {
  const handler = await app.channel();
  const accel = "CommandOrControl+Shift+F9";
  assert.deepEqual(await shortcut("register", { shortcuts: [accel], handler }).then((r) => [r.ok, r.value]), [true, null]);
  assert.equal((await shortcut("is_registered", { shortcut: accel })).value, true);
  assert.equal((await shortcut("is_registered", { shortcut: "Alt+F10" })).value, false);

  run("xdotool", ["keydown", "ctrl+shift+F9"]);
  await sleep(300);
  run("xdotool", ["keyup", "F9", "shift", "ctrl"]);
  const got = await waitFor("two messages", async () => {
    const m = await app.messages(handler);
    return m.length >= 2 && m;
  });
  await sleep(300);
  const all = await app.messages(handler);
  assert.deepEqual(all.map((m) => [m.shortcut, m.state]), [[accel, "Pressed"], [accel, "Released"]]);
  assert.equal(typeof got[0].id, "number");
  assert.equal(got[0].id, got[1].id);

  // Registered twice is refused; after unregister the key is free again.
  assert.equal((await shortcut("register", { shortcuts: [accel], handler })).ok, false);
  assert.equal((await shortcut("unregister", { shortcuts: [accel] })).ok, true);
  assert.equal((await shortcut("is_registered", { shortcut: accel })).value, false);
  run("xdotool", ["key", "ctrl+shift+F9"]);
  await sleep(300);
  assert.equal((await app.messages(handler)).length, 2);
});

test("unregister_all frees every shortcut; bad arguments get the bridge's errors", async () => {
  const handler = await app.channel();
  assert.equal((await shortcut("register", { shortcuts: ["Alt+F5", "Alt+F6"], handler })).ok, true);
  assert.equal((await shortcut("unregister_all", {})).ok, true);
  for (const accel of ["Alt+F5", "Alt+F6"]) assert.equal((await shortcut("is_registered", { shortcut: accel })).value, false);
  const unknown = await shortcut("register", { shortcuts: ["Alt+NoSuchKey"], handler });
  assert.equal(unknown.ok, false);
  assert.match(unknown.error, /Alt\+NoSuchKey/);
  assert.equal(
    (await shortcut("register", { shortcuts: ["Alt+F5"] })).error,
    "invalid args `handler` for command `register`: expected a channel",
  );
  assert.equal(
    (await shortcut("is_registered", {})).error,
    "invalid args `shortcut` for command `is_registered`: command is_registered missing required key shortcut",
  );
});

const XK_space = 0x20;
const CONTROL_SHIFT = 0x4 | 0x1;

test("a combination another X client holds is refused with the back end's text until it is free", async () => {
  const handler = await app.channel();
  const accel = "CommandOrControl+Shift+Space";
  const release = await holdElsewhere(XK_space, CONTROL_SHIFT);
  try {
    const refused = await shortcut("register", { shortcuts: [accel], handler });
    assert.deepEqual([refused.ok, refused.error], [false, `${accel} is already in use by another program.`]);
    assert.equal((await shortcut("is_registered", { shortcut: accel })).value, false);
    // All or nothing: a list with the held combination leaves none of its shortcuts registered.
    const list = await shortcut("register", { shortcuts: ["Alt+F7", accel], handler });
    assert.equal(list.error, `${accel} is already in use by another program.`);
    assert.equal((await shortcut("is_registered", { shortcut: "Alt+F7" })).value, false);
    run("xdotool", ["key", "ctrl+shift+space"]);
    await sleep(300);
    assert.deepEqual(await app.messages(handler), []);
  } finally {
    await release();
  }
  // Once the other client has let go, the same combination registers and reaches the page.
  assert.equal((await shortcut("register", { shortcuts: [accel], handler })).ok, true);
  run("xdotool", ["key", "ctrl+shift+space"]);
  const got = await waitFor("the press and release", async () => {
    const m = await app.messages(handler);
    return m.length >= 2 && m;
  });
  assert.deepEqual(got.map((m) => m.state), ["Pressed", "Released"]);
  assert.equal((await shortcut("unregister_all", {})).ok, true);
});

test("typing in a field of the program's own window keeps its keys; only the combination is taken", async () => {
  const handler = await app.channel();
  const accel = "CommandOrControl+Shift+Space";
  assert.equal((await shortcut("register", { shortcuts: [accel], handler })).ok, true);
  const main = await waitFor("the main window", () => windowNamed("Parlune"));
  run("xdotool", ["windowactivate", "--sync", main]);
  await waitFor("the main window to be active", () => activeWindow() === Number.parseInt(main, 16));
  await app.exec(
    `const field = document.createElement("input");
     field.id = "typing-field";
     document.body.appendChild(field);
     field.focus();`,
  );
  const value = () => app.exec(`return document.getElementById("typing-field").value;`);
  // Space alone and with Shift are the combination's main key without its modifiers.
  run("xdotool", ["type", "--delay", "20", "a b"]);
  run("xdotool", ["key", "shift+space", "shift+a", "ctrl+shift+space", "c"]);
  await waitFor("the typed text", async () => (await value()) === "a b Ac");
  await sleep(200);
  const messages = await app.messages(handler);
  assert.deepEqual(messages.map((m) => [m.shortcut, m.state]), [[accel, "Pressed"], [accel, "Released"]]);
  await app.exec(`document.getElementById("typing-field").remove();`);
  assert.equal((await shortcut("unregister_all", {})).ok, true);
});
