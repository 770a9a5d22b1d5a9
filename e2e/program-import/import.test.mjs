// Importing a long recording in the real program: a 30-minute MP3 of 72 MB (over the 50 MB that go up
// as they are) is added on the import card, copied into the program in slices, compressed by the
// program into an Ogg Opus part while the card shows its progress, uploaded by the program to the
// fake backend and followed until its transcript is ready; the staged folder is removed afterwards.
// Screenshots of the card at each stage go to $PARLUNE_BUILD_DIR/screenshots/program-import/.
import assert from "node:assert/strict";
import { execFileSync } from "node:child_process";
import { existsSync, mkdirSync, mkdtempSync, readdirSync, rmSync, statSync, writeFileSync } from "node:fs";
import { tmpdir } from "node:os";
import { join } from "node:path";
import { after, before, describe, it } from "node:test";
import { sleep, waitFor } from "../app/harness.mjs";
import { buildDir, programHome, signInWithStoredSession, startFakes, startRealProgram, stopProgramRun } from "../program/harness.mjs";

const shots = join(buildDir, "screenshots", "program-import");
let fakes;
let home;
let app;
let dir;
let mp3;

/** 30 minutes of a tone at 320 kbit/s: one minute encoded, its frames repeated thirty times. */
function longMp3(folder) {
  const minute = join(folder, "minute.mp3");
  execFileSync("ffmpeg", ["-v", "error", "-y", "-f", "lavfi", "-i", "sine=frequency=330:duration=60", "-ac", "1", "-ar", "44100",
    "-c:a", "libmp3lame", "-b:a", "320k", minute]);
  const list = join(folder, "list.txt");
  writeFileSync(list, `file '${minute}'\n`.repeat(30));
  const out = join(folder, "Quarterly review.mp3");
  execFileSync("ffmpeg", ["-v", "error", "-y", "-f", "concat", "-safe", "0", "-i", list, "-c", "copy", out]);
  return out;
}

/** The whole screen, once the web view has painted what its page shows now. */
async function screenshot(name) {
  await app.execAsync(`const done = arguments[0]; requestAnimationFrame(() => requestAnimationFrame(() => done()));`);
  await sleep(300);
  execFileSync("import", ["-window", "root", join(shots, `${name}.png`)]);
}

const rowMessage = () => app.exec(`return document.querySelector(".import-file-row .import-file-message")?.textContent ?? null;`);

function importFolders() {
  const found = execFileSync("find", [home.env.XDG_DATA_HOME, "-type", "d", "-name", "audio-import"]).toString().split("\n").filter(Boolean);
  return found.flatMap((root) => readdirSync(root).map((entry) => join(root, entry)));
}

before(async () => {
  rmSync(shots, { recursive: true, force: true });
  mkdirSync(shots, { recursive: true });
  dir = mkdtempSync(join(tmpdir(), "parlune-program-import-"));
  mp3 = longMp3(dir);
  fakes = await startFakes();
  home = programHome();
  app = await startRealProgram(home);
  await signInWithStoredSession(app, fakes, { email: "import-user@example.test" });
});

let passed = false;

after(async () => {
  // the program's own output tells why a run got stuck
  if (!passed && home) process.stderr.write(`program output (last lines):\n${home.logs().split("\n").slice(-40).join("\n")}\n`);
  await stopProgramRun({ app, home, fakes });
  if (dir) rmSync(dir, { recursive: true, force: true });
});

describe("audio import in the real program", () => {
  it("a 30-minute MP3 is staged, compressed with progress, uploaded by the program and followed to its transcript", async () => {
    const size = statSync(mp3).size;
    assert.ok(size > 52_428_800, `the file must be over the whole-upload limit (${size} bytes)`);
    await app.exec(`[...document.querySelectorAll(".mode-switch button")].find((b) => b.textContent === "Upload audio").click();`);
    await waitFor("the import card", () => app.exec(`return !!document.querySelector(".import-card input[type=file]");`));

    // The picker's input gets the file through the driver, as the file chooser would give it. (A drag
    // from another program under Xvfb reaches the page as a link, text/uri-list, not as a file.)
    const input = Object.values(await app.wd("POST", "/element", { using: "css selector", value: ".import-card input[type=file]" }))[0];
    await app.wd("POST", `/element/${input}/value`, { text: mp3 });
    await waitFor("the analysis", async () => /compress it to about/.test((await rowMessage()) ?? ""), { timeout: 30_000 });
    assert.equal(await rowMessage(), "The file is 69 MB – we’ll compress it to about 5.3 MB before uploading.");
    assert.match(await app.exec(`return document.querySelector(".import-file-meta").textContent;`), /^68\.7 MB · 30:0[01]$/);
    await screenshot("1-ready");

    // every text the row shows, recorded in the page: a short stage can pass between two polls
    await app.exec(`
      window.__rowTexts = [];
      const note = () => {
        const text = document.querySelector(".import-file-row .import-file-message")?.textContent ?? "";
        if (window.__rowTexts.at(-1) !== text) window.__rowTexts.push(text);
      };
      new MutationObserver(note).observe(document.body, { subtree: true, childList: true, characterData: true });
      note();`);
    await app.exec(`[...document.querySelectorAll(".import-actions button")].find((b) => b.textContent.startsWith("Upload and transcribe")).click();`);
    let seen = [];
    const taken = new Set();
    const deadline = Date.now() + 240_000;
    for (;;) {
      const message = (await rowMessage()) ?? "";
      if (seen.at(-1) !== message) seen.push(message);
      // a share past a third shows the progress well under way
      const percent = Number(/(\d+) %$/.exec(message)?.[1] ?? -1);
      const stage = message.startsWith("Preparing the file…") && percent >= 30 ? "2-copying"
        : message.startsWith("Compressing…") && percent >= 30 ? "3-compressing"
          : message === "Uploading securely…" ? "4-uploading" : null;
      if (stage && !taken.has(stage)) {
        taken.add(stage);
        await screenshot(stage);
      }
      if (message === "Transcript ready in Library") break;
      if (/failed|could not|refused|cannot/i.test(message)) assert.fail(`the import failed: ${message}`);
      assert.ok(Date.now() < deadline, `no transcript in time; texts seen: ${seen.join(" | ")}`);
      await sleep(100);
    }
    await waitFor("the done row", () => app.exec(`return !!document.querySelector(".import-file-row.done") && !!document.querySelector(".import-dropzone.done");`));
    await screenshot("5-done");
    seen = await app.exec(`return window.__rowTexts;`);

    const copying = seen.filter((t) => t.startsWith("Preparing the file…")).map((t) => Number(/(\d+) %/.exec(t)[1]));
    const compressing = seen.filter((t) => t.startsWith("Compressing…")).map((t) => Number(/(\d+) %/.exec(t)[1]));
    assert.ok(copying.length >= 3 && copying.every((p, i) => i === 0 || p >= copying[i - 1]), `copy progress ${copying}`);
    assert.ok(compressing.length >= 3 && compressing.some((p) => p > 0 && p < 99), `compression progress ${compressing}`);
    assert.ok(seen.indexOf("Uploading securely…") > seen.findIndex((t) => t.startsWith("Compressing…")));

    // one part, sent by the program to the fake backend's signed address and submitted
    const prepares = (await fakes.requests({ method: "POST", path: "/functions/v1/prepare-transcription" })).map((r) => JSON.parse(r.bodyText));
    assert.equal(prepares.length, 1);
    assert.match(prepares[0].requestId, /^desktop-import-[0-9a-f-]{36}-part-1$/);
    assert.equal(prepares[0].originalFilename, "Quarterly review.ogg");
    assert.equal(prepares[0].mimeType, "audio/ogg");
    assert.ok(Math.abs(prepares[0].durationSeconds - 1800) < 2, `part duration ${prepares[0].durationSeconds}`);
    const puts = await fakes.requests({ method: "PUT" });
    assert.equal(puts.length, 1);
    const headers = new Map(puts[0].headers);
    assert.equal(headers.get("content-type"), "audio/ogg");
    assert.ok(puts[0].bodyBytes > 1_000_000 && puts[0].bodyBytes < 6_291_456, `part of ${puts[0].bodyBytes} bytes`);
    const submits = await fakes.requests({ method: "POST", path: "/functions/v1/submit-transcription" });
    assert.equal(submits.length, 1);
    const job = (await fakes.backend("rows?table=transcription_jobs")).find((r) => r.request_id === prepares[0].requestId);
    assert.equal(job.status, "completed");

    // the staged copy and its part are gone once every part is done
    await waitFor("the staged folder removed", () => importFolders().length === 0, { timeout: 30_000 });
    assert.ok(existsSync(mp3), "the user's file is left as it is");
    passed = true;
  });
});
