// The library in the real program, tried as a new user would with transcripts at the fake backend,
// a local dictation and a kept meeting recording in place: the library opens (screenshot), a search
// narrows the list, a transcript opens in its dialog (screenshot), plays with the highlight
// following (screenshot) and a click on a word moves the audio there, a rename reaches the list and
// the backend, Ctrl+S saves a corrected text (the program binds nothing to it), "Download .md" lands
// in the download folder, "Open in web app" reaches the browser with "/history", and deleting the
// local dictation asks in the program's own dialog (screenshot): Enter, on Cancel, keeps the entry,
// OK deletes it; a dictations tab of 2,000 entries scrolls to its end, where the last one opens.
// Everything but the dialog goes through the driver; the dialog through X.
import assert from "node:assert/strict";
import { copyFileSync, existsSync, mkdirSync, mkdtempSync, readdirSync, readFileSync, renameSync, rmSync, writeFileSync } from "node:fs";
import { tmpdir } from "node:os";
import { join } from "node:path";
import { after, before, describe, it } from "node:test";
import { sleep, waitFor } from "../app/harness.mjs";
import { clientWindows, props, run } from "../app/x11.mjs";
import { buildDir, click, programHome, signInWithStoredSession, startFakes, startRealProgram, stopProgramRun } from "../program/harness.mjs";

const { soxWav } = await import(join(buildDir, "js/tests/support/speech.js"));
// screenshots, to be looked at
const shots = process.env.PARLUNE_ARTIFACTS ?? join(buildDir, "artifacts", "program-library");
const KEYS = { enter: "\uE007", control: "\uE009" };
const WORD_MS = 300;

let fakes;
let home;
let app;
let dir;
let downloads;
let userId;
let webApp;

const iso = (minutesAgo) => new Date(Date.now() - minutesAgo * 60_000).toISOString();

function meetingRow() {
  const texts = [
    "Good morning everyone and welcome to the weekly planning call for the spring release.",
    "Thanks. The budget looks fine and the design review is done, so we can start on the build next week.",
    "Then let us agree on the dates and send the notes to the whole team this afternoon.",
  ];
  let index = 0;
  const words = [];
  const segments = texts.map((text, s) => {
    const startMs = index * WORD_MS;
    for (const word of text.split(" ")) {
      words.push({ text: (index === 0 ? "" : " ") + word, startMs: index * WORD_MS, endMs: index * WORD_MS + WORD_MS - 20, speaker: s % 2 });
      index++;
    }
    return { speaker: s % 2, startMs, endMs: index * WORD_MS - 20, text };
  });
  return {
    id: "weekly", user_id: userId, title: "Weekly planning", language: "en", duration_seconds: 20, source: "recording", status: "completed",
    original_filename: "Parlune Desktop meeting started 2026-12-01T09-00-00Z.wav", created_at: iso(30),
    transcript: texts.join(" "), speaker_segments: segments, word_timestamps: words, speaker_labels: { 0: "Ana" },
    ai_insights: { summary: "The release is planned.", decisions: ["Start the build next week"], action_items: [{ task: "Send the notes", owner: "Ana" }], speaker_names: [] },
    ai_insights_status: "completed", ai_insights_language: "en", ai_insights_language_regenerations: 0,
  };
}

const plainRow = (id, title, minutesAgo) => ({
  id, user_id: userId, title, language: "en", duration_seconds: 95, source: "recording", status: "completed",
  created_at: iso(minutesAgo), transcript: `The words of ${title}.`, ai_insights_status: "completed",
});

/** The driver's id of the element `css` whose text holds `text` (or the first one without `text`). */
async function element(css, text) {
  const marked = await app.exec(
    `const [css, text] = arguments;
     const found = [...document.querySelectorAll(css)].find((e) => text === null || (e.textContent ?? "").includes(text) || e.getAttribute("aria-label") === text);
     if (!found) return false;
     document.querySelectorAll("[data-e2e]").forEach((e) => e.removeAttribute("data-e2e"));
     found.setAttribute("data-e2e", "target");
     return true;`,
    [css, text ?? null],
  );
  if (!marked) throw new Error(`no ${css} ${text ?? ""}`);
  return Object.values(await app.wd("POST", "/element", { using: "css selector", value: '[data-e2e="target"]' }))[0];
}

async function clickOn(css, text) {
  await app.wd("POST", `/element/${await element(css, text)}/click`, {});
}

async function typeInto(css, keys) {
  await app.wd("POST", `/element/${await element(css)}/value`, { text: keys });
}

async function screenshot(name) {
  mkdirSync(shots, { recursive: true });
  // The driver answers a screenshot after the page's next rendering update, which a page at rest
  // never makes: a change of a custom property nothing uses asks for one until the answer is there.
  let answered = false;
  const shot = app.wd("GET", "/screenshot").finally(() => (answered = true));
  shot.catch(() => {}); // its failure is thrown below
  for (let turn = 0; !answered; turn++) {
    await app.exec(`document.documentElement.style.setProperty("--screenshot-turn", arguments[0]);`, [String(turn)]);
    await sleep(100);
  }
  writeFileSync(join(shots, name), Buffer.from(await shot, "base64"));
}

/** The program's own dialog over its main window: a window titled "Parlune" that belongs to another. */
function programDialogs() {
  return clientWindows().filter((w) => w.name === "Parlune" && /window id # 0x[0-9a-f]+/.test(props(w.id, "WM_TRANSIENT_FOR")));
}

/** Waits for the dialog, checks what it is, answers it with `keys` and waits until it is gone. */
async function answerDialog(keys, screenshotName) {
  let dialog;
  await waitFor("the program's dialog", () => (dialog = programDialogs()[0]) !== undefined, { timeout: 30000 });
  assert.match(props(dialog.id, "_NET_WM_WINDOW_TYPE"), /_NET_WM_WINDOW_TYPE_DIALOG/);
  assert.match(props(dialog.id, "_NET_WM_STATE"), /_NET_WM_STATE_MODAL/);
  if (screenshotName) {
    mkdirSync(shots, { recursive: true });
    run("import", ["-window", "root", join(shots, screenshotName)]);
  }
  run("xdotool", ["windowactivate", "--sync", dialog.id]);
  run("xdotool", ["key", "--delay", "100", ...keys]);
  await waitFor("the dialog closed", () => programDialogs().length === 0, { timeout: 30000 });
}

const shown = (css) => app.exec(`return [...document.querySelectorAll(arguments[0])].map((e) => e.textContent.trim());`, [css]);
const backendRow = async (id) => (await fakes.backend("rows?table=transcriptions")).find((row) => row.id === id);

before(async () => {
  dir = mkdtempSync(join(tmpdir(), "parlune-program-library-"));
  const recording = soxWav(dir, "weekly", "whitenoise", 20);
  fakes = await startFakes();
  webApp = `${fakes.url}/web-app`;
  home = programHome();
  downloads = join(home.dir, "Downloads");
  mkdirSync(home.env.XDG_CONFIG_HOME, { recursive: true });
  writeFileSync(join(home.env.XDG_CONFIG_HOME, "user-dirs.dirs"), `XDG_DOWNLOAD_DIR="${downloads}"\n`);
  app = await startRealProgram(home, { env: { PARLUNE_TEST_WEB_APP_URL: webApp } });
  const session = await signInWithStoredSession(app, fakes, { email: "library-user@example.test" });
  userId = session.user.id;
  await fakes.backend("rows", {
    table: "transcriptions",
    rows: [meetingRow(), plainRow("budget", "Budget review", 60), plainRow("standup", "Team standup", 90)],
  });

  // the meeting's recording, kept in the program's playback folder as a finished meeting leaves it
  const data = readdirSync(home.env.XDG_DATA_HOME).map((d) => join(home.env.XDG_DATA_HOME, d)).find((d) => existsSync(join(d, "webview")));
  assert.ok(data, "the program's data folder");
  mkdirSync(join(data, "playback"), { recursive: true });
  const kept = join(data, "playback", "weekly.wav");
  copyFileSync(recording, kept);
  await app.exec(
    `localStorage.setItem("parlune.desktop.localAudio.v1", JSON.stringify([{ transcriptionId: "weekly", userId: arguments[0], path: arguments[1], retainedAt: new Date().toISOString() }]));`,
    [userId, kept],
  );
  // a dictation kept on this computer
  await app.execAsync(
    `const [userId, done] = arguments;
     const open = indexedDB.open("parlune-desktop-dictations", 1);
     open.onupgradeneeded = () => open.result.createObjectStore("history", { keyPath: "id" });
     open.onsuccess = () => {
       const tx = open.result.transaction("history", "readwrite");
       tx.objectStore("history").put({ id: "local-1", userId, text: "Remember to book the room for Thursday.", createdAt: new Date().toISOString(), durationSeconds: 4 });
       tx.oncomplete = () => { open.result.close(); done(true); };
     };`,
    [userId],
  );
});

after(async () => {
  await stopProgramRun({ app, home, fakes });
  if (dir) rmSync(dir, { recursive: true, force: true });
});

describe("the library in the program", () => {
  it("opens with the local dictation, searches the meetings and opens a transcript in its dialog", async () => {
    await clickOn(".nav-item", "Library");
    await waitFor("the library", () => app.exec(`return !!document.querySelector(".library-panel");`), { timeout: 30000 });
    await clickOn(".library-refresh");
    await waitFor("the local dictation", async () => (await shown(".quick-item")).some((t) => t.includes("book the room")), { timeout: 30000 });
    await screenshot("library.png");

    await clickOn('[role="tab"]', "Meetings & recordings");
    await waitFor("three meetings", async () => (await shown(".library-title")).length === 3, { timeout: 30000 });
    await typeInto('input[type="search"]', "standup");
    await waitFor("the search's answer", async () => JSON.stringify(await shown(".library-title")) === JSON.stringify(["Team standup"]), { timeout: 30000 });
    await clickOn('button[aria-label="Clear search"]');
    await waitFor("all meetings again", async () => (await shown(".library-title")).length === 3, { timeout: 30000 });

    await clickOn(".meeting-item", "Weekly planning");
    await waitFor("the player", () => app.exec(`const a = document.querySelector(".library-detail audio"); return !!a && a.readyState >= 1;`), { timeout: 30000 });
    await screenshot("details.png");
  });

  it("plays with the highlight following, and a click on a word moves the audio into that word", async () => {
    await clickOn(".audio-play");
    await waitFor("playback past the fourth word", () => app.exec(`return document.querySelector(".library-detail audio").currentTime > 1.3;`), { timeout: 30000 });
    // the highlight moves on the page's next frames, which a busy machine delays: it is read until
    // the current word is the one the audio plays (give or take two)
    let state;
    await waitFor("the highlight at the audio's word", async () => {
      state = await app.exec(`
        const audio = document.querySelector(".library-detail audio");
        const current = [...document.querySelectorAll(".rw.current")].map((e) => Number(e.dataset.w));
        return { time: audio.currentTime, current, spoken: document.querySelectorAll(".rw.spoken").length, active: [...document.querySelectorAll("section.active")].map((e) => Number(e.dataset.seg)) };`);
      return state.current.length === 1 && Math.abs(state.current[0] - Math.floor((state.time * 1000) / WORD_MS)) <= 2;
    }, { timeout: 30000 });
    assert.equal(state.current.length, 1, "one current word");
    assert.equal(state.spoken, state.current[0]);
    assert.deepEqual(state.active, [0]);
    await screenshot("playing.png");

    // word 40 lies in the third turn
    await app.exec(`
      const audio = document.querySelector(".library-detail audio");
      window.__seekedAt = null;
      audio.addEventListener("seeked", () => (window.__seekedAt = audio.currentTime), { once: true });`);
    await clickOn('.rw[data-w="40"]');
    await waitFor("the seek", () => app.exec(`return window.__seekedAt !== null;`), { timeout: 30000 });
    const at = await app.exec(`return window.__seekedAt;`);
    assert.ok(at >= (40 * WORD_MS) / 1000 - 0.001 && at < (41 * WORD_MS - 20) / 1000, `word 40 spans 12.0–12.28 s, the audio went to ${at}`);
    await waitFor("the highlight there", () => app.exec(`return document.querySelector(".rw.current")?.dataset.w >= "40" && document.querySelector("section.active")?.dataset.seg === "2";`), { timeout: 30000 });
    await clickOn(".audio-play");
    await waitFor("paused", () => app.exec(`return document.querySelector(".library-detail audio").paused;`), { timeout: 30000 });
  });

  it("renames the transcript, saves a corrected text with Ctrl+S and downloads it as Markdown", async () => {
    await clickOn('button[aria-label="Edit title"]');
    await app.wd("POST", `/element/${await element(".title-editor")}/clear`, {});
    await typeInto(".title-editor", `Spring release plan${KEYS.enter}`);
    await waitFor("the new title at the backend", async () => (await backendRow("weekly"))?.title === "Spring release plan", { timeout: 30000 });
    await waitFor("the new title in the list", async () => (await shown(".library-title")).includes("Spring release plan"), { timeout: 30000 });

    await clickOn(".library-detail button", "Edit text");
    await typeInto(".library-detail textarea", " Bye for now.");
    await app.wd("POST", "/actions", {
      actions: [{ type: "key", id: "keyboard", actions: [
        { type: "keyDown", value: KEYS.control }, { type: "keyDown", value: "s" }, { type: "keyUp", value: "s" }, { type: "keyUp", value: KEYS.control },
      ] }],
    });
    await waitFor("the saved text at the backend", async () => (await backendRow("weekly"))?.transcript?.includes("Bye for now.") === true, { timeout: 30000 });
    const saved = await backendRow("weekly");
    assert.ok(saved.transcript.startsWith("Good morning everyone and welcome to the weekly planning call for the spring release. Bye for now. Thanks."));
    assert.equal(saved.speaker_segments[0].text, "Good morning everyone and welcome to the weekly planning call for the spring release. Bye for now.");
    assert.match(saved.transcript_edited_at, /^\d{4}-\d\d-\d\dT/);
    await waitFor("the Edited badge", () => app.exec(`return !!document.querySelector(".library-detail .edited-badge");`), { timeout: 30000 });
    assert.deepEqual(existsSync(downloads) ? readdirSync(downloads) : [], [], "Ctrl+S saved no page");

    await clickOn(".library-detail button", "Download .md");
    await waitFor("the Markdown file", () => existsSync(join(downloads, "Spring release plan.md")), { timeout: 30000 });
    await waitFor("its whole text", () => readFileSync(join(downloads, "Spring release plan.md"), "utf8").includes("Bye for now."), { timeout: 30000 });
    assert.ok(readFileSync(join(downloads, "Spring release plan.md"), "utf8").startsWith("# Spring release plan\n"));
    await waitFor("where it went", async () => JSON.stringify(await shown(".library-detail .detail-saved")) === JSON.stringify([`Saved to ${downloads}/Spring release plan.md`]),
      { timeout: 30000 });
    await screenshot("download-saved.png");

    // a download folder that cannot be made (a file holds its name): the export says so
    renameSync(downloads, `${downloads}.kept`);
    writeFileSync(downloads, "not a folder");
    try {
      await clickOn(".library-detail button", "Download .md");
      await waitFor("the failure", async () => (await shown('.library-detail [role="alert"]')).includes(`The download folder ${downloads} could not be made, so the file was not saved.`),
        { timeout: 30000 });
      assert.deepEqual(await shown(".library-detail .detail-saved"), [], "no longer says it was saved");
      await screenshot("download-failed.png");
    } finally {
      rmSync(downloads);
      renameSync(`${downloads}.kept`, downloads);
    }
    await clickOn('.library-detail button[aria-label="Close"]');
    await waitFor("the dialog closed", () => app.exec(`return !document.querySelector(".library-detail");`), { timeout: 30000 });
  });

  it("opens the web app's history in the browser and deletes the local dictation after the confirmation", async () => {
    await clickOn('button[aria-label="Open Spring release plan in web app"]');
    await waitFor("the browser", () => home.opened().includes(`${webApp}/history`), { timeout: 30000 });

    await clickOn('[role="tab"]', "Quick dictations");
    // Enter answers a destructive question with Cancel: the entry stays
    await clickOn('button[aria-label="Delete local dictation"]');
    await answerDialog(["Return"], "delete-dialog.png");
    assert.ok((await shown(".quick-item")).some((t) => t.includes("book the room")), "Cancel keeps the dictation");
    // OK deletes it
    await clickOn('button[aria-label="Delete local dictation"]');
    await answerDialog(["Tab", "Return"]);
    await waitFor("the dictation gone", async () => !(await shown(".quick-item")).some((t) => t.includes("book the room")), { timeout: 30000 });
    const left = await app.execAsync(
      `const done = arguments[0];
       const open = indexedDB.open("parlune-desktop-dictations", 1);
       open.onsuccess = () => { const r = open.result.transaction("history").objectStore("history").getAll(); r.onsuccess = () => { open.result.close(); done(r.result.map((e) => e.id)); }; };`,
    );
    assert.deepEqual(left, []);
  });

  it("scrolls a dictations tab of 2,000 entries to its end and opens the last one", async () => {
    await app.execAsync(
      `const [userId, done] = arguments;
       const open = indexedDB.open("parlune-desktop-dictations", 1);
       open.onsuccess = () => {
         const tx = open.result.transaction("history", "readwrite");
         const start = Date.now() - 2000 * 3_600_000;
         for (let i = 0; i < 2000; i++) {
           tx.objectStore("history").put({ id: "many-" + i, userId, text: "Dictation number " + i + " of the year.", createdAt: new Date(start + i * 3_600_000).toISOString(), durationSeconds: 3 });
         }
         tx.oncomplete = () => { open.result.close(); done(true); };
       };`,
      [userId],
    );
    await clickOn(".library-refresh");
    await waitFor("the 2,000 dictations", () => app.exec(`return document.querySelector('.library-host [role="listitem"]')?.getAttribute("aria-setsize") === "2000";`), { timeout: 60000 });
    const rendered = await app.exec(`return document.querySelectorAll(".library-host .quick-item").length;`);
    assert.ok(rendered > 0 && rendered < 200, `only the rows near the visible part are rendered (${rendered})`);
    // down the page as a wheel would, until the oldest entry shows
    await waitFor(
      "the last dictation",
      () => app.exec(`window.scrollBy(0, window.innerHeight); return [...document.querySelectorAll(".quick-item")].some((e) => e.textContent.includes("Dictation number 0 of"));`),
      { timeout: 120000 },
    );
    const last = await app.exec(`const items = document.querySelectorAll('.library-host [role="listitem"]'); return items[items.length - 1].getAttribute("aria-posinset");`);
    assert.equal(last, "2000");
    await clickOn(".quick-item", "Dictation number 0 of");
    await waitFor("its dialog", () => app.exec(`return document.querySelector('[role="dialog"] .quick-detail-text')?.textContent === "Dictation number 0 of the year.";`), { timeout: 30000 });
    await clickOn('.quick-detail button[aria-label="Close"]');
    await waitFor("the dialog closed", () => app.exec(`return !document.querySelector(".quick-detail");`), { timeout: 30000 });
  });
});
