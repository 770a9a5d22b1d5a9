// Push-to-talk over a native Wayland window through the desktop's global-shortcuts portal (the
// stand-in on the session bus), in the real program with the real front end: the page's
// shortcuts are bound through the portal with the triggers they ask for, the portal's Activated is
// the press and its Deactivated the release, and the spoken sentence lands in the native Wayland
// field that had the focus. A desktop that refuses the binding shows the page's refusal. A session
// the desktop closes mid-hold ends the dictation, and it and a shortcut removed in the desktop's
// settings show in the settings as not bound.
import assert from "node:assert/strict";
import { execFileSync } from "node:child_process";
import { mkdtempSync, rmSync } from "node:fs";
import { tmpdir } from "node:os";
import { join } from "node:path";
import { after, before, describe, it } from "node:test";
import { sleep, waitFor } from "../app/harness.mjs";
import { clickPath, programHome, signInWithStoredSession, startFakes, startRealProgram, stopProgramRun } from "../program/harness.mjs";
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

/**
 * The real program with the stand-in portal (`flags` for its answers), signed in as `email`, for
 * `test({ app, home, portal, field })`; `field(title)` starts a native Wayland field. All of it is
 * stopped afterwards.
 */
async function withPortal({ flags = [], email }, test) {
  const portal = await startPortal({ interfaces: "global-shortcuts", flags });
  const home = programHome();
  const fields = [];
  let app;
  try {
    app = await startRealProgram(home);
    await signInWithStoredSession(app, fakes, { email });
    const field = async (title) => {
      const started = await startField("wayland", title);
      fields.push(started);
      return started;
    };
    await test({ app, home, portal, field });
  } finally {
    for (const started of fields) await started.stop();
    await stopProgramRun({ app, home });
    await portal.stop();
  }
}

/** Push-to-talk activated through the portal and the sentence spoken while it is held. */
async function speakHeld(app, portal) {
  assert.equal(portal.activate(PUSH_TO_TALK), 1);
  await waitFor("listening", () => app.exec(`return document.querySelector(".status-pill")?.classList.contains("listening");`), { timeout: 30000 });
  await play(wav);
  await sleep(300);
}

describe("shortcuts through the global-shortcuts portal", () => {
  it("push-to-talk held through the portal dictates into the native Wayland field", (t) =>
    withPortal({ email: "wayland-portal@example.test" }, async ({ app, home, portal, field }) => {
      await useShortcutWhenArmed(app);
      // each of the page's shortcuts bound in a session of its own, with the trigger it asks for
      const bound = portal.callsOf("BindShortcuts").map((c) => c.args[1].map(([id, details]) => [id, details.preferred_trigger])).flat();
      for (const expected of [[PUSH_TO_TALK, "CTRL+SHIFT+space"], [PASTE_LAST, "CTRL+ALT+v"]])
        assert.ok(bound.some(([id, trigger]) => id === expected[0] && trigger === expected[1]), JSON.stringify(bound));
      assert.match(home.logs(), /Shortcuts: through the desktop's global-shortcuts portal/);

      const target = await field("Portal push-to-talk field");
      await speakHeld(app, portal);
      const releasedAt = Date.now();
      assert.equal(portal.deactivate(PUSH_TO_TALK), 1);
      await waitForText(target, SPOKEN);
      t.diagnostic(`text in the native field ${Date.now() - releasedAt} ms after the portal's release`);
      await waitFor("the status line", () => app.exec(`return document.querySelector(".orb-status")?.textContent === "Typed at your cursor.";`));
    }));

  it("a binding the desktop refuses shows the page's refusal for the shortcut", () =>
    withPortal({ flags: ["--refuse-shortcuts"], email: "wayland-refused@example.test" }, async ({ app, portal }) => {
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
    }));

  it("the session closed mid-hold ends the dictation; it and a shortcut removed in the desktop's settings show as not bound", () =>
    withPortal({ email: "wayland-withdrawn@example.test" }, async ({ app, portal, field }) => {
      await useShortcutWhenArmed(app);
      const target = await field("Withdrawn push-to-talk field");
      await speakHeld(app, portal);
      // the desktop closes the session: no Deactivated ever comes
      assert.equal(portal.closeSession(PUSH_TO_TALK), 1);
      await waitForText(target, SPOKEN);
      assert.equal(portal.removeShortcut(PASTE_LAST), 1);

      for (const shortcut of [PUSH_TO_TALK, PASTE_LAST]) {
        await waitFor(`${shortcut} no longer registered`, async () => {
          const answer = await app.call("plugin:global-shortcut|is_registered", { shortcut });
          return answer.ok && answer.value === false;
        });
      }
      await clickPath(app, "//nav[@aria-label='Main navigation']//button[normalize-space()='Settings']");
      const alerts = () => app.exec(`return [...document.querySelectorAll("#audio-settings [role=alert]")].map((a) => a.textContent);`);
      const said = await waitFor("the settings' sentences", async () => ((await alerts()).length === 2 ? alerts() : null), { timeout: 20000 });
      assert.deepEqual(said.sort(), [
        `Your computer could not reserve this shortcut: The desktop withdrew the shortcut ${PUSH_TO_TALK}.`,
        `Your computer could not reserve this shortcut: The shortcut ${PASTE_LAST} was removed in the desktop's settings.`,
      ]);
    }));
});
