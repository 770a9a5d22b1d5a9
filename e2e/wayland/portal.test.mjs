// The desktop's portals on a Wayland session, through the stand-in portal on the session bus: where
// the compositor lets no virtual keyboard in, dictated text reaches a native Wayland window through
// the remote-desktop portal's keyboard (one session, asked for once, its restore token kept) and the
// X11 clipboard the compositor shares; a declined consent is the insertion's failure with nothing
// typed; where the desktop offers the global-shortcuts portal the settings no longer say that the
// shortcuts fire only over X11 windows.
import assert from "node:assert/strict";
import { mkdtempSync, readdirSync, readFileSync, rmSync } from "node:fs";
import { tmpdir } from "node:os";
import { join } from "node:path";
import { after, before, describe, it } from "node:test";
import { startProgram, waitFor } from "../app/harness.mjs";
import { clipboardText as x11ClipboardText, ownClipboard as ownX11Clipboard } from "../dictation-road/road.mjs";
import { keysSent, startPortal } from "./portal.mjs";
import { INSERTION_TEXTS, clipboardText, dictate, ownClipboard, startField, waitForText } from "./session.mjs";

const binary = process.env.PARLUNE_BIN;
// These desktops name no window to other programs: the one in front may be a terminal, so the chord
// is the one that pastes in text fields and terminals alike.
const SHIFT_L = 0xffe1;
const INSERT = 0xff63;
const PASTE_CHORD = [[SHIFT_L, 1], [INSERT, 1], [INSERT, 0], [SHIFT_L, 0]];

let dir;

before(() => {
  dir = mkdtempSync(join(tmpdir(), "parlune-wayland-portal-"));
});

after(() => {
  if (dir) rmSync(dir, { recursive: true, force: true });
});

/**
 * The program with the compositor's own protocols out of its reach (its Wayland connection names
 * no compositor), so a native Wayland window can be reached only through the portal.
 */
async function startWithoutCompositorProtocols() {
  const log = join(dir, `program-${Date.now()}.log`);
  const app = await startProgram({ binary, env: { WAYLAND_DISPLAY: join(dir, "no-compositor-here") }, logFile: log });
  return { app, log };
}

function keptTokens(folder) {
  const found = [];
  const walk = (d) => {
    for (const entry of readdirSync(d, { withFileTypes: true })) {
      if (entry.isDirectory()) walk(join(d, entry.name));
      else if (entry.name === "remote-desktop-token") found.push(readFileSync(join(d, entry.name), "utf8").trim());
    }
  };
  walk(folder);
  return found;
}

describe("the desktop portals on a Wayland session", () => {
  it("without a virtual keyboard, Shift+Insert goes through the remote-desktop portal with the text on the X11 clipboard, and the user's clipboard comes back", async () => {
    // the stand-in fetches the X11 clipboard at the chord, as a desktop that shares it with its
    // Wayland windows hands it to the window in front
    const portal = await startPortal({ flags: ["--read-x11-clipboard-at-paste"] });
    const { app, log } = await startWithoutCompositorProtocols();
    try {
      // the shortcuts go through the portal here, so the settings do not say they fire over X11 windows only
      const capabilities = await app.call("get_runtime_capabilities", {});
      assert.equal(capabilities.ok, true, capabilities.error);
      assert.equal(capabilities.value.shortcutsOverX11Only, undefined);

      for (const { name, text, fault } of INSERTION_TEXTS) {
        const before = `the user's X11 clipboard before ${name}`;
        const owner = await ownX11Clipboard(before);
        const field = await startField("wayland", `Portal field ${name}`);
        const sentBefore = keysSent(portal).length;
        const pastesBefore = portal.callsOf("Paste").length;
        try {
          const answer = await dictate(app, text);
          assert.equal(answer.ok, true, `${name}: ${answer.error}`);
          // the paste chord went through the portal's keyboard, nothing else, while the X11
          // clipboard and primary selection held exactly the text (${fault})
          assert.deepEqual(keysSent(portal).slice(sentBefore), PASTE_CHORD, name);
          assert.deepEqual(portal.callsOf("Paste").slice(pastesBefore).map((c) => c.args), [[text, text]], name);
          await waitFor("the user's X11 clipboard back", () => x11ClipboardText() === before, { timeout: 20000 });
        } finally {
          await field.stop();
          await owner.stop();
        }
      }

      // one session for every insertion: the keyboard alone, to persist, started once
      const sessions = portal.callsOf("CreateSession", "org.freedesktop.portal.RemoteDesktop");
      assert.equal(sessions.length, 1, "a session asked for at each insertion");
      const [select] = portal.callsOf("SelectDevices");
      assert.equal(select.args[1].types, 1);
      assert.equal(select.args[1].persist_mode, 2);
      assert.equal(portal.callsOf("Start").length, 1);
      const tokens = keptTokens(app.home.dir);
      assert.equal(tokens.length, 1, "the restore token the desktop handed out is not kept");
      assert.match(tokens[0], /^stand-in-token-\d+$/);
      assert.match(readFileSync(log, "utf8"), /Desktop portal: remote-desktop keyboard offered/);
    } finally {
      await app.stop();
      app.home.remove();
      await portal.stop();
    }
  });

  // sway serves the clipboard to an X client only while it has the focus: with a native window in
  // front the user's clipboard cannot be read, so it cannot be put back, and the text is typed.
  it("where the user's clipboard cannot be read, the text is typed through the portal's keyboard, first character included, and the clipboard is left alone", async () => {
    const portal = await startPortal({ interfaces: "remote-desktop", flags: ["--forward-keys"] });
    const { app } = await startWithoutCompositorProtocols();
    try {
      for (const { name, text } of INSERTION_TEXTS.filter((c) => c.text.length < 200)) {
        const before = `the user's clipboard before ${name}`;
        const owner = await ownClipboard(before);
        const field = await startField("wayland", `Typed portal field ${name}`);
        try {
          const answer = await dictate(app, text);
          assert.equal(answer.ok, true, `${name}: ${answer.error}`);
          await waitForText(field, text);
          assert.equal(clipboardText(), before, "the clipboard was touched");
        } finally {
          await field.stop();
          await owner.stop();
        }
      }
      assert.equal(portal.callsOf("Start").length, 1);
    } finally {
      await app.stop();
      app.home.remove();
      await portal.stop();
    }
  });

  it("a declined remote-desktop consent is the insertion's failure, and nothing is typed", async () => {
    const portal = await startPortal({ interfaces: "remote-desktop", flags: ["--forward-keys", "--decline-remote-desktop"] });
    const { app } = await startWithoutCompositorProtocols();
    const field = await startField("wayland", "Declined field");
    try {
      for (let attempt = 0; attempt < 2; attempt++) {
        const answer = await dictate(app, "Grüße — nothing of this may arrive");
        assert.deepEqual(
          [answer.ok, answer.error],
          [false, "The desktop did not allow Parlune to type into the app you dictated into. Your complete text is saved in Parlune."],
        );
      }
      assert.equal(portal.callsOf("Start").length, 1, "the user asked again at the next dictation");
      assert.deepEqual(keysSent(portal), []);
      assert.equal(field.text(), "");
      // without the global-shortcuts portal the shortcuts stay X11 grabs, and the settings say so
      const capabilities = await app.call("get_runtime_capabilities", {});
      assert.equal(capabilities.value.shortcutsOverX11Only, true);
    } finally {
      await field.stop();
      await app.stop();
      app.home.remove();
      await portal.stop();
    }
  });
});
