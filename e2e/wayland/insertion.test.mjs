// The program on a Wayland session (the headless compositor of tests/env): its windows run on
// XWayland, and dictated text lands exactly in the window that had the cursor, a native Wayland
// one through the compositor's virtual keyboard and data-control clipboard (a terminal with its own
// paste chord, told by its app id), an XWayland one by the X11 road, with the user's clipboard back
// afterwards; a remembered window is brought back from behind another, and a closed one or one the
// compositor keeps behind is the insertion's failure with nothing typed anywhere; where the
// compositor lists no windows the text is pasted by the chord that text fields and terminals both
// take; with no road to a native window the insertion fails with its sentence and nothing is typed.
import assert from "node:assert/strict";
import { execFileSync } from "node:child_process";
import { mkdtempSync, readFileSync, rmSync } from "node:fs";
import { tmpdir } from "node:os";
import { join } from "node:path";
import { after, before, describe, it } from "node:test";
import { startProgram, waitFor } from "../app/harness.mjs";
import {
  INSERTION_TEXTS,
  dictate,
  focused,
  ownClipboard,
  startField,
  startTerminal,
  sway,
  waitForClipboard,
  waitForText,
} from "./session.mjs";

const binary = process.env.PARLUNE_BIN;
const NO_ROAD = "This desktop lets no other program type into the app you dictated into. Your complete text is saved in Parlune.";
const NOT_RESTORED = "The desktop could not restore the field where dictation started. Your complete text is saved in Parlune.";
const CLOSED = "The app you dictated into closed before Parlune could insert the text.";
const PRIVATE = "Private words meant for window A — Grüße 😀";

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

  // The same texts by every road: a native Wayland field (virtual keyboard and data control), foot
  // (the same, with the terminal's chord: Ctrl+V types a control character there) and an XWayland
  // field (the X11 road), side by side in one session.
  const roads = [
    { target: "wayland field", start: (title) => startField("wayland", title), road: "through the virtual keyboard and the data-control clipboard" },
    { target: "foot terminal", start: startTerminal, road: "with the terminal's paste chord, told by its app id" },
    { target: "x11 field", start: (title) => startField("x11", title), road: "on XWayland by the X11 road" },
  ];
  for (const { target, start: startTarget, road } of roads) {
    for (const { name, text, fault } of INSERTION_TEXTS) {
      it(`a ${target} gets ${name} exactly ${road}, and the clipboard is the user's again (${fault})`, async () => {
        const before = `the user's own clipboard before ${name} into the ${target}`;
        const owner = await ownClipboard(before);
        const field = await startTarget(`${target} ${name}`);
        try {
          assert.deepEqual(focused(), { title: field.title, xwayland: target === "x11 field" });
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

  // Two fields of another program for the length of `body`.
  async function withTwoFields(backend, [titleA, titleB], body) {
    const a = await startField(backend, titleA);
    let b;
    try {
      b = await startField(backend, titleB);
      await body(a, b);
    } finally {
      await b?.stop();
      await a.stop();
    }
  }

  async function rememberInFront(window) {
    await window.focus();
    const remembered = await app.call("remember_insertion_target", {});
    assert.deepEqual([remembered.ok, remembered.value], [true, true], remembered.error);
  }

  // The text goes into the window that had the cursor when dictation began, not into the one in
  // front when it is ready: the compositor is asked to bring the remembered one back (a native
  // window through its list of windows, an XWayland one by the X11 road).
  for (const backend of ["wayland", "x11"]) {
    it(`a ${backend} window remembered and then another in front: the remembered one is brought back and gets the text, the other nothing`, async () => {
      await withTwoFields(backend, [`${backend} window A`, `${backend} window B`], async (a, b) => {
        await rememberInFront(a);
        await b.focus();
        const answer = await app.call("inject_text", { text: PRIVATE });
        assert.equal(answer.ok, true, answer.error);
        await waitForText(a, PRIVATE);
        assert.equal(b.text(), "");
        assert.deepEqual(focused(), { title: a.title, xwayland: backend === "x11" });

        // a window in front that the compositor will not put behind (fullscreen) keeps the text
        // from every window: the insertion fails with its sentence
        await b.focus();
        sway(`[title="^${b.title}$"] fullscreen enable`);
        const kept = await app.call("inject_text", { text: "nothing of this may arrive" });
        assert.deepEqual([kept.ok, kept.error], [false, NOT_RESTORED]);
        assert.equal(a.text(), PRIVATE);
        assert.equal(b.text(), "");
      });
    });
  }

  it("a remembered native window closed before the text is ready: the insertion fails with its sentence and the window in front gets nothing", async () => {
    await withTwoFields("wayland", ["Closing window A", "Window B after A closed"], async (a, b) => {
      await rememberInFront(a);
      await a.stop();
      await b.focus();
      const answer = await app.call("inject_text", { text: "nothing of this may arrive" });
      assert.deepEqual([answer.ok, answer.error], [false, CLOSED]);
      assert.equal(b.text(), "");
    });
  });

  it("hands-free follows the native window in front, never the program's own, and the text goes to the one followed", async () => {
    await withTwoFields("wayland", ["Followed window A", "Followed window B"], async (a, b) => {
      const follow = async () => {
        const answer = await app.call("follow_insertion_target", { reset: false });
        assert.deepEqual([answer.ok, answer.value], [true, true], answer.error);
      };
      await a.focus();
      await follow();
      // the program's own window in front leaves the target where it was
      sway(`[pid=${app.pid}] focus`);
      await waitFor("the program's window in front", () => focused()?.xwayland);
      await follow();
      const first = await app.call("inject_text", { text: "first for A" });
      assert.equal(first.ok, true, first.error);
      await waitForText(a, "first for A");
      await b.focus();
      await follow();
      const second = await app.call("inject_text", { text: "then for B" });
      assert.equal(second.ok, true, second.error);
      await waitForText(b, "then for B");
      assert.equal(a.text(), "first for A");
    });
  });

  // KDE's and GNOME's compositors list no windows to other programs: the window in front may be a
  // terminal, so the text goes on both the clipboard and the primary selection and is pasted with
  // Shift+Insert, which text fields and terminals both take.
  it("where the compositor lists no windows, a native field and foot both get the text by Shift+Insert, and the clipboard is the user's again", async () => {
    await app.stop();
    app.home.remove();
    await start({ PARLUNE_TEST_WAYLAND_UNBOUND: "zwlr_foreign_toplevel_manager_v1" });
    const texts = INSERTION_TEXTS.filter((c) => ["mixed text", "tab"].includes(c.name));
    for (const [target, startTarget] of [["field", (title) => startField("wayland", title)], ["foot", startTerminal]]) {
      for (const { name, text } of texts) {
        const before = `the user's own clipboard before ${name} into ${target}`;
        const owner = await ownClipboard(before);
        const window = await startTarget(`Unlisted ${target} ${name}`);
        try {
          const answer = await dictate(app, text);
          assert.equal(answer.ok, true, `${target}, ${name}: ${answer.error}`);
          await waitForText(window, text);
          await waitForClipboard(before);
        } finally {
          await window.stop();
          await owner.stop();
        }
      }
    }
    assert.match(readFileSync(log, "utf8"), /Wayland compositor: virtual keyboard yes, data-control clipboard yes, list of windows no/);
  });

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
