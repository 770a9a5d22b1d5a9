// The command bridge between the page and the program: answers, errors, events, channels, and who
// may call at all.
import assert from "node:assert/strict";
import { execFileSync } from "node:child_process";
import { after, before, test } from "node:test";

import { sleep, startProgram, waitFor } from "./harness.mjs";
import { recordingServer } from "./servers.mjs";

const binary = process.env.PARLUNE_BIN;
const clipboard = () => {
  try {
    return execFileSync("xclip", ["-o", "-selection", "clipboard"], { encoding: "utf8", stdio: ["ignore", "pipe", "ignore"] });
  } catch {
    return "";  // nobody owns the clipboard
  }
};
const tricky = `quote " apostrophe ' backslash \\ </script><script>alert(1)</script> line\u2028sep\u2029 é 💬`;

let app;
before(async () => {
  app = await startProgram({ binary });
});
after(async () => {
  await app?.stop();
  app?.home.remove();
});

test("a round trip answers a JSON value or an error string", async () => {
  const caps = await app.call("get_runtime_capabilities");
  assert.equal(caps.ok, true);
  assert.equal(
    caps.raw,
    `{"type":"reply","id":${JSON.parse(caps.raw).id},"ok":true,"value":{"platform":"linux","globalShortcut":true,"textInjection":true,"microphone":true,"systemAudio":true}}`,
  );
  const err = await app.call("web_auth", { url: "https://example.com" });
  assert.deepEqual([err.ok, err.error], [false, "The in-app sign-in sheet is available on Mac only."]);
  const arg = await app.call("copy_text", {});
  assert.equal(arg.error, "invalid args `text` for command `copy_text`: command copy_text missing required key text");
  assert.equal((await app.call("Copy_text", { text: "x" })).error, "Command Copy_text not found");
});

test("strings with quotes, </script> and U+2028 arrive intact both ways", async () => {
  // Page to native: the clipboard gets exactly the text.
  assert.equal((await app.call("copy_text", { text: tricky })).ok, true);
  await waitFor("the clipboard", () => clipboard() === tricky);
  // Native to page, in a reply and in an event delivered over a channel.
  assert.equal((await app.call(`no_such_${tricky}`)).error, `Command no_such_${tricky} not found`);
  const events = await app.listen("test://echo");
  await app.call("plugin:event|emit", { event: "test://echo", payload: { text: tricky } });
  const got = await waitFor("the echo", async () => (await app.messages(events))[0]);
  assert.equal(got.payload.text, tricky);
  assert.equal(got.event, "test://echo");
});

test("plugin commands outside the permission table are refused", async () => {
  for (const key of ["plugin:window|close", "plugin:window|set_always_on_top", "plugin:process|exit", "plugin:shell|execute"]) {
    assert.equal((await app.call(key, { label: "main" })).error, `Command ${key} not allowed by ACL`);
  }
  assert.equal((await app.call("plugin:app|version")).value, "0.4.33");
  assert.equal((await app.call("plugin:image|new", {})).error, "plugin:image|new is not available in this build.");
  // The updater answers; a copy outside the per-user install cannot update itself.
  assert.equal((await app.call("plugin:updater|check", { timeout: 15000 })).error, "This copy of Parlune is not installed for this user, so it cannot update itself.");
});

test("events reach listeners by target, and stop after unlisten", async () => {
  const any = await app.listen("test://to");
  const own = await app.listen("test://to", { kind: "Window", label: "main" });
  const other = await app.listen("test://to", { kind: "Window", label: "overlay" });
  await app.call("plugin:event|emit_to", { target: { kind: "AnyLabel", label: "main" }, event: "test://to", payload: 1 });
  await app.call("plugin:event|emit_to", { target: { kind: "AnyLabel", label: "overlay" }, event: "test://to", payload: 2 });
  await app.call("plugin:event|emit", { event: "test://to", payload: 3 });
  await waitFor("the deliveries", async () => (await app.messages(any)).length === 2);
  await sleep(200);
  assert.deepEqual((await app.messages(any)).map((m) => m.payload), [1, 3]);
  assert.deepEqual((await app.messages(own)).map((m) => m.payload), [1, 3]);
  assert.deepEqual((await app.messages(other)).map((m) => m.payload), [2, 3]);
  const id = (await app.messages(any))[0].id;
  assert.equal((await app.call("plugin:event|unlisten", { event: "test://to", eventId: id })).ok, true);
  await app.call("plugin:event|emit", { event: "test://to", payload: 4 });
  await waitFor("the last delivery", async () => (await app.messages(own)).length === 3);
  assert.equal((await app.messages(any)).length, 2);
});

test("window events go to the window's own listeners", async () => {
  const moved = await app.listen("window://moved", { kind: "Window", label: "main" });
  await app.call("plugin:window|set_position", { label: "main", value: { type: "Physical", x: 33, y: 44 } });
  const m = await waitFor("a move event", async () => (await app.messages(moved)).at(-1));
  assert.equal(typeof m.payload.x, "number");
  assert.equal(typeof m.payload.y, "number");
});

test("the overlay's heartbeat commands answer", async () => {
  assert.deepEqual(await app.call("overlay_pong", { seq: 0 }).then((r) => [r.ok, r.value]), [true, null]);
  assert.equal((await app.call("overlay_pong", {})).error, "invalid args `seq` for command `overlay_pong`: command overlay_pong missing required key seq");
  const shown = await app.call("overlay_set_visible", { visible: true });
  assert.equal(shown.ok, true, shown.error);
  await waitFor("the overlay to show", async () => (await app.call("plugin:window|is_visible", { label: "overlay" })).value === true);
  const hidden = await app.call("overlay_set_visible", { visible: false });
  assert.equal(hidden.ok, true, hidden.error);
  await waitFor("the overlay to hide", async () => (await app.call("plugin:window|is_visible", { label: "overlay" })).value === false);
});

test("navigation away from our content and new windows are refused", async () => {
  const server = await recordingServer();
  try {
    await app.exec(`window.open(arguments[0] + "/popup"); location.href = arguments[0] + "/away";`, [server.url]);
    await sleep(800);
    assert.deepEqual(server.requests, []);
    assert.equal(await app.exec(`return location.href`), "app://localhost/index.html");
    assert.equal((await app.handles()).length, 2);
  } finally {
    await server.close();
  }
});

test("a page of another origin cannot call the program", async () => {
  // One instance at a time: this test starts its own, with navigation opened for the test.
  await app.stop();
  app.home.remove();
  app = null;
  const server = await recordingServer("127.0.0.1", "<!doctype html><title>foreign</title><p>foreign page</p>");
  const foreign = await startProgram({ binary, args: ["--test-allow-foreign-navigation"] });
  try {
    await foreign.wd("POST", "/url", { url: `${server.url}/foreign.html` });
    await waitFor("the foreign page", () => foreign.exec(`return document.title === "foreign"`));
    assert.equal(await foreign.exec(`return typeof window.__PARLUNE_BRIDGE__`), "undefined");
    const before = clipboard();
    await foreign.exec(`
      window.replies = [];
      window.__PARLUNE_RECEIVE__ = (t) => window.replies.push(t);
      for (const cmd of ["copy_text", "plugin:app|version"]) {
        window.webkit.messageHandlers.parlune.postMessage(JSON.stringify({ id: 1, cmd, args: { text: "LEAKED" } }));
      }`);
    await sleep(600);
    assert.deepEqual(await foreign.exec(`return window.replies`), []);
    assert.equal(clipboard(), before);
    assert.notEqual(clipboard(), "LEAKED");
  } finally {
    await foreign.stop();
    foreign.home.remove();
    await server.close();
  }
});
