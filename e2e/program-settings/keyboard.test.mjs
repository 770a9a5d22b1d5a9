// The main window used with the keyboard only, in the program's own engine, with the X server's
// own key presses (as a keyboard makes them): Tab starts at the sidebar's navigation, as it comes
// first on screen, and each control that Tab reaches shows its focus outline: the buttons and
// fields their 3 px ring, the library's search field on its frame, the settings page's controls
// their 2 px ring. Screenshots of a button, a field and a settings control go to PARLUNE_ARTIFACTS.
import assert from "node:assert/strict";
import { execFileSync } from "node:child_process";
import { mkdirSync } from "node:fs";
import { join } from "node:path";
import { after, before, describe, it } from "node:test";
import { sleep, waitFor } from "../app/harness.mjs";
import { geometry, run, windowNamed } from "../app/x11.mjs";
import { programHome, signInWithStoredSession, startFakes, startRealProgram, stopProgramRun } from "../program/harness.mjs";

const shots = process.env.PARLUNE_ARTIFACTS ?? join(process.env.PARLUNE_BUILD_DIR ?? "build", "artifacts/program-settings");

let fakes;
let home;
let app;
let window;

// The Part's rings as the engine computes them.
const BUTTON_RING = "solid 3px rgba(21, 152, 237, 0.28) 2px";
const SETTINGS_RING = "solid 2px rgba(11, 132, 214, 0.55) 2px";

/** The focused element and the ring it shows (its own, or its frame's where the field's own is off). */
const focused = () =>
  app.exec(`
    const e = document.activeElement;
    // each element Tab reaches is numbered once, so two alike in a row are still told apart
    if (!e.dataset.tabStop) e.dataset.tabStop = String((window.__tabStops = (window.__tabStops ?? 0) + 1));
    const ring = (el) => { const s = getComputedStyle(el); return s.outlineStyle === "none" ? "none" : [s.outlineStyle, s.outlineWidth, s.outlineColor, s.outlineOffset].join(" "); };
    const frame = e.closest(".library-search, .language-select-box");
    return { stop: e.dataset.tabStop, tag: e.tagName.toLowerCase(), classes: e.className, name: (e.getAttribute("aria-label") || e.textContent || "").trim(),
      role: e.getAttribute("role"), visible: e.matches(":focus-visible"), ring: ring(e), frame: frame ? ring(frame) : null };`);

/** Presses Tab on the X server until `wanted` holds for the focused element (at most `limit` presses); answers every stop. */
async function tabTo(wanted, limit = 40) {
  const stops = [];
  for (let i = 0; i < limit; i++) {
    execFileSync("xdotool", ["key", "Tab"]);
    let now;
    await waitFor("the focus to move", async () => {
      now = await focused();
      return now.tag !== "body" && now.stop !== stops.at(-1)?.stop;
    }, { timeout: 20000 });
    stops.push(now);
    if (wanted(now)) return stops;
  }
  throw new Error(`Tab never reached it; stops: ${stops.map((s) => s.name || s.tag).join(" → ")}`);
}

async function clickOn(css) {
  const g = geometry(window);
  const box = await app.exec(`const r = document.querySelector(arguments[0]).getBoundingClientRect(); return { x: r.x + r.width / 2, y: r.y + r.height / 2 };`, [css]);
  execFileSync("xdotool", ["mousemove", String(Math.round(g.x + box.x)), String(Math.round(g.y + box.y)), "click", "1"]);
}

function shoot(name) {
  mkdirSync(shots, { recursive: true });
  run("import", ["-window", String(window), join(shots, name)]);
}

before(async () => {
  fakes = await startFakes();
  home = programHome();
  app = await startRealProgram(home);
  await signInWithStoredSession(app, fakes, { email: "keyboard-user@example.test" });
  window = await waitFor("the main window", () => windowNamed("Parlune"), { timeout: 20000 });
  execFileSync("xdotool", ["windowactivate", "--sync", String(window)]);
  await waitFor("the window's focus", () => app.exec(`return document.hasFocus();`), { timeout: 20000 });
});

after(() => stopProgramRun({ app, home, fakes }));

describe("the main window by keyboard", () => {
  it("Tab starts at the sidebar's navigation, and its buttons show the ring", async () => {
    const stops = await tabTo((s) => s.name === "Settings" && s.classes.includes("nav-item"));
    assert.deepEqual(stops.map((s) => s.name), ["Capture", "Library", "Feedback", "Settings"]);
    for (const stop of stops) assert.deepEqual([stop.name, stop.visible, stop.ring], [stop.name, true, BUTTON_RING]);
    await sleep(300);
    shoot("focus-button.png");
  });

  it("the library's search field shows the ring on its frame", async () => {
    await clickOn('.nav-item[title="Library"]');
    await waitFor("the library", () => app.exec(`return !!document.querySelector(".library-search input");`), { timeout: 30000 });
    const stops = await tabTo((s) => s.tag === "input" && s.frame !== null);
    const field = stops.at(-1);
    assert.equal(field.ring, "none", "the field's own outline is off");
    assert.equal(field.frame, BUTTON_RING);
    await sleep(300);
    shoot("focus-input.png");
  });

  it("the settings page's switches show the settings ring", async () => {
    await clickOn('.nav-item[title="Settings"]');
    await waitFor("the settings", () => app.exec(`return !!document.querySelector('.settings-page [role="switch"]');`), { timeout: 30000 });
    const stops = await tabTo((s) => s.role === "switch");
    const toggle = stops.at(-1);
    assert.deepEqual([toggle.visible, toggle.ring], [true, SETTINGS_RING]);
    for (const stop of stops.filter((s) => s.tag === "button" && !s.frame)) assert.notEqual(stop.ring, "none", `${stop.name} shows no ring`);
    await sleep(300);
    shoot("focus-settings-switch.png");
  });
});
