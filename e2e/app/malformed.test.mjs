// Texts no well-behaved page sends, posted straight through the real bridge: every one that carries
// an id is answered with an error, and the program stays up.
import assert from "node:assert/strict";
import { after, before, test } from "node:test";

import { startProgram } from "./harness.mjs";

let app;
before(async () => {
  app = await startProgram({ binary: process.env.PARLUNE_BIN });
  await app.install();
});
after(async () => {
  await app?.stop();
  app?.home.remove();
});

// Builds the text in the page (the strings a page can make, lone surrogates included), posts it with
// a fresh harness id and answers the reply, or "no reply" when none came within the ceiling.
function post(build) {
  return app.execAsync(
    `const done = arguments[0];
     const id = ++window.__harness.next;
     const timer = setTimeout(() => { delete window.__harness.pending[id]; done({ r: "no reply" }); }, 110000);
     window.__harness.pending[id] = (m) => { clearTimeout(timer); done(m); };
     const text = ((id) => { ${build} })(id);
     window.__PARLUNE_BRIDGE__.post(text);`,
  );
}

const cases = [
  ["deep nesting in args", `return '{"id":' + id + ',"cmd":"copy_text","args":{"text":' + "[".repeat(100000) + "]".repeat(100000) + '}}';`, /nested deeper/],
  ["deep nesting before the id", `return '{"args":' + "{\\"a\\":".repeat(50000) + "1" + "}".repeat(50000) + ',"cmd":"copy_text","id":' + id + '}';`, /nested deeper/],
  ["lone high surrogate through JSON.stringify", `return JSON.stringify({ id, cmd: "copy_text", args: { text: "a\\ud800b" } });`, /surrogate/],
  ["lone low surrogate", `return JSON.stringify({ id, cmd: "inject_text", args: { text: "\\udc00" } });`, /surrogate/],
  ["raw lone surrogate in the text", `return '{"id":' + id + ',"cmd":"copy_text","args":{"text":"' + "\\ud800" + '"}}';`, /invalid message/],
  ["truncated JSON", `return '{"id":' + id + ',"cmd":"copy_text","args":{"text":"abc';`, /invalid message/],
  ["command not a string", `return JSON.stringify({ id, cmd: 42 });`, /command name/],
  ["args not an object", `return JSON.stringify({ id, cmd: "copy_text", args: "text" });`, /missing required key text/],
  ["text of the wrong type", `return JSON.stringify({ id, cmd: "copy_text", args: { text: 5 } });`, /invalid type: integer/],
  ["huge string of the wrong type", `return JSON.stringify({ id, cmd: "overlay_pong", args: { seq: "9".repeat(20000000) } });`, /invalid type: string .*\(20000000 bytes\)/],
  ["huge command name", `return JSON.stringify({ id, cmd: "x".repeat(5000000) });`, /^Command x{200}… not found$/],
  ["message over the size limit", `return '{"id":' + id + ',"cmd":"copy_text","args":{"text":"' + "a".repeat(70 * 1024 * 1024) + '"}}';`, /larger than/],
];

test("every malformed call settles with an error and the program stays up", async () => {
  for (const [name, build, error] of cases) {
    const { r } = await post(build);
    assert.notEqual(r, "no reply", `${name}: no reply`);
    assert.equal(r.ok, false, `${name}: ${JSON.stringify(r).slice(0, 200)}`);
    assert.match(r.error, error, name);
  }
  const caps = await app.call("get_runtime_capabilities");
  assert.equal(caps.ok, true);
});
