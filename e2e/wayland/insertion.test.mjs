// The program on a Wayland session (the headless compositor of tests/env): its windows run on
// XWayland, and dictated text lands exactly in the window that had the cursor, a native Wayland
// one through the compositor's virtual keyboard and data-control clipboard, an XWayland one by the
// X11 road, with the user's clipboard back afterwards; with no road to a native window the
// insertion fails with its sentence and nothing is typed.
import assert from "node:assert/strict";
import { execFileSync } from "node:child_process";
import { mkdtempSync, readFileSync, rmSync } from "node:fs";
import { tmpdir } from "node:os";
import { join } from "node:path";
import { after, before, describe, it } from "node:test";
import { startProgram } from "../app/harness.mjs";
import { INSERTION_TEXTS, dictate, focused, ownClipboard, startField, waitForClipboard, waitForText } from "./session.mjs";

const binary = process.env.PARLUNE_BIN;
const NO_ROAD = "This desktop lets no other program type into the app you dictated into. Your complete text is saved in Parlune.";

let app;
let dir;
let log;

async function start(env = {}) {
  log = join(dir, `program-${Date.now()}.log`);
  app = await startProgram({ binary, env, logFile: log });
}

before(async () => {
  dir = mkdtempSync(join(tmpdir(), "parlune-wayland-insertion-"));
  await start();
  // the program's virtual keyboard, the seat's only one here, is made with its first command
  assert.equal((await app.call("remember_insertion_target", {})).ok, true);
});

after(async () => {
  await app?.stop();
  app?.home.remove();
  if (dir) rmSync(dir, { recursive: true, force: true });
});

function ownWindows(pid) {
  const found = [];
  const walk = (node) => {
    if (node.pid === pid && node.type === "con") found.push(node.shell);
    for (const child of [...(node.nodes ?? []), ...(node.floating_nodes ?? [])]) walk(child);
  };
  walk(JSON.parse(execFileSync("swaymsg", ["-t", "get_tree"], { encoding: "utf8" })));
  return found;
}

describe("on a Wayland session", () => {
  it("the program's windows run on XWayland, and the session is logged once at start", () => {
    const shells = ownWindows(app.pid);
    assert.ok(shells.length >= 1, "the program's main window is not among the compositor's windows");
    assert.deepEqual([...new Set(shells)], ["xwayland"]);
    const lines = readFileSync(log, "utf8").split("\n").filter((l) => l.includes("Desktop session:"));
    assert.equal(lines.length, 1, lines.join("\n"));
    assert.match(lines[0], /Desktop session: Wayland .*XWayland/);
  });

  it("the program's capabilities say that its shortcuts fire only while an X11 window is in front", async () => {
    const answer = await app.call("get_runtime_capabilities", {});
    assert.equal(answer.ok, true, answer.error);
    assert.equal(answer.value.shortcutsOverX11Only, true);
    assert.equal(answer.value.platform, "linux");
  });

  // The same texts by both roads: a native Wayland field (virtual keyboard and data control) and an
  // XWayland one (the X11 road), side by side in one session.
  const roads = [
    { backend: "wayland", road: "through the virtual keyboard and the data-control clipboard" },
    { backend: "x11", road: "on XWayland by the X11 road" },
  ];
  for (const { backend, road } of roads) {
    for (const { name, text, fault } of INSERTION_TEXTS) {
      it(`a ${backend} field gets ${name} exactly ${road}, and the clipboard is the user's again (${fault})`, async () => {
        const before = `the user's own clipboard before ${name} into ${backend}`;
        const owner = await ownClipboard(before);
        const field = await startField(backend, `${backend} field ${name}`);
        try {
          assert.deepEqual(focused(), { title: field.title, xwayland: backend === "x11" });
          const answer = await dictate(app, text);
          assert.equal(answer.ok, true, answer.error);
          await waitForText(field, text);
          await waitForClipboard(before);
        } finally {
          await field.stop();
          await owner.stop();
        }
      });
    }
  }

  for (const { name, text } of INSERTION_TEXTS.filter((c) => c.text.length < 200)) {
    it(`where the clipboard holds what cannot be put back, ${name} is typed through the virtual keyboard, first character included`, async () => {
      const owner = await ownClipboard("opaque data", "application/x-parlune-opaque");
      const field = await startField("wayland", `Typed field ${name}`);
      try {
        const answer = await dictate(app, text);
        assert.equal(answer.ok, true, answer.error);
        await waitForText(field, text);
        const types = execFileSync("wl-paste", ["--list-types"], { encoding: "utf8" }).trim().split("\n");
        assert.deepEqual(types, ["application/x-parlune-opaque"], "the clipboard was touched");
      } finally {
        await field.stop();
        await owner.stop();
      }
    });
  }

  it("with no road to native Wayland windows, the insertion fails with its sentence and types nothing", async () => {
    await app.stop();
    app.home.remove();
    await start({ WAYLAND_DISPLAY: join(dir, "no-compositor-here") });
    const field = await startField("wayland", "Unreachable field");
    try {
      const answer = await dictate(app, "Grüße — nothing of this may arrive");
      assert.deepEqual([answer.ok, answer.error], [false, NO_ROAD]);
      assert.match(readFileSync(log, "utf8"), /Text cannot reach native Wayland windows: /);
      assert.equal(field.text(), "");
      // the X11 road is still there for XWayland windows
      const x11 = await startField("x11", "Reachable X11 field");
      try {
        const done = await dictate(app, "Grüße");
        assert.equal(done.ok, true, done.error);
        await waitForText(x11, "Grüße");
      } finally {
        await x11.stop();
      }
    } finally {
      await field.stop();
    }
  });
});
