// The real program with its own front end under the private desktop (Xvfb, openbox, xcompmgr,
// PulseAudio, a session bus with the test tray host), against the fake backend on 127.0.0.1:
// the main window and the transparent overlay, the tray items reaching the page, switching the UI
// language, the pill's states and its quick actions, and the watchdog reloading a dead overlay page.
// Screenshots go to PARLUNE_ARTIFACTS. The program runs with --test-trace, which logs every app://
// request and every command with the window that made it.
import assert from "node:assert/strict";
import { spawn, execFileSync } from "node:child_process";
import { mkdirSync, readFileSync, writeFileSync } from "node:fs";
import { join } from "node:path";
import { after, before, describe, it as test } from "node:test";
import { transformWithOxc } from "vite";

import { freshHome, launch, sleep, startProgram, waitFor } from "../app/harness.mjs";
import { activeWindow, geometry, holdElsewhere, run, windowNamed } from "../app/x11.mjs";
import { startFakes } from "../program/harness.mjs";

const build = process.env.PARLUNE_BUILD_DIR;
const binary = process.env.PARLUNE_BIN ?? join(build, "parlune");
const shots = process.env.PARLUNE_ARTIFACTS ?? join(import.meta.dirname, "../render/out");
const hostDir = join(import.meta.dirname, "../../tools/tray_host");
const python = "/usr/bin/python3";

let home;
let log;
let fakes;
let tray;
let app;

// ---- the outside parts --------------------------------------------------------------------------

function startTrayHost() {
  const child = spawn(python, [join(hostDir, "sni_host.py")], { stdio: ["ignore", "pipe", "pipe"] });
  let out = "";
  child.stdout.on("data", (d) => (out += d));
  const exited = new Promise((r) => child.on("exit", r));
  const script = `import sys, json, dbus; sys.path.insert(0, sys.argv[1]); import sni_host
item = sni_host.Item(dbus.SessionBus(), sys.argv[2])
if sys.argv[3] == "menu": print(json.dumps([[i, l] for i, l, _ in item.menu_entries()]))
else: item.click(int(sys.argv[3]))`;
  const entry = () => /^item (\S+) id=parlune-tray/m.exec(out)?.[1];
  return {
    ready: () => out.includes("watcher ready"),
    entry,
    menu: () => JSON.parse(run(python, ["-c", script, hostDir, entry(), "menu"])),
    // Clicks the item at `index` of the menu order (hands_free, open, show_overlay, quit).
    click: (index) => {
      const items = JSON.parse(run(python, ["-c", script, hostDir, entry(), "menu"]));
      run(python, ["-c", script, hostDir, entry(), String(items[index][0])]);
    },
    stop: async () => {
      if (child.exitCode === null) child.kill("SIGTERM");
      await exited;
    },
  };
}

// ---- the program's trace and the screen -----------------------------------------------------------

const traceLines = () => readFileSync(log, "utf8").split("\n").filter((l) => l.startsWith("[Parlune] trace "));
const requests = (label) => traceLines().filter((l) => l.startsWith(`[Parlune] trace request ${label} `)).map((l) => l.split(" ").at(-1));
const commands = (label, cmd) => traceLines().filter((l) => l.startsWith(`[Parlune] trace command ${label} ${cmd} `));
const reloads = () => readFileSync(log, "utf8").split("\n").filter((l) => /overlay did not answer for \d+ ms; reloading its WebView/.test(l));

// The whole screen as the compositor shows it, after the web views have painted what they hold.
async function screenshot(name) {
  await settled();
  await sleep(2000);
  mkdirSync(shots, { recursive: true });
  const file = join(shots, `program-${name}.png`);
  run("import", ["-window", "root", file]);
  return file;
}

// RGB of a screenshot's pixels at the given points.
function pixels(file, points) {
  const width = Number(run("identify", ["-format", "%w", file]));
  const out = execFileSync("convert", [file, "-depth", "8", "rgb:-"], { maxBuffer: 64 << 20 });
  return points.map(({ x, y }) => {
    const at = (y * width + x) * 3;
    return [out[at], out[at + 1], out[at + 2]];
  });
}
const near = (a, b, tolerance = 12) => a.every((v, i) => Math.abs(v - b[i]) <= tolerance);

// ---- the pages --------------------------------------------------------------------------------------

async function inMain(fn) {
  await app.switchToLabel("main");
  return fn();
}
async function inOverlay(fn) {
  await app.switchToLabel("overlay");
  return fn();
}
const overlayShown = async () => (await app.call("plugin:window|is_visible", { label: "overlay" })).value === true;
const pillState = () => app.exec(`const p = document.querySelector(".desktop-overlay"); return p ? p.className : null;`);

// Visible text of the page outside the language picker (whose entries are the languages' own names).
const visibleTexts = () =>
  app.exec(`const out = new Set();
    const walk = document.createTreeWalker(document.body, NodeFilter.SHOW_TEXT);
    for (let n = walk.nextNode(); n; n = walk.nextNode()) {
      const text = n.textContent.trim();
      const el = n.parentElement;
      if (!text || !el || el.closest("select, .visually-hidden")) continue;
      if (el.getClientRects().length === 0 || getComputedStyle(el).visibility === "hidden") continue;
      out.add(text);
    }
    for (const el of document.querySelectorAll("[aria-label], [title]")) {
      if (el.closest("select") || el.getClientRects().length === 0) continue;
      for (const a of ["aria-label", "title"]) if (el.getAttribute(a)) out.add(el.getAttribute(a));
    }
    return [...out];`);

// Screen point of an element of the current page: the window's X position plus its box.
async function screenPoint(selector, windowName) {
  const box = await app.exec(
    `const el = document.querySelector(arguments[0]); if (!el) return null;
     const r = el.getBoundingClientRect(); return { x: r.x + r.width / 2, y: r.y + r.height / 2 };`,
    [selector],
  );
  assert.ok(box, `no ${selector}`);
  const g = geometry(windowName());
  return { x: Math.round(g.x + box.x), y: Math.round(g.y + box.y) };
}
const overlayId = () => windowNamed("Parlune Dictation");
// Clicks with the X pointer on the overlay's element that `find` (a script body) answers.
async function clickInOverlay(what, find) {
  await settled();
  // on a busy machine the page was still laid out at the window's last size when the window had
  // its new one, and a point read from it missed its item
  await waitFor(`the overlay's page at its window's size before the click on ${what}`, async () => {
    const now = geometry(overlayId());
    const [width, height] = await app.exec(`return [window.innerWidth, window.innerHeight];`);
    return width === now.width && height === now.height;
  });
  const box = await app.exec(`const el = (() => { ${find} })(); if (!el) return null;
    const r = el.getBoundingClientRect(); return { x: r.x + r.width / 2, y: r.y + r.height / 2 };`);
  assert.ok(box, `no ${what} in the overlay`);
  const g = geometry(overlayId());
  // a menu squeezed into a window that kept the pill's size would hide its items below the window
  assert.ok(box.x < g.width && box.y < g.height, `${what} at ${box.x},${box.y} lies outside the ${g.width} x ${g.height} overlay window`);
  run("xdotool", ["mousemove", String(Math.round(g.x + box.x)), String(Math.round(g.y + box.y)), "click", "1"]);
}
const menuItem = (text) => `return [...document.querySelectorAll(".overlay-menu-item")].find((e) => e.textContent.includes(${JSON.stringify(text)}));`;
// Waits until the overlay window keeps its place and size for 300 ms.
const settled = () =>
  waitFor("the overlay settled", async () => {
    const a = JSON.stringify(geometry(overlayId()));
    await sleep(300);
    return a === JSON.stringify(geometry(overlayId()));
  });

before(async () => {
  home = freshHome();
  log = join(home.dir, "program.log");
  writeFileSync(log, "");
  process.env.PARLUNE_E2E_LOG = log;
  fakes = await startFakes();
  tray = startTrayHost();
  await waitFor("the tray host", tray.ready);
  app = await startProgram({ binary, args: ["--test-trace"], home, env: { PARLUNE_TEST_WATCHDOG_SPEED: "10" } });
  await waitFor("the program's tray item", tray.entry, { timeout: 20000 });
});

after(async () => {
  await app?.stop();
  await tray?.stop();
  await fakes?.stop();
  home?.remove();
});

// A text table straight from its source file (the tables hold data only, no runtime imports).
async function loadTable(code) {
  const file = new URL(`../../frontend/src/i18n/tables/${code}.ts`, import.meta.url);
  const { code: js } = await transformWithOxc(readFileSync(file, "utf8"), `${code}.ts`);
  const module = await import(`data:text/javascript;base64,${Buffer.from(js).toString("base64")}`);
  return module[code.replace("-", "")];
}

// A call that never returns (a stuck page or driver) fails its test instead of stalling the run.
const it = (name, fn) => test(name, { timeout: 300000 }, fn);

describe("the program with its front end", () => {
  it("signed out: the overlay stays hidden and the tray's hands-free and show-icon items bring the main window forward", async () => {
    await waitFor("the sign-in screen", () => app.exec(`return !!document.querySelector(".signin-screen, form, input[type=email]");`), { timeout: 20000 });
    assert.equal(await overlayShown(), false);
    for (const [index, item] of [[0, "hands-free"], [2, "show microphone icon"]]) {
      assert.equal((await app.call("plugin:window|hide", { label: "main" })).ok, true);
      await waitFor("main hidden", async () => (await app.call("plugin:window|is_visible", { label: "main" })).value === false);
      tray.click(index);
      await waitFor(`main shown by the tray's ${item} item`, async () => (await app.call("plugin:window|is_visible", { label: "main" })).value === true);
    }
    assert.equal(await overlayShown(), false);
  });

  it("signed in: the main window shows the application and the overlay its pill, transparent over the desktop", async () => {
    const { session } = await fakes.backend("user", { email: "ada@example.test", full_name: "Ada Example" });
    await app.switchToLabel("main");
    // the onboarding is not the subject here: the user has finished it
    await app.exec(`localStorage.setItem("sb-127-auth-token", arguments[0]); localStorage.setItem("parlune.desktop.onboarding.v5", "done"); localStorage.setItem("parlune.desktop.releaseNotesSeen.v1", "0.4.25");`, [JSON.stringify(session)]);
    await app.wd("POST", "/refresh", {}); // the driver's reload, which waits for the page to load
    try {
      await waitFor("the application shell", () => app.exec(`return !!document.querySelector('.app-shell:not([aria-busy="true"]) .capture-view');`), { timeout: 20000 });
    } catch (error) {
      const page = await app.exec(`return [document.body.innerText.slice(0, 200), Object.keys(localStorage)];`).catch((e) => String(e));
      const auth = (await fakes.requests().catch(() => [])).filter?.((r) => r.path.startsWith("/auth")).map((r) => `${r.method} ${r.path}`);
      throw new Error(`${error.message}; page: ${JSON.stringify(page)}; backend: ${JSON.stringify(auth)}`);
    }
    await waitFor("the overlay shown", overlayShown, { timeout: 30000 });
    await inOverlay(() => waitFor("the idle pill", async () => (await pillState()) === "desktop-overlay idle"));
    // The window fits the idle pill (38 px and 6 px around it).
    await waitFor("the overlay sized to the pill", () => geometry(overlayId()).width === 44 && geometry(overlayId()).height === 44);
    const file = await screenshot("signed-in");
    // The overlay window is larger than its round pill: its corners show the desktop just beside it.
    const g = geometry(overlayId());
    const [topLeft, besideLeft, bottomRight, besideRight, centre] = pixels(file, [
      { x: g.x + 1, y: g.y + 1 },
      { x: g.x - 4, y: g.y + 1 },
      { x: g.x + g.width - 2, y: g.y + g.height - 2 },
      { x: g.x + g.width + 3, y: g.y + g.height - 2 },
      { x: g.x + Math.floor(g.width / 2), y: g.y + Math.floor(g.height / 2) },
    ]);
    assert.ok(near(topLeft, besideLeft) && near(bottomRight, besideRight), `corners ${topLeft} ${bottomRight}, desktop ${besideLeft}`);
    assert.ok(!near(centre, besideLeft), `centre ${centre}`);

    // Each window asked for the entry; only main asked for the application's modules.
    const overlayAssets = requests("overlay");
    assert.ok(overlayAssets.some((p) => /^\/assets\/DictationOverlay-.*\.js$/.test(p)), overlayAssets.join(" "));
    assert.deepEqual(overlayAssets.filter((p) => /\/MainShell-/.test(p)), []);
    assert.ok(requests("main").some((p) => /^\/assets\/MainShell-.*\.js$/.test(p)));
  });

  it("switching the UI language changes the texts of both windows and the tray's labels", async () => {
    await app.switchToLabel("main");
    const english = await visibleTexts();
    const before = commands("main", "set_tray_labels").length;
    await app.exec(`const s = document.querySelector(".language-select select"); s.value = "de"; s.dispatchEvent(new Event("change", { bubbles: true }));`);
    await waitFor("German texts", async () => (await app.exec(`return document.documentElement.lang;`)) === "de");
    await waitFor("set_tray_labels from main", () => commands("main", "set_tray_labels").length > before);
    await waitFor("the tray's German labels", () => {
      const labels = tray.menu().map(([, text]) => text);
      return labels[1] !== "Open Parlune" && labels[3] !== "Quit Parlune" && labels;
    });
    await screenshot("german");
    const german = await visibleTexts();
    // The product's name, "Feedback", which German uses as it stands, the key caps (the keyboard's
    // own names) and numbers are the same in every language.
    const keyCaps = ["Ctrl", "Shift", "Alt", "Space", "+"];
    const left = english.filter(
      (text) => german.includes(text) && !["Parlune", "Feedback", ...keyCaps].includes(text) && !/^\d+$/.test(text),
    );
    assert.deepEqual(left, [], "English texts still shown");
    await inOverlay(() =>
      waitFor("the overlay's German label", async () => (await app.exec(`return document.querySelector(".desktop-overlay").getAttribute("aria-label");`)) !== "Open Parlune quick actions"),
    );
    await app.switchToLabel("main");
    await app.exec(`const s = document.querySelector(".language-select select"); s.value = "en"; s.dispatchEvent(new Event("change", { bubbles: true }));`);
    await waitFor("English again", () => tray.menu()[1][1] === "Open Parlune");
  });

  it("the pill shows each state of a dictation", async () => {
    await app.switchToLabel("main");
    const states = [
      ["listening", "Speak now"],
      ["processing", "Finishing every word"],
      ["done", "Typed at your cursor"],
      ["error", "No speech detected"],
    ];
    for (const [state, message] of states) {
      // The main window re-sends its own (idle) state every 5 s: take the picture again if it came between.
      for (let attempt = 0; ; attempt += 1) {
        await app.switchToLabel("main");
        await app.call("plugin:event|emit_to", { target: { kind: "AnyLabel", label: "overlay" }, event: "dictation-overlay", payload: { state, message } });
        await app.switchToLabel("overlay");
        await waitFor(`the ${state} pill`, async () => (await pillState()) === `desktop-overlay ${state}`);
        assert.equal(await app.exec(`return document.querySelector(".overlay-text").textContent;`), message);
        const file = await screenshot(`pill-${state}`);
        if ((await pillState()) === `desktop-overlay ${state}`) {
          const g = geometry(overlayId());
          assert.ok(g.width >= 150, `the ${state} pill's window is ${g.width} wide`);
          const [centre, beside] = pixels(file, [{ x: g.x + Math.floor(g.width / 2), y: g.y + Math.floor(g.height / 2) }, { x: g.x - 4, y: g.y + 1 }]);
          assert.ok(!near(centre, beside), `the ${state} pill is not drawn`);
          break;
        }
        assert.ok(attempt < 3, `the ${state} pill did not stay`);
      }
    }
    await app.switchToLabel("main");
    await app.call("plugin:event|emit_to", { target: { kind: "AnyLabel", label: "overlay" }, event: "dictation-overlay", payload: { state: "idle", message: "Parlune is ready" } });
    await app.switchToLabel("overlay");
    await waitFor("the idle pill", async () => (await pillState()) === "desktop-overlay idle");
  });

  it("the pill's texts fit whole in English, German and Finnish, the window as wide as the pill", async () => {
    const sample = { keys: "Ctrl+V", time: "12:34" };
    const fill = (text) => text.replace(/\{(\w+)\}/g, (whole, name) => sample[name] ?? whole);
    const byState = {
      listening: ["speakNow", "handsFree"],
      meeting: ["recordingStop"],
      processing: ["openingMic", "finishing", "releaseToInsert", "pastingLast", "startingRecording", "preparingMeeting"],
      done: ["typed", "copiedPaste", "pasted", "meetingQueued"],
      error: ["micFailed", "noSpeech", "readyToCopy", "nothingInserted", "couldNotInsert", "finishDictationFirst", "meetingReview"],
    };
    const cut = [];
    try {
      for (const code of ["en", "de", "fi"]) {
        const table = await loadTable(code);
        await app.switchToLabel("main");
        await app.exec(`const s = document.querySelector(".language-select select"); s.value = arguments[0]; s.dispatchEvent(new Event("change", { bubbles: true }));`, [code]);
        await inOverlay(() => waitFor(`the overlay in ${code}`, async () => (await app.exec(`return document.documentElement.lang;`)) === code));
        for (const [state, keys] of Object.entries(byState)) {
          // Every text of the state in the pill as it stands: which fit, and which needs the most room.
          await app.switchToLabel("overlay");
          const measured = await app.exec(
            `const [state, texts] = arguments;
             // a copy beside the pill, so the page's own elements stay as the page made them
             const shown = document.querySelector(".overlay-pill-shell");
             const copy = shown.cloneNode(true);
             copy.style.position = "absolute";
             copy.style.visibility = "hidden";
             shown.parentElement.append(copy);
             const pill = copy.querySelector(".desktop-overlay"), label = pill.querySelector(".overlay-text");
             const out = texts.map((text) => {
               pill.className = "desktop-overlay " + state;
               label.textContent = text;
               return { text, fits: label.scrollWidth <= label.clientWidth, width: pill.getBoundingClientRect().width };
             });
             copy.remove();
             return out;`,
            [state, keys.map((key) => fill(table.overlayMessages[key]))],
          );
          for (const m of measured) if (!m.fits) cut.push(`${code} ${state}: ${m.text}`);
          const widest = measured.reduce((a, b) => (b.width > a.width ? b : a));
          // The widest one through the real road: the main window's event, the pill, the window's size.
          for (let attempt = 0; ; attempt += 1) {
            await app.switchToLabel("main");
            await app.call("plugin:event|emit_to", { target: { kind: "AnyLabel", label: "overlay" }, event: "dictation-overlay", payload: { state, message: widest.text } });
            await app.switchToLabel("overlay");
            await waitFor(`the ${state} pill`, async () => (await pillState()) === `desktop-overlay ${state}`);
            const file = await screenshot(`pill-${code}-${state}`);
            if ((await pillState()) !== `desktop-overlay ${state}`) {
              assert.ok(attempt < 3, `the ${state} pill did not stay`);
              continue;
            }
            const g = geometry(overlayId());
            assert.ok(g.width >= Math.ceil(widest.width), `${code} ${state}: the window (${g.width}) is narrower than the pill (${widest.width})`);
            run("convert", [file, "-crop", `${g.width + 16}x${g.height + 16}+${g.x - 8}+${g.y - 8}`, "+repage", file]);
            break;
          }
        }
      }
      assert.deepEqual(cut, [], "pill texts cut");
    } finally {
      await app.switchToLabel("main");
      await app.exec(`const s = document.querySelector(".language-select select"); s.value = "en"; s.dispatchEvent(new Event("change", { bubbles: true }));`);
      await app.call("plugin:event|emit_to", { target: { kind: "AnyLabel", label: "overlay" }, event: "dictation-overlay", payload: { state: "idle", message: "Parlune is ready" } });
      await app.switchToLabel("overlay");
      await waitFor("the idle pill", async () => (await pillState()) === "desktop-overlay idle");
    }
  });

  it("push-to-talk held by another X client: the capture view shows the refusal, and Try again registers it once the other client let go", async () => {
    const accel = "CommandOrControl+Shift+Space";
    const registered = async () => (await app.call("plugin:global-shortcut|is_registered", { shortcut: accel })).value === true;
    await app.switchToLabel("main");
    const session = await app.exec(`return localStorage.getItem("sb-127-auth-token");`);
    assert.ok(session, "signed in");
    // Signed out, the page holds no combination; the other client takes push-to-talk meanwhile.
    await app.exec(`localStorage.removeItem("sb-127-auth-token");`);
    await app.wd("POST", "/refresh", {});
    await waitFor("signed out", () => app.exec(`return !!document.querySelector("input[type=email]");`), { timeout: 30000 });
    await waitFor("push-to-talk released", async () => !(await registered()), { timeout: 30000 });
    const release = await holdElsewhere(0x20, 0x4 | 0x1);
    let released = false;
    try {
      await app.exec(`localStorage.setItem("sb-127-auth-token", arguments[0]);`, [session]);
      await app.wd("POST", "/refresh", {});
      const refusal = await waitFor(
        "the refusal in the capture view",
        () => app.exec(`const e = document.querySelector(".capture-card .card-error"); return e && e.textContent;`),
        { timeout: 30000 },
      );
      assert.equal(refusal, `Your computer could not reserve this shortcut: ${accel} is already in use by another program.`);
      await screenshot("shortcut-refused");
      await release();
      released = true;
      // nothing retries on its own
      await sleep(1000);
      assert.equal(await registered(), false);
      await app.exec(`document.querySelector(".card-retry").click();`);
      await waitFor("push-to-talk registered again", registered, { timeout: 30000 });
      await waitFor("the refusal gone", async () => !(await app.exec(`return !!document.querySelector(".capture-card .card-error");`)), { timeout: 30000 });
    } finally {
      if (!released) await release();
    }
    await waitFor("the overlay shown again", overlayShown, { timeout: 30000 });
  });

  it("the pill's quick actions and audio pickers leave the focus in the other program; hiding calls overlay_set_visible, the tray shows it again", async () => {
    const other = launch("xmessage", ["-geometry", "300x120+80+80", "another application"]);
    try {
      const id = Number.parseInt(await waitFor("the other window", () => windowNamed("xmessage")), 16);
      run("xdotool", ["windowactivate", "--sync", String(id)]);
      await waitFor("the other window active", () => activeWindow() === id);
      await app.switchToLabel("overlay");
      await settled();
      const pill = await screenPoint(".desktop-overlay", overlayId);
      run("xdotool", ["mousemove", String(pill.x), String(pill.y), "click", "1"]);
      await waitFor("the quick actions", () => app.exec(`return !!document.querySelector(".overlay-menu");`));
      await settled();
      await screenshot("quick-actions");
      assert.equal(activeWindow(), id, "the overlay took the focus");
      // The audio pickers list the sound server's devices and open by pointer alone.
      await clickInOverlay("the audio item", menuItem("Microphones & sound"));
      await waitFor("the audio pickers", () => app.exec(`return document.querySelectorAll(".device-select-trigger").length === 3;`));
      await clickInOverlay("the meeting microphone picker", `return document.querySelectorAll(".device-select-trigger")[1];`);
      await waitFor("the sound server's microphones", async () => {
        const names = await app.exec(`return [...document.querySelectorAll("[role='option']")].map((o) => o.textContent);`);
        return names.some((n) => n.includes("FakeMic")) && names;
      });
      await screenshot("microphone-picker");
      assert.equal(activeWindow(), id, "the picker took the focus");
      await clickInOverlay("the way back", `return document.querySelector(".overlay-audio-pickers > button");`);
      await waitFor("the actions again", () => app.exec(`return !!document.querySelector(".overlay-actions");`));
      const hidesBefore = commands("overlay", "overlay_set_visible").length;
      await clickInOverlay("the hide item", menuItem("Hide microphone icon"));
      await waitFor("the overlay hidden", async () => !(await overlayShown()));
      assert.ok(commands("overlay", "overlay_set_visible").length > hidesBefore);
      assert.equal(await app.exec(`return JSON.parse(localStorage.getItem("parlune.desktop.overlay.preferences")).hidden;`), true);
      assert.equal(activeWindow(), id, "hiding took the focus");
    } finally {
      await other.stop();
    }
    // Signed in, the tray's "Show microphone icon" clears the stored choice and shows the overlay.
    tray.click(2);
    await waitFor("the overlay shown again", overlayShown, { timeout: 30000 });
    await app.switchToLabel("overlay");
    await waitFor("the stored choice cleared", () => app.exec(`return JSON.parse(localStorage.getItem("parlune.desktop.overlay.preferences")).hidden === false;`));
  });

  it("move mode: dragging the handle moves the overlay, and after finishing it stays at the dragged spot", async () => {
    await app.switchToLabel("overlay");
    await waitFor("the idle pill", async () => (await pillState()) === "desktop-overlay idle");
    await clickInOverlay("the pill", `return document.querySelector(".desktop-overlay");`);
    await waitFor("the quick actions", () => app.exec(`return !!document.querySelector(".overlay-menu");`));
    await clickInOverlay("the move item", menuItem("Move microphone icon"));
    await waitFor("the move bar", () => app.exec(`return !!document.querySelector(".overlay-move-bar");`)).catch((error) => {
      throw new Error(`${error.message}; the watchdog reloaded the overlay ${reloads().length} times`);
    });
    await settled();
    const start = geometry(overlayId());
    const handle = await app.exec(`const r = document.querySelector("[aria-label='Drag microphone icon']").getBoundingClientRect();
      return { x: r.x + r.width / 2, y: r.y + r.height / 2 };`);
    const from = { x: Math.round(start.x + handle.x), y: Math.round(start.y + handle.y) };
    const storedSpot = () => app.exec(`return localStorage.getItem("parlune.desktop.overlay.preferences");`);
    const spotBefore = await storedSpot();
    run("xdotool", ["mousemove", String(from.x), String(from.y), "mousedown", "1"]);
    for (let i = 1; i <= 8; i += 1) {
      await sleep(60);
      run("xdotool", ["mousemove", String(from.x - 50 * i), String(from.y - 40 * i)]);
    }
    await sleep(200);
    run("xdotool", ["mouseup", "1"]);
    await waitFor("the overlay dragged", () => geometry(overlayId()).x <= start.x - 300);
    const dragged = geometry(overlayId());
    // the spot is stored a moment after the last move
    await waitFor("the dragged spot stored", async () => (await storedSpot()) !== spotBefore);
    await clickInOverlay("the finish button", `return document.querySelector("[aria-label='Finish moving']");`);
    await waitFor("the idle pill again", async () => (await pillState()) === "desktop-overlay idle");
    await waitFor("the window fitted to the pill", () => geometry(overlayId()).width === 44);
    await sleep(1500); // the pill follows the cursor's monitor every 300 ms: it must stay put
    const prefs = await app.exec(`return JSON.parse(localStorage.getItem("parlune.desktop.overlay.preferences"));`);
    const monitor = (await app.call("plugin:window|monitor_from_point", { label: "overlay", x: dragged.x, y: dragged.y })).value;
    const area = { x: monitor.workArea.position.x, y: monitor.workArea.position.y, width: monitor.workArea.size.width, height: monitor.workArea.size.height };
    const place = (w, h, px, py) => ({
      x: Math.round(area.x + 14 + ((area.width - w - 28) * px) / 100),
      y: Math.round(area.y + 14 + ((area.height - h - 28) * py) / 100),
    });
    const end = geometry(overlayId());
    const expected = place(44, 44, prefs.x, prefs.y);
    assert.ok(Math.abs(end.x - expected.x) <= 1 && Math.abs(end.y - expected.y) <= 1, `at ${end.x},${end.y}, stored spot ${expected.x},${expected.y}`);
    // the stored percentages describe where the move bar was dropped (whole percentages)
    const bar = place(dragged.width, dragged.height, prefs.x, prefs.y);
    assert.ok(Math.abs(bar.x - dragged.x) <= (area.width - dragged.width - 28) / 200 + 1, `bar dropped at ${dragged.x}, stored ${bar.x}`);
    assert.ok(Math.abs(bar.y - dragged.y) <= (area.height - dragged.height - 28) / 200 + 1, `bar dropped at ${dragged.y}, stored ${bar.y}`);
    await screenshot("moved");
  });

  it("a live overlay page is never reloaded; one that stops answering pings is reloaded once", async () => {
    // The watchdog's clock runs ten times faster here: a ping every 0.6 s, a reload after 2 s of silence.
    const pongs = () => commands("overlay", "overlay_pong").length;
    const first = pongs();
    await sleep(3500);
    assert.ok(pongs() >= first + 3, "the overlay does not answer pings");
    assert.deepEqual(reloads(), []);
    await app.switchToLabel("overlay");
    await app.install();
    await app.exec(`const h = window.__harness; const page = h.page;
      h.page = (text) => { if (!text.includes('"overlay-ping"')) page(text); };
      window.__deaf = true;`);
    await waitFor("the reload", () => reloads().length === 1, { timeout: 20000 });
    const afterReload = pongs();
    await waitFor("the reloaded page answering", () => pongs() > afterReload + 2, { timeout: 30000 });
    await app.switchToLabel("overlay");
    assert.equal(await app.exec(`return window.__deaf === true;`), false);
    await sleep(2500);
    assert.equal(reloads().length, 1);
  });
});
