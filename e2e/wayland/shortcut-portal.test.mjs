// Push-to-talk over a native Wayland window through the desktop's global-shortcuts portal (the
// stand-in on the session bus), in the real program with the real front end: the page's
// shortcuts are bound through the portal with the triggers they ask for, the portal's Activated is
// the press and its Deactivated the release, and the spoken sentence lands in the native Wayland
// field that had the focus. A desktop that refuses the binding shows the page's refusal.
import assert from "node:assert/strict";
import { execFileSync } from "node:child_process";
import { mkdtempSync, rmSync } from "node:fs";
import { tmpdir } from "node:os";
import { join } from "node:path";
import { after, before, describe, it } from "node:test";
import { sleep, waitFor } from "../app/harness.mjs";
import { programHome, signInWithStoredSession, startFakes, startRealProgram, stopProgramRun } from "../program/harness.mjs";
import { PASTE_LAST, play, PUSH_TO_TALK, SPOKEN, useShortcutWhenArmed } from "../dictation-road/road.mjs";
import { startPortal } from "./portal.mjs";
import { startField, waitForText } from "./session.mjs";

let dir;
let wav;
let fakes;

before(async () => {
  dir = mkdtempSync(join(tmpdir(), "parlune-wayland-shortcuts-"));
  wav = join(dir, "spoken.wav");
  execFileSync("espeak-ng", ["-v", "en-us", "-s", "165", "-w", wav, SPOKEN]);
  fakes = await startFakes();
  await fakes.stt("scenario", { scenario: { behaviour: "normal", phrase: SPOKEN } });
});

after(async () => {
  await fakes?.stop();
  if (dir) rmSync(dir, { recursive: true, force: true });
});

describe("shortcuts through the global-shortcuts portal", () => {
  it("push-to-talk held through the portal dictates into the native Wayland field", async (t) => {
    const portal = await startPortal({ interfaces: "global-shortcuts" });
    const home = programHome();
    let app;
    let field;
    try {
      app = await startRealProgram(home);
      await signInWithStoredSession(app, fakes, { email: "wayland-portal@example.test" });
      await useShortcutWhenArmed(app);
      // each of the page's shortcuts bound in a session of its own, with the trigger it asks for
      const bound = portal.callsOf("BindShortcuts").map((c) => c.args[1].map(([id, details]) => [id, details.preferred_trigger])).flat();
      for (const expected of [[PUSH_TO_TALK, "CTRL+SHIFT+space"], [PASTE_LAST, "CTRL+ALT+v"]])
        assert.ok(bound.some(([id, trigger]) => id === expected[0] && trigger === expected[1]), JSON.stringify(bound));
      assert.match(home.logs(), /Shortcuts: through the desktop's global-shortcuts portal/);

      field = await startField("wayland", "Portal push-to-talk field");
      assert.equal(portal.activate(PUSH_TO_TALK), 1);
      await waitFor("listening", () => app.exec(`return document.querySelector(".status-pill")?.classList.contains("listening");`), { timeout: 30000 });
      await play(wav);
      await sleep(300);
      const releasedAt = Date.now();
      assert.equal(portal.deactivate(PUSH_TO_TALK), 1);
      await waitForText(field, SPOKEN);
      t.diagnostic(`text in the native field ${Date.now() - releasedAt} ms after the portal's release`);
      await waitFor("the status line", () => app.exec(`return document.querySelector(".orb-status")?.textContent === "Typed at your cursor.";`));
    } finally {
      await field?.stop();
      await stopProgramRun({ app, home });
      await portal.stop();
    }
  });

  it("a binding the desktop refuses shows the page's refusal for the shortcut", async () => {
    const portal = await startPortal({ interfaces: "global-shortcuts", flags: ["--refuse-shortcuts"] });
    const home = programHome();
    let app;
    try {
      app = await startRealProgram(home);
      await signInWithStoredSession(app, fakes, { email: "wayland-refused@example.test" });
      await waitFor("the refused binding", () => portal.callsOf("BindShortcuts").length > 0, { timeout: 20000 });
      const registered = await app.call("plugin:global-shortcut|is_registered", { shortcut: PUSH_TO_TALK });
      assert.deepEqual([registered.ok, registered.value], [true, false]);
      // the dictation card shows push-to-talk's refusal in the page's words
      const error = await waitFor(
        "the refusal on the dictation card",
        () => app.exec(`return document.querySelector(".capture-card .card-error")?.textContent ?? "";`),
        { timeout: 20000 },
      );
      assert.equal(error, "Your computer could not reserve this shortcut: The desktop declined the shortcut CommandOrControl+Shift+Space.");
    } finally {
      await stopProgramRun({ app, home });
      await portal.stop();
    }
  });
});
