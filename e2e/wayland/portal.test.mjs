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
import { startProgram } from "../app/harness.mjs";
import { keysSent, startPortal } from "./portal.mjs";
import { INSERTION_TEXTS, dictate, ownClipboard, startField, waitForClipboard, waitForText } from "./session.mjs";

const binary = process.env.PARLUNE_BIN;
const CONTROL_L = 0xffe3;
const PASTE_CHORD = [[CONTROL_L, 1], [0x76, 1], [0x76, 0], [CONTROL_L, 0]];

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
  it("without a virtual keyboard, text reaches a native Wayland field through the remote-desktop portal, with the user's clipboard back", async () => {
    const portal = await startPortal({ flags: ["--forward-keys"] });
    const { app, log } = await startWithoutCompositorProtocols();
    try {
      // the shortcuts go through the portal here, so the settings do not say they fire over X11 windows only
      const capabilities = await app.call("get_runtime_capabilities", {});
      assert.equal(capabilities.ok, true, capabilities.error);
      assert.equal(capabilities.value.shortcutsOverX11Only, undefined);

      for (const { name, text, fault } of INSERTION_TEXTS) {
        const before = `the user's clipboard before ${name}`;
        const owner = await ownClipboard(before);
        const field = await startField("wayland", `Portal field ${name}`);
        const sentBefore = keysSent(portal).length;
        try {
          const answer = await dictate(app, text);
          assert.equal(answer.ok, true, `${name}: ${answer.error}`);
          await waitForText(field, text);
          await waitForClipboard(before);
          // the paste chord went through the portal's keyboard, nothing else (${fault})
          assert.deepEqual(keysSent(portal).slice(sentBefore), PASTE_CHORD, name);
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
      assert.equal(keptTokens(app.home.dir).length, 1, "the restore token the desktop handed out is not kept");
      assert.match(keptTokens(app.home.dir)[0], /^stand-in-token-\d+$/);
      assert.match(readFileSync(log, "utf8"), /Desktop portal: remote-desktop keyboard offered/);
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
