// One push-to-talk dictation through the whole program: the text field of another program has the
// focus, the push-to-talk keys go down, a spoken sentence plays into the virtual microphone, the
// keys come up, the speech service answers, and the text lands in the other program's field with
// the clipboard it had before given back. After a restart the dictation is still in the history,
// and paste last puts it in again. A long press with NumLock on is still one dictation. The main
// window minimized, on another workspace or closed to the tray changes nothing: push-to-talk and
// hands-free land their text and the overlay shows each step. A combination another X client holds
// is refused with the page's text.
import assert from "node:assert/strict";
import { execFileSync, spawn } from "node:child_process";
import { mkdirSync, mkdtempSync, rmSync } from "node:fs";
import { tmpdir } from "node:os";
import { join } from "node:path";
import { after, before, describe, it } from "node:test";
import { launch, sleep, waitFor } from "../app/harness.mjs";
import { clientWindows, geometry, props, windowNamed } from "../app/x11.mjs";
import { buildDir, programBinary, programHome, signInWithStoredSession, startFakes, startRealProgram, stopProgramRun } from "../program/harness.mjs";
import { clipboardText, ownClipboard, placeWindow, play, pushToTalk, readHistory, SPOKEN, startPasteTarget, useShortcutWhenArmed, watchOverlay } from "./road.mjs";

const shots = join(buildDir, "artifacts", "program-dictation");

let fakes;
let home;
let app;
let dir;
let wav;
let target;

function screenshot(name) {
  mkdirSync(shots, { recursive: true });
  const file = join(shots, `${name}.png`);
  execFileSync("import", ["-window", "root", file]);
  return file;
}

before(async () => {
  dir = mkdtempSync(join(tmpdir(), "parlune-dictation-road-"));
  wav = join(dir, "spoken.wav");
  execFileSync("espeak-ng", ["-v", "en-us", "-s", "165", "-w", wav, SPOKEN]);
  fakes = await startFakes();
  // the speech service answers with exactly the sentence that is spoken
  await fakes.stt("scenario", { scenario: { behaviour: "normal", phrase: SPOKEN } });
  home = programHome();
  app = await startRealProgram(home);
  await signInWithStoredSession(app, fakes, { email: "road@example.test" });
  target = await startPasteTarget(dir);
});

after(async () => {
  await target?.stop();
  await stopProgramRun({ app, home, fakes });
  if (dir) rmSync(dir, { recursive: true, force: true });
});

describe("push-to-talk dictation in the real program", () => {
  it("puts the spoken sentence into the other program and gives the clipboard back", async (t) => {
    placeWindow("Parlune", 0, 0);
    placeWindow(target.title, 1200, 80);
    await waitFor("the capture view", () => app.exec(`return !!document.querySelector(".capture-orb");`), { timeout: 20000 });
    await sleep(1200); // moved windows repaint
    screenshot("before");
    const clipboardOwner = await ownClipboard("what the clipboard had before");
    target.focus();

    await useShortcutWhenArmed(app);
    await pushToTalk.down();
    await waitFor("listening", () => app.exec(`return document.querySelector(".status-pill")?.classList.contains("listening");`), { timeout: 30000 });
    await play(wav);
    await sleep(300);
    const releasedAt = Date.now();
    await pushToTalk.up();
    await waitFor("the text in the other program", () => target.text() === SPOKEN, { timeout: 20000 });
    t.diagnostic(`text in the other program ${Date.now() - releasedAt} ms after the release`);

    // the page says so, and lists the dictation of this run
    await waitFor("the status line", () => app.exec(`return document.querySelector(".orb-status")?.textContent === "Typed at your cursor.";`));
    assert.equal(await app.exec(`return document.querySelector(".last-result-text")?.textContent;`), SPOKEN);
    assert.equal(await app.exec(`return document.querySelector(".session-dictation-list li p")?.textContent;`), SPOKEN);
    await waitFor("the saved label", () =>
      app.exec(`return document.querySelector(".last-result .caption")?.textContent === "Last dictation · saved in Quick dictations";`),
    );
    // 1.5 s after the paste the program gives the clipboard back
    await waitFor("the clipboard restored", () => clipboardText() === "what the clipboard had before", { timeout: 30000 });
    await clipboardOwner.stop();
    await sleep(1700); // done -> idle
    await app.exec(`document.querySelector(".session-dictations").scrollIntoView({ block: "end" });`);
    await sleep(500);
    screenshot("after");
  });

  it("keeps the dictation in the history across a restart, and paste last inserts it again", async () => {
    const userId = await app.exec(`return JSON.parse(localStorage.getItem("sb-127-auth-token")).user.id;`);
    await app.stop();
    app = await startRealProgram(home);
    await waitFor("the application", () => app.exec(`return !!document.querySelector(".capture-orb");`), { timeout: 20000 });
    const history = await readHistory(app);
    assert.equal(history.length, 1);
    assert.equal(history[0].text, SPOKEN);
    assert.equal(history[0].userId, userId);
    assert.match(history[0].createdAt, /^\d{4}-\d\d-\d\dT\d\d:\d\d:\d\d\.\d{3}Z$/);
    assert.ok(history[0].durationSeconds > 1, `duration ${history[0].durationSeconds}`);

    // this run has no dictation of its own: paste last takes the newest record of the history
    placeWindow(target.title, 1200, 80);
    target.focus();
    await useShortcutWhenArmed(app);
    execFileSync("xdotool", ["key", "--clearmodifiers", "ctrl+alt+v"]);
    await waitFor("the second copy", () => target.text() === `${SPOKEN}${SPOKEN}`, { timeout: 30000 });
  });

  it("takes a two-second press with NumLock on as one dictation", async () => {
    const numLock = () => /Num Lock:\s+on/.test(execFileSync("xset", ["q"], { encoding: "utf8" }));
    if (!numLock()) execFileSync("xdotool", ["key", "Num_Lock"]);
    assert.equal(numLock(), true);
    try {
      placeWindow(target.title, 1200, 80);
      target.focus();
      await useShortcutWhenArmed(app);
      await pushToTalk.down();
      await play(wav);
      await sleep(2000); // long enough for the key to repeat
      await pushToTalk.up();
      await waitFor("the third copy", () => target.text() === `${SPOKEN}${SPOKEN}${SPOKEN}`, { timeout: 20000 });
      await sleep(1500); // a second dictation from a repeated press would land by now
      assert.equal(target.text(), `${SPOKEN}${SPOKEN}${SPOKEN}`);
      assert.equal(await app.exec(`return document.querySelectorAll(".session-dictation-list li").length;`), 1);
    } finally {
      if (numLock()) execFileSync("xdotool", ["key", "Num_Lock"]);
    }
  });

  it("lands the text with the main window minimized, on another workspace or closed to the tray, the overlay showing each step", async () => {
    const main = windowNamed("Parlune");
    assert.ok(main, "the main window on screen");
    const listed = () => clientWindows().some((w) => w.id === main);
    const reports = async () => (await fakes.requests({ method: "POST", path: "/functions/v1/complete-dictation-session" })).length;
    const historyBefore = (await readHistory(app)).length;
    const reportsBefore = await reports();
    const overlay = await watchOverlay(app);
    const steps = (listening) => ["processing Opening microphone…", `listening ${listening}`, "processing Finishing every word", "done Typed at your cursor"];
    const dictate = async (how, start, stop, listening) => {
      await waitFor("the dictation card at rest", () => app.exec(`return /idle|done/.test(document.querySelector(".status-pill")?.className);`), { timeout: 30000 });
      const before = (await overlay.seen()).length;
      const expected = target.text() + SPOKEN;
      target.focus();
      await start();
      await waitFor(`listening (${how})`, () => app.exec(`return document.querySelector(".status-pill")?.classList.contains("listening");`), { timeout: 15000 });
      await play(wav);
      await sleep(300);
      await stop();
      await waitFor(`the text in the other program (${how})`, () => target.text() === expected, { timeout: 20000 });
      await waitFor(`the overlay's last step (${how})`, async () => (await overlay.seen()).at(-1) === "done Typed at your cursor");
      assert.deepEqual((await overlay.seen()).slice(before), steps(listening), how);
    };
    const pushed = (how) => dictate(how, pushToTalk.down, pushToTalk.up, "Speak now");
    const wm = (...args) => execFileSync("wmctrl", args);

    await useShortcutWhenArmed(app);
    await pushed("on screen");

    execFileSync("xdotool", ["windowminimize", main]);
    await waitFor("the main window minimized", () => props(main, "_NET_WM_STATE").includes("_NET_WM_STATE_HIDDEN"));
    await pushed("minimized");
    wm("-i", "-a", main);
    await waitFor("the main window back", () => !props(main, "_NET_WM_STATE").includes("_NET_WM_STATE_HIDDEN"));

    wm("-n", "2");
    wm("-i", "-r", main, "-t", "1");
    await waitFor("the main window on the second workspace", () => /= 1$/m.test(props(main, "_NET_WM_DESKTOP")));
    assert.match(execFileSync("xprop", ["-root", "_NET_CURRENT_DESKTOP"], { encoding: "utf8" }), /= 0$/m);
    await pushed("on another workspace");
    wm("-i", "-r", main, "-t", "0");
    wm("-n", "1");

    // the window manager's close: the window leaves the screen, the task bar, the pager and Alt+Tab
    const placed = geometry(main);
    wm("-i", "-c", main);
    await waitFor("the main window closed to the tray", () => !listed());
    assert.equal((await app.call("plugin:window|is_visible", { label: "main" })).value, false);
    await pushed("closed to the tray");
    const handsFree = () => execFileSync("xdotool", ["key", "--clearmodifiers", "ctrl+shift+h"]);
    await dictate("hands-free, closed to the tray", handsFree, handsFree, "Hands-free");
    assert.equal(listed(), false, "a dictation brought the main window back");

    // a second launch opens it again where it was, and a maximized one comes back maximized
    assert.equal((await launch(programBinary, [], home.env).exited).code, 0);
    await waitFor("the main window open again", listed);
    assert.deepEqual(geometry(main), placed);
    const maximized = () => props(main, "_NET_WM_STATE").includes("_NET_WM_STATE_MAXIMIZED_HORZ");
    wm("-i", "-r", main, "-b", "add,maximized_vert,maximized_horz");
    await waitFor("the main window maximized", maximized);
    wm("-i", "-c", main);
    await waitFor("the maximized window closed to the tray", () => !listed());
    assert.equal((await launch(programBinary, [], home.env).exited).code, 0);
    await waitFor("the main window open again", listed);
    await waitFor("the main window maximized again", maximized);
    wm("-i", "-r", main, "-b", "remove,maximized_vert,maximized_horz");

    // each dictation is kept and reported as one on screen is
    assert.equal((await readHistory(app)).length, historyBefore + 5);
    await waitFor("every dictation reported", async () => (await reports()) === reportsBefore + 5);
  });

  it("shows the page's text when another X client holds the push-to-talk combination", async () => {
    await app.stop();
    const XK_space = 0x20;
    const CONTROL_SHIFT = 0x4 | 0x1;
    const holder = spawn(join(buildDir, "tests/key_grab/grab_holder"), [String(XK_space), String(CONTROL_SHIFT)], {
      stdio: ["pipe", "pipe", "ignore"],
    });
    const gone = new Promise((resolve) => holder.once("exit", resolve));
    try {
      let said = "";
      holder.stdout.on("data", (d) => (said += d));
      await waitFor("the other client's grab", () => said.includes("grabbed") || holder.exitCode !== null);
      assert.equal(said.trim(), "grabbed");
      app = await startRealProgram(home);
      const error = await waitFor(
        "the refusal on the dictation card",
        () => app.exec(`return document.querySelector(".capture-card .card-error")?.textContent ?? "";`),
        { timeout: 20000 },
      );
      assert.match(error, /^Your computer could not reserve this shortcut: /);
    } finally {
      holder.stdin.end();
      await gone;
    }
  });
});
