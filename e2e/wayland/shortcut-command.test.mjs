// The shortcuts through the desktop's own key bindings on a Wayland session without the
// global-shortcuts portal: the settings give sway's configuration lines with the user's keys, the
// lines bound in the compositor run `parlune --shortcut ...`, and the later launch hands its action
// to the running program, which dictates into the native Wayland field that keeps the focus; a
// hidden main window stays hidden. A command the program does not know ends the launch with its
// sentence.
//
// The compositor runs as a user of its own that cannot reach the test desktop's session bus, so its
// bindings start a relay that writes their command line to a file, and the test starts the program
// with that command line the moment it appears.
import assert from "node:assert/strict";
import { execFileSync, spawn } from "node:child_process";
import { chmodSync, existsSync, mkdtempSync, readFileSync, rmSync, writeFileSync } from "node:fs";
import { tmpdir } from "node:os";
import { basename, dirname, join } from "node:path";
import { after, before, describe, it } from "node:test";
import { launch, sleep, waitFor } from "../app/harness.mjs";
import { clickPath, programBinary, programHome, signInWithStoredSession, startFakes, startRealProgram, stopProgramRun } from "../program/harness.mjs";
import { play, SPOKEN } from "../dictation-road/road.mjs";
import { focused, startField, waitForText } from "./session.mjs";

let dir;
let wav;
let fakes;
let home;
let app;
let relay;

/** Keys pressed on the compositor's seat through a virtual keyboard: `wtype` with its arguments. */
function keys(...args) {
  const child = spawn("wtype", args, {
    env: { ...process.env, XDG_RUNTIME_DIR: dirname(process.env.WAYLAND_DISPLAY), WAYLAND_DISPLAY: basename(process.env.WAYLAND_DISPLAY) },
    stdio: "ignore",
  });
  return new Promise((resolve, reject) => {
    child.once("error", reject);
    child.once("exit", (code) => (code === 0 ? resolve() : reject(new Error(`wtype ended with ${code}`))));
  });
}

/**
 * The relay the compositor's bindings start instead of the program: every command line it writes
 * is started as the program at once, in the order written. `launches` are the started ones.
 */
function startRelay() {
  const folder = mkdtempSync(join(tmpdir(), "parlune-bindings-"));
  chmodSync(folder, 0o777);
  const script = join(folder, "relay");
  const out = join(folder, "commands");
  writeFileSync(script, `#!/bin/sh\nprintf '%s\\n' "$*" >> ${out}\n`);
  chmodSync(script, 0o755);
  const launches = [];
  const timer = setInterval(() => {
    const lines = existsSync(out) ? readFileSync(out, "utf8").split("\n").filter(Boolean) : [];
    for (const line of lines.slice(launches.length)) {
      const started = Date.now();
      const run = launch(programBinary, line.split(" "), home.env);
      launches.push({ line, run, started, ended: run.exited.then((end) => ({ ...end, ms: Date.now() - started })) });
    }
  }, 10);
  return {
    script,
    launches,
    /** Waits until `count` launches have been started and have ended; answers how they ended. */
    async ended(count) {
      await waitFor(`${count} launches from the bindings`, () => launches.length >= count, { timeout: 20000 });
      return Promise.all(launches.slice(0, count).map((l) => l.ended));
    },
    stop() {
      clearInterval(timer);
      return Promise.all(launches.map((l) => l.run.stop())).then(() => rmSync(folder, { recursive: true, force: true }));
    },
  };
}

function sway(command) {
  const answer = JSON.parse(execFileSync("swaymsg", ["-t", "command", command], { encoding: "utf8" }));
  assert.equal(answer[0].success, true, `${command}: ${answer[0].error}`);
}

const listening = () => app.exec(`return document.querySelector(".status-pill")?.classList.contains("listening") ?? false;`);
const mainVisible = async () => (await app.call("plugin:window|is_visible", { label: "main" })).value;
const occurrences = (text) => text.split(SPOKEN).length - 1;

/** The X window XWayland names active (0 for none: a native Wayland window has the focus). */
function activeXWindow() {
  const hex = execFileSync("xprop", ["-root", "_NET_ACTIVE_WINDOW"], { encoding: "utf8" }).match(/0x[0-9a-f]+/i);
  return hex ? Number.parseInt(hex[0], 16) : 0;
}

before(async () => {
  dir = mkdtempSync(join(tmpdir(), "parlune-wayland-bindings-"));
  wav = join(dir, "spoken.wav");
  execFileSync("espeak-ng", ["-v", "en-us", "-s", "165", "-w", wav, SPOKEN]);
  fakes = await startFakes();
  await fakes.stt("scenario", { scenario: { behaviour: "normal", phrase: SPOKEN } });
  home = programHome();
  app = await startRealProgram(home, { env: { XDG_CURRENT_DESKTOP: "sway" } });
  // The commands act whatever became of the program's own shortcuts: its X11 grabs on XWayland
  // find no key where a virtual keyboard of an earlier test left its own keymap.
  await signInWithStoredSession(app, fakes, { email: "wayland-bindings@example.test" });
  relay = startRelay();
});

after(async () => {
  for (const binding of bound) {
    try {
      sway(`unbindsym ${binding}`);
    } catch {
      // the compositor may have gone with the suite
    }
  }
  await relay?.stop();
  await stopProgramRun({ app, home, fakes });
  if (dir) rmSync(dir, { recursive: true, force: true });
});

const bound = [];

describe("shortcuts through the desktop's own key bindings", () => {
  it("the settings give sway's lines with the chosen keys and the program they start", async () => {
    const answer = await app.call("get_runtime_capabilities", {});
    assert.deepEqual(answer.value.desktopKeyBindings, { desktop: "sway", program: programBinary });
    await clickPath(app, "//nav[@aria-label='Main navigation']//button[normalize-space()='Settings']");
    const text = await waitFor(
      "the key binding lines",
      () => app.exec(`return document.querySelector("#audio-settings .settings-key-binding-lines")?.textContent ?? null;`),
      { timeout: 20000 },
    );
    const lines = text.split("\n");
    assert.deepEqual(lines, [
      `bindsym --no-repeat Ctrl+Shift+space exec ${programBinary} --shortcut push-to-talk --press`,
      `bindsym --release Ctrl+Shift+space exec ${programBinary} --shortcut push-to-talk --release`,
      `bindsym --no-repeat Ctrl+Shift+h exec ${programBinary} --shortcut hands-free`,
      `bindsym --no-repeat Ctrl+Mod1+v exec ${programBinary} --shortcut paste-last`,
    ]);
    // the lines as written, with the relay in the program's place
    for (const line of lines) {
      sway(line.replace(`exec ${programBinary} `, `exec ${relay.script} `));
      bound.push(line.slice("bindsym ".length, line.indexOf(" exec ")));
    }
  });

  it("push-to-talk held, insert last and hands-free pressed through the bindings dictate into the native field, which keeps the focus", async (t) => {
    assert.equal(bound.length, 4, "the lines are not bound");
    const actions = await app.listen("parlune://shortcut-action");
    const field = await startField("wayland", "Bound shortcuts field");
    try {
      // held as a user does: the press, the words, the release; the hold is long enough for both
      const held = keys("-M", "ctrl", "-M", "shift", "-P", "space", "-s", "9000", "-p", "space", "-m", "shift", "-m", "ctrl");
      await waitFor("listening", listening, { timeout: 8000 });
      await play(wav);
      await held;
      await waitForText(field, SPOKEN);
      const handedOver = await relay.ended(2);
      assert.deepEqual(handedOver.map((end) => end.code), [0, 0]);
      t.diagnostic(`each later launch ended ${handedOver.map((end) => end.ms).join(" and ")} ms after it started`);

      // insert last: the same words again. Insert last is ignored while the dictation still
      // finishes after its text (its recording's file and backup), which on a busy machine can
      // outlast the first press: pressed again, as a user would.
      let pasteLastPresses = 0;
      for (; pasteLastPresses < 4 && occurrences(field.text()) < 2; ) {
        await keys("-M", "ctrl", "-M", "alt", "-k", "v", "-m", "alt", "-m", "ctrl");
        pasteLastPresses += 1;
        // a press the page took inserts within moments; one it ignored inserts nothing
        for (let waited = 0; waited < 10000 && occurrences(field.text()) < 2; waited += 100) await sleep(100);
      }
      await waitFor(`the words inserted again after ${pasteLastPresses} presses of insert last`, () => occurrences(field.text()) >= 2);
      t.diagnostic(`insert last pressed ${pasteLastPresses} times`);
      // a press taken later than the wait above inserted them once more
      const inserted = occurrences(field.text());

      // hands-free: one press starts, the next inserts
      await keys("-M", "ctrl", "-M", "shift", "-k", "h", "-m", "shift", "-m", "ctrl");
      await waitFor("listening hands-free", listening, { timeout: 8000 });
      await play(wav);
      await keys("-M", "ctrl", "-M", "shift", "-k", "h", "-m", "shift", "-m", "ctrl");
      await waitFor("the hands-free words", () => occurrences(field.text()) === inserted + 1, { timeout: 20000 });
      const launches = 2 + pasteLastPresses + 2;
      assert.deepEqual((await relay.ended(launches)).map((end) => end.code), Array(launches).fill(0));

      const delivered = (await app.messages(actions)).map((m) => `${m.payload.action} ${m.payload.state}`);
      assert.deepEqual(delivered, [
        "push-to-talk Pressed",
        "push-to-talk Released",
        ...Array(pasteLastPresses).fill(["paste-last Pressed", "paste-last Released"]).flat(),
        "hands-free Pressed",
        "hands-free Pressed",
      ]);
      // no launch brought the program's window forward: the field kept the focus throughout
      assert.deepEqual(focused(), { title: field.title, xwayland: false });
      assert.equal(activeXWindow(), 0);
    } finally {
      await field.stop();
    }
  });

  it("a launch with a command leaves a hidden main window hidden; a release with nothing held starts nothing; an unknown command ends the launch with its sentence", async () => {
    assert.equal((await app.call("plugin:window|hide", { label: "main" })).ok, true);
    await waitFor("main to hide", async () => (await mainVisible()) === false);
    const actions = await app.listen("parlune://shortcut-action");
    const delivered = async () => (await app.messages(actions)).map((m) => `${m.payload.action} ${m.payload.state}`);

    assert.equal((await launch(programBinary, ["--shortcut", "paste-last"], home.env).exited).code, 0);
    await waitFor("insert last at the page", async () => (await delivered()).length === 2);
    const stray = launch(programBinary, ["--shortcut", "push-to-talk", "--release"], home.env);
    assert.equal((await stray.exited).code, 0);
    const wrong = launch(programBinary, ["--shortcut", "dictate-faster"], home.env);
    assert.equal((await wrong.exited).code, 2);
    assert.match(wrong.output(), /^parlune: .*dictate-faster.*\n$/);
    await sleep(500);
    // the release, with nothing held, never reached the page
    assert.deepEqual(await delivered(), ["paste-last Pressed", "paste-last Released"]);
    assert.equal(await listening(), false);
    assert.equal(await mainVisible(), false);
  });
});
