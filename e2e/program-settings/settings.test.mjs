// The settings page in the real program under the private desktop, tried as a new user would after
// signing in with a stored session: the page at the window's default size (screenshot), start at
// login removing and writing the autostart entry of this home with the stored choice following,
// the invite link on the X clipboard, and a wheel turned over the window moving the navigation's
// active mark, and the dictation shortcut changed with real keys (Ctrl+Alt+D) ending ready.
import assert from "node:assert/strict";
import { execFileSync } from "node:child_process";
import { existsSync, mkdirSync, readdirSync, readFileSync } from "node:fs";
import { join } from "node:path";
import { after, before, describe, it } from "node:test";
import { sleep, waitFor } from "../app/harness.mjs";
import { activeWindow, geometry, run, windowNamed } from "../app/x11.mjs";
import { clickPath, programHome, signInWithStoredSession, startFakes, startRealProgram, stopProgramRun } from "../program/harness.mjs";

const shots = process.env.PARLUNE_ARTIFACTS ?? join(process.env.PARLUNE_BUILD_DIR ?? "build", "artifacts/program-settings");

let fakes;
let home;
let app;
let autostartDir;

const entries = () => (existsSync(autostartDir) ? readdirSync(autostartDir).filter((f) => f.endsWith(".desktop")) : []);
const stored = (key) => app.exec(`return localStorage.getItem(arguments[0]);`, [key]);
const activeMark = () => app.exec(`return document.querySelector('nav[aria-label="Settings sections"] button[aria-current="true"]')?.textContent ?? null;`);
const switchState = (name) => app.exec(`return document.querySelector('[role="switch"][aria-label="' + arguments[0] + '"]')?.getAttribute("aria-checked") ?? null;`, [name]);


before(async () => {
  fakes = await startFakes();
  home = programHome();
  autostartDir = join(home.env.XDG_CONFIG_HOME, "autostart");
  app = await startRealProgram(home);
  const session = await signInWithStoredSession(app, fakes, { email: "settings-user@example.test" });
  await fakes.backend("referral", { userId: session.user.id, answer: { referral_code: "Abc d", rewarded_count: 3 } });
});

after(() => stopProgramRun({ app, home, fakes }));

describe("settings in the program", () => {
  it("shows the page at the window's default size", async () => {
    await clickPath(app, "//nav[@aria-label='Main navigation']//button[normalize-space()='Settings']");
    await waitFor("the settings page", () => app.exec(`return !!document.querySelector('nav[aria-label="Settings sections"]');`), { timeout: 20000 });
    await waitFor("the invite code", () => app.exec(`return document.querySelector(".invite-code-label")?.textContent === "ABC D";`), { timeout: 20000 });
    await sleep(1500);
    mkdirSync(shots, { recursive: true });
    const id = windowNamed("Parlune");
    assert.ok(id, "the main window is on the screen");
    run("import", ["-window", id, join(shots, "settings-default-size.png")]);
    // 1180 x 780 as configured; the window manager may take a few pixels of height on a small screen
    const size = geometry(id);
    assert.equal(size.width, 1180);
    assert.ok(size.height >= 760 && size.height <= 780, `height ${size.height}`);
  });

  it("start at login off and on removes and writes the autostart entry; the stored choice follows", async () => {
    const name = "Start Parlune when I sign in";
    // the first start of a finished onboarding turned it on
    await waitFor("the autostart entry of the first start", () => entries().length === 1, { timeout: 20000 });
    await waitFor("the switch on", async () => (await switchState(name)) === "true", { timeout: 20000 });
    assert.match(readFileSync(join(autostartDir, entries()[0]), "utf8"), /^Exec=.*parlune/m);

    await clickPath(app, `//*[@role='switch'][@aria-label='${name}']`);
    await waitFor("the entry removed", () => entries().length === 0, { timeout: 20000 });
    await waitFor("the stored choice", async () => (await stored("parlune.desktop.startAtLogin")) === "false", { timeout: 20000 });
    assert.equal(await switchState(name), "false");

    await clickPath(app, `//*[@role='switch'][@aria-label='${name}']`);
    await waitFor("the entry written again", () => entries().length === 1, { timeout: 20000 });
    await waitFor("the stored choice", async () => (await stored("parlune.desktop.startAtLogin")) === "true", { timeout: 20000 });
  });

  it('"Copy invite link" puts the link on the X clipboard', async () => {
    await clickPath(app, "//button[normalize-space()='Copy invite link']");
    const clipboard = () => {
      try {
        return execFileSync("xclip", ["-o", "-selection", "clipboard"], { encoding: "utf8", timeout: 5000 });
      } catch {
        return "";
      }
    };
    await waitFor("the link on the clipboard", () => clipboard() === "https://parlune.app/invite/Abc%20d", { timeout: 20000 });
    await waitFor("the confirmation", () => app.exec(`return document.body.textContent.includes("Invite link copied — share it with a friend.");`), { timeout: 20000 });
  });

  it("a wheel turned over the window moves the navigation's active mark", async () => {
    await app.exec(`window.scrollTo({ top: 0, behavior: "instant" });`);
    await waitFor("the mark at the top", async () => (await activeMark()) === "Account", { timeout: 20000 });
    const id = windowNamed("Parlune");
    const at = geometry(id);
    run("xdotool", ["mousemove", String(at.x + Math.round(at.width / 2)), String(at.y + Math.round(at.height / 2))]);
    for (let i = 0; i < 8; i++) run("xdotool", ["click", "5"]);
    await waitFor("the mark to move on", async () => !["Account", null].includes(await activeMark()), { timeout: 20000 });
    assert.ok((await app.exec(`return window.scrollY;`)) > 0);
  });

  it("the dictation shortcut changed with real keys to Ctrl+Alt+D is reserved and says it is ready", async () => {
    const row = `document.querySelector("#audio-settings .settings-shortcut")`;
    const rowText = () => app.exec(`return ${row}?.textContent ?? "";`);
    const caps = () => app.exec(`return [...${row}.querySelectorAll(".shortcut-recorder kbd")].map((k) => k.textContent);`);
    await app.exec(`${row}.scrollIntoView({ block: "center" });`);
    await waitFor("the shortcut ready at the start", async () => (await rowText()).includes("Shortcut is ready."), { timeout: 20000 });
    const main = windowNamed("Parlune");
    run("xdotool", ["windowactivate", "--sync", main]);
    await waitFor("the main window active", () => activeWindow() === Number.parseInt(main, 16), { timeout: 20000 });
    await clickPath(app, "(//*[@id='audio-settings']//*[contains(@class,'settings-shortcut')])[1]//button[normalize-space()='Change']");
    await waitFor("the recorder listening", async () => (await rowText()).includes("Press your full combination"), { timeout: 20000 });
    run("xdotool", ["keydown", "ctrl+alt+d"]);
    run("xdotool", ["keyup", "d"]);
    run("xdotool", ["keyup", "alt"]);
    run("xdotool", ["keyup", "ctrl"]);
    // the recording over, and its confirmation ended by the registration's answer
    await waitFor("the new combination ready", async () => {
      const text = await rowText();
      return !text.includes("Press your full combination") && text.includes("Shortcut is ready.") && !text.includes("Checking availability");
    }, { timeout: 20000 });
    assert.deepEqual(await caps(), ["Ctrl", "Alt", "D"]);
    assert.equal(await stored("parlune.desktop.shortcut.v1"), "CommandOrControl+Alt+D");
    mkdirSync(shots, { recursive: true });
    run("import", ["-window", main, join(shots, "settings-shortcut-ready.png")]);
  });
});
