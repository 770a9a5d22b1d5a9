// Meeting detection through the program: the title of the window in the foreground (another
// program's, on the suite's X server) tells whether the user is in a Zoom, Google Meet or Microsoft
// Teams meeting.
import assert from "node:assert/strict";
import { execFileSync, spawn } from "node:child_process";
import { existsSync, mkdtempSync, readFileSync, rmSync } from "node:fs";
import { tmpdir } from "node:os";
import { join } from "node:path";
import { after, before, test } from "node:test";

import { startProgram, waitFor } from "./harness.mjs";
import { activeWindow, run, windowNamed } from "./x11.mjs";

const binary = process.env.PARLUNE_BIN;
const otherProgram = join(process.env.PARLUNE_BUILD_DIR, "tools/paste-target/paste-target");

let app;
let other;
let dir;
let otherWindow;
before(async () => {
  app = await startProgram({ binary });
  dir = mkdtempSync(join(tmpdir(), "parlune-meeting-"));
  other = spawn(otherProgram, ["--out", join(dir, "text"), "--title", "Other program"], { stdio: "ignore" });
  await waitFor("the other program's window", () => existsSync(join(dir, "text.window")));
  otherWindow = readFileSync(join(dir, "text.window"), "utf8").trim();
});
after(async () => {
  other?.kill("SIGTERM");
  await app?.stop();
  app?.home.remove();
  if (dir) rmSync(dir, { recursive: true, force: true });
});

// Titles as toolkits set them (_NET_WM_NAME as UTF8_STRING), or as xdotool and some older programs
// do (_NET_WM_NAME and WM_NAME both typed STRING, holding UTF-8).
function setTitle(window, title, how = "utf8") {
  if (how === "string") run("xdotool", ["set_window", "--name", title, window]);
  else
    execFileSync("xprop", ["-id", window, "-f", "_NET_WM_NAME", "8u", "-set", "_NET_WM_NAME", title], {
      env: { ...process.env, LC_ALL: "C.UTF-8" },
      stdio: ["ignore", "pipe", "pipe"],
    });
}

async function activate(window) {
  run("xdotool", ["windowactivate", "--sync", window]);
  await waitFor("the window to be active", () => activeWindow() === Number(window));
}

const ZOOM = { provider: "Zoom", confidence: "possible" };
const MEET = { provider: "Google Meet", confidence: "possible" };
const TEAMS = { provider: "Microsoft Teams", confidence: "possible" };

test("the foreground window's title names the meeting, or null", async () => {
  const cases = [
    // [title, answer, how the title is set, the fault the row catches]
    ["Zoom Meeting", ZOOM, "utf8", "Zoom not recognised"],
    ["  ZOOM WEBINAR \t", ZOOM, "utf8", "no trimming or lower-casing"],
    ["Zoom Meeting - Participant ID: 12", ZOOM, "utf8", "Zoom prefix form"],
    ["Zoom Meeting 40-Minutes", null, "utf8", "near miss taken for Zoom"],
    ["Meet – abc-defg-hij", MEET, "utf8", "EN DASH not made a hyphen, or title not read as UTF-8"],
    ["Meet -", null, "utf8", "bare prefix taken for a meeting"],
    ["Meeting with Anna | Microsoft Teams", TEAMS, "utf8", "Teams suffix"],
    ["Samtale med Kari – Microsoft Teams", TEAMS, "utf8", "Teams with an EN DASH separator"],
    ["MØTE | Microsoft Teams", TEAMS, "utf8", "non-ASCII lower-casing"],
    ["Chat | Microsoft Teams", null, "utf8", "Teams chat taken for a meeting"],
    ["Microsoft Teams", null, "utf8", "suffix without separator"],
    ["Other program", null, "utf8", "any window taken for a meeting"],
    ["", null, "utf8", "untitled window"],
    // 1022 UTF-16 units are still read whole; 1023 may have been cut, so they are skipped.
    ["Zoom Meeting - " + "x".repeat(1022 - 15), ZOOM, "utf8", "long title refused too early"],
    ["Zoom Meeting - " + "x".repeat(1023 - 15), null, "utf8", "over-long title accepted"],
    ["Zoom Meeting", ZOOM, "string", "title typed STRING in _NET_WM_NAME lost"],
  ];
  await activate(otherWindow);
  for (const [title, answer, how, catches] of cases) {
    setTitle(otherWindow, title, how);
    const got = await app.call("get_meeting_context", {});
    assert.equal(got.ok, true, `${catches}: ${got.error}`);
    assert.deepEqual(got.value, answer, catches);
    // The reply's own text: the driver's copy of the value does not keep the key order.
    if (answer) assert.match(got.raw, new RegExp(`"value":${JSON.stringify(answer)}`), "key order");
  }
});

test("the program's own window never counts, whatever its title", async () => {
  const main = await waitFor("the main window", () => windowNamed("Parlune"));
  setTitle(otherWindow, "Zoom Meeting");
  await activate(main);
  setTitle(main, "Zoom Meeting");
  const got = await app.call("get_meeting_context", {});
  assert.deepEqual([got.ok, got.value], [true, null]);
  // The same title in the other program, brought to the front again, is a meeting.
  await activate(otherWindow);
  assert.deepEqual((await app.call("get_meeting_context", {})).value, ZOOM);
  // Two calls at once each read the foreground window.
  const both = await Promise.all([app.call("get_meeting_context", {}), app.call("get_meeting_context", {})]);
  assert.deepEqual(both.map((r) => r.value), [ZOOM, ZOOM]);
});
