// The guided set-up in the real program, as a new user goes through it: a stored session and no
// finished onboarding. The virtual microphone fed by paplay shows its level, the shortcut is
// registered, a practice dictation held with xdotool shows its text in the step and types nothing
// into the other program, the same road in the real-application step puts the text into that
// program, the phone step's QR figure decodes to the store link, and finishing with the box checked
// leaves the XDG autostart entry and the survey row; the next start goes straight to the
// application. A second run with the box unchecked leaves no entry and stores "false".
import assert from "node:assert/strict";
import { execFileSync, spawn } from "node:child_process";
import { existsSync, mkdirSync, mkdtempSync, readdirSync, readFileSync, rmSync } from "node:fs";
import { tmpdir } from "node:os";
import { join } from "node:path";
import { after, before, describe, it } from "node:test";
import { sleep, waitFor } from "../app/harness.mjs";
import { buildDir, click, programHome, SESSION_STORAGE_KEY, startFakes, startRealProgram } from "../program/harness.mjs";
import { placeWindow, pushToTalk, startPasteTarget } from "../dictation-road/road.mjs";

const shots = join(buildDir, "artifacts", "program-onboarding");
const PHRASE = "Parlune is ready for my next idea.";
// the store address the page is built with, and the query the set-up adds
const LINK = "https://apps.apple.com/app/parlune?ct=desktop_onboarding&utm_source=desktop&utm_campaign=onboarding";

let fakes;
let dir;
let wav;
const running = [];

/** The whole screen once the main window has painted what its page shows now. */
async function screenshot(app, name) {
  await app.execAsync(`const done = arguments[0]; requestAnimationFrame(() => requestAnimationFrame(() => done(null)));`);
  await sleep(700);
  mkdirSync(shots, { recursive: true });
  const file = join(shots, `${name}.png`);
  execFileSync("import", ["-window", "root", file]);
  return file;
}

/** Plays the phrase into the virtual microphone; `stop()` ends it early. */
function playPhrase({ loop = false } = {}) {
  let child;
  let stopped = false;
  const once = () => {
    child = spawn("paplay", ["--device=micfeed", wav], { stdio: "ignore" });
    return new Promise((resolve) => child.once("exit", resolve));
  };
  const done = (async () => {
    do await once();
    while (loop && !stopped);
  })();
  return {
    done,
    stop() {
      stopped = true;
      if (child?.exitCode === null) child.kill("SIGTERM");
      return done;
    },
  };
}

before(async () => {
  dir = mkdtempSync(join(tmpdir(), "parlune-program-onboarding-"));
  wav = join(dir, "phrase.wav");
  execFileSync("espeak-ng", ["-v", "en-us", "-s", "150", "-w", wav, PHRASE]);
  fakes = await startFakes();
  await fakes.stt("scenario", { scenario: { behaviour: "normal", phrase: PHRASE } });
});

after(async () => {
  for (const stop of running.splice(0).reverse()) await stop();
  await fakes?.stop();
  if (dir) rmSync(dir, { recursive: true, force: true });
});

/** A new user whose session is stored, as after signing in, with the onboarding not finished. */
async function newUserProgram(email) {
  const home = programHome();
  const app = await startRealProgram(home);
  running.push(async () => {
    await app.stop().catch(() => {});
    await home.stopStrays();
    home.remove();
  });
  const { user, session } = await fakes.backend("user", { email });
  await app.exec(`localStorage.clear(); localStorage.setItem(arguments[0], arguments[1]); location.reload();`, [SESSION_STORAGE_KEY, JSON.stringify(session)]);
  await sleep(200);
  await waitFor("the set-up", () => app.exec(`return !!document.querySelector(".onboarding-shell [data-step='welcome']");`), { timeout: 30000 });
  placeWindow("Parlune", 0, 0);
  return { home, app, userId: user.id };
}

/** Clicks, through the driver, the button whose text is `text` (or that holds a heading `text`). */
async function press(app, text, { timeout = 30000 } = {}) {
  const xpath = `//button[normalize-space()=${JSON.stringify(text)} or .//strong[normalize-space()=${JSON.stringify(text)}]]`;
  let id;
  await waitFor(`the button "${text}"`, async () => {
    const found = await app.wd("POST", "/elements", { using: "xpath", value: xpath });
    const enabled = [];
    for (const el of found) {
      const ref = Object.values(el)[0];
      if (await app.wd("GET", `/element/${ref}/enabled`)) enabled.push(ref);
    }
    id = enabled[0];
    return !!id;
  }, { timeout });
  await app.wd("POST", `/element/${id}/click`, {});
}

const stepShows = (app, step) => app.exec(`return !!document.querySelector(arguments[0]);`, [`[data-step="${step}"]`]);
const pageText = (app) => app.exec(`return document.querySelector(".onboarding-card")?.innerText ?? "";`);
async function waitForText(app, text, timeout = 30000) {
  await waitFor(`"${text}"`, async () => (await pageText(app)).includes(text), { timeout });
}

/** Holds push-to-talk while the phrase plays into the microphone, then lets go. */
async function dictate(app, listeningText) {
  await pushToTalk.down();
  try {
    if (listeningText) await waitForText(app, listeningText);
    else await sleep(1500);
    await playPhrase().done;
    await sleep(300);
  } finally {
    await pushToTalk.up();
  }
}

/** Welcome to the practice's end; `startAtLogin` sets the practice's box. */
async function walkThroughPractice(app, target, { startAtLogin, shots: withShots }) {
  if (withShots) await screenshot(app, "1-welcome");
  await press(app, "Set up Parlune");
  await press(app, "Writing emails & messages by voice");
  if (withShots) await screenshot(app, "2-use-case");
  await press(app, "Continue");

  await press(app, "Allow microphone");
  const feed = playPhrase({ loop: true });
  try {
    await waitFor("the live level", () => app.exec(`return document.querySelectorAll(".mic-meter i.lit").length > 0;`), { timeout: 60000, interval: 20 });
    if (withShots) await screenshot(app, "3-microphone");
  } finally {
    await feed.stop();
  }
  await press(app, "Use this microphone");

  await waitForText(app, "Shortcut is ready.");
  if (withShots) await screenshot(app, "4-shortcut");
  await press(app, "Use this shortcut");

  // the practice: the other program has the focus, but nothing is typed into it
  await waitForText(app, "Hold these keys to start");
  target.focus();
  await dictate(app, "Listening — keep holding");
  await waitFor("the practice text", () => app.exec(`return document.querySelector(".practice-text")?.textContent === arguments[0];`, [PHRASE]), { timeout: 30000 });
  await sleep(1500); // an insertion would have landed by now
  assert.equal(target.text(), "");
  const checked = await app.exec(`return document.querySelector(".startup-choice input").checked;`);
  assert.equal(checked, true, "the box starts checked");
  if (!startAtLogin) await app.exec(`document.querySelector(".startup-choice input").click();`);
  if (withShots) await screenshot(app, "5-practice");
  await press(app, "Continue");
  await waitFor("the real-application step", () => stepShows(app, "real_app"));
}

function autostartEntries(home) {
  const folder = join(home.env.XDG_CONFIG_HOME, "autostart");
  return existsSync(folder) ? readdirSync(folder).map((name) => join(folder, name)) : [];
}

const stored = (app, key) => app.exec(`return localStorage.getItem(arguments[0]);`, [key]);

describe("the guided set-up in the real program", () => {
  it("a new user goes through every step, the entry and the survey row stay, the next start opens the application", async () => {
    const { home, app, userId } = await newUserProgram("onboarding-new@example.test");
    const dir2 = mkdtempSync(join(dir, "target-"));
    const target = await startPasteTarget(dir2, "Onboarding paste target");
    running.push(() => target.stop());
    placeWindow(target.title, 1200, 80);
    await sleep(800);
    await walkThroughPractice(app, target, { startAtLogin: true, shots: true });

    // the real-application step: the same road puts the text into the other program
    target.focus();
    await dictate(app, null);
    await waitFor("the text in the other program", () => target.text() === PHRASE, { timeout: 30000 });
    await waitForText(app, "Text inserted — that’s all there is to it.");
    await screenshot(app, "6-real-app");
    await press(app, "Continue");

    await waitFor("the meetings step", () => stepShows(app, "meetings"));
    await screenshot(app, "7-meetings");
    await press(app, (await pageText(app)).includes("Maybe later") ? "Maybe later" : "Continue");

    // the phone step: the figure on the screen decodes to the store link
    await waitFor("the phone step", () => stepShows(app, "phone"));
    await sleep(500);
    const phone = await screenshot(app, "8-phone");
    const decoded = execFileSync("zbarimg", ["-q", "--raw", "-Sbinary", phone]).toString("utf8").replace(/\n$/, "");
    assert.equal(decoded, LINK);

    // the backend has no answer of this user: the survey comes after the phone step
    await press(app, "Continue");
    await waitFor("the survey", () => stepShows(app, "survey"));
    await click(app, "input[value='youtube']");
    await screenshot(app, "9-survey");
    await press(app, "Finish setup");
    await waitFor("the application", () => app.exec(`return !!document.querySelector(".app-shell:not([aria-busy='true'])");`), { timeout: 30000 });
    await screenshot(app, "10-application");

    const entries = autostartEntries(home);
    assert.equal(entries.length, 1, "one autostart entry");
    const entry = readFileSync(entries[0], "utf8");
    assert.match(entry, /^Exec=.*parlune/m);
    assert.equal(await stored(app, "parlune.desktop.startAtLogin"), "true");
    assert.equal(await stored(app, "parlune.desktop.onboarding.v5"), "done");
    const rows = (await fakes.backend("rows?table=acquisition_survey")).filter((r) => r.user_id === userId);
    assert.deepEqual(rows.map((r) => [r.source, r.platform, r.placement]), [["youtube", "linux", "desktop_onboarding"]]);

    // the next start goes straight to the application
    await app.stop();
    const again = await startRealProgram(home);
    running.push(() => again.stop().catch(() => {}));
    await waitFor("the application", () => again.exec(`return !!document.querySelector(".app-shell:not([aria-busy='true'])");`), { timeout: 30000 });
    assert.equal(await again.exec(`return !!document.querySelector(".onboarding-shell");`), false);
    await again.stop();
  });

  it("with the box unchecked: no autostart entry, and \"false\" stored", async () => {
    const { home, app } = await newUserProgram("onboarding-no-start@example.test");
    const dir2 = mkdtempSync(join(dir, "target-"));
    const target = await startPasteTarget(dir2, "Onboarding second target");
    running.push(() => target.stop());
    placeWindow(target.title, 1200, 80);
    await walkThroughPractice(app, target, { startAtLogin: false, shots: false });
    await press(app, "Skip for now");
    await waitFor("the meetings step", () => stepShows(app, "meetings"));
    await press(app, (await pageText(app)).includes("Maybe later") ? "Maybe later" : "Continue");
    await waitFor("the phone step", () => stepShows(app, "phone"));
    await press(app, "Continue");
    await press(app, "Skip and finish");
    await waitFor("the application", () => app.exec(`return !!document.querySelector(".app-shell:not([aria-busy='true'])");`), { timeout: 30000 });
    assert.deepEqual(autostartEntries(home), []);
    assert.equal(await stored(app, "parlune.desktop.startAtLogin"), "false");
  });
});
