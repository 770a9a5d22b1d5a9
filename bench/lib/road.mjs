// The dictation road of a bench: the real program signed in through the fake backend, the fake
// speech service answering every dictation with the text the benches expect, another program's
// text field and the key sender, with push-to-talk armed.
//
//   await onDictationRoad({ email, fieldTitle }, async ({ app, home, fakes, field, keys, watchdogReloads }) => { ... });
//
// Everything is stopped by its id at the end, also when the body fails.
import { execFileSync } from "node:child_process";
import { readFileSync } from "node:fs";
import { startKeySender, startTextField } from "./desktop.mjs";
import { waitFor } from "../../e2e/app/harness.mjs";
import { clientWindows, windowNamed } from "../../e2e/app/x11.mjs";
import { programHome, signInWithStoredSession, startFakes, startRealProgram } from "../../e2e/program/harness.mjs";
import { SPOKEN, useShortcutWhenArmed } from "../../e2e/dictation-road/road.mjs";

export async function onDictationRoad({ email, fieldTitle }, body) {
  const fakes = await startFakes();
  const home = programHome();
  const road = {
    fakes,
    home,
    app: undefined,
    field: undefined,
    keys: undefined,
    /** Reloads of the overlay by the program's watchdog so far, from its log. */
    watchdogReloads: () =>
      readFileSync(home.log, "utf8").split("\n").filter((line) => /overlay did not answer for \d+ ms; reloading its WebView/.test(line)).length,
  };
  try {
    await fakes.stt("scenario", { scenario: { behaviour: "normal", phrase: SPOKEN } });
    road.app = await startRealProgram(home);
    await signInWithStoredSession(road.app, fakes, { email });
    road.field = await startTextField(fieldTitle);
    road.keys = await startKeySender();
    await useShortcutWhenArmed(road.app);
    await body(road);
  } finally {
    await road.keys?.stop();
    await road.field?.stop();
    await road.app?.stop();
    await home.stopStrays();
    home.remove();
    await fakes.stop();
  }
}

/**
 * Closes the main window with the window manager's close, as a user closes it to the tray; answers
 * the way to open it again (as the tray's "Open" does).
 */
export async function closeMainToTray(app) {
  const main = windowNamed("Parlune");
  const listed = () => clientWindows().some((w) => w.id === main);
  execFileSync("wmctrl", ["-i", "-c", main]);
  await waitFor("the main window closed to the tray", () => !listed());
  return async () => {
    for (const step of ["show", "unminimize", "set_focus"]) await app.call(`plugin:window|${step}`, { label: "main" });
    await waitFor("the main window open again", listed);
  };
}
