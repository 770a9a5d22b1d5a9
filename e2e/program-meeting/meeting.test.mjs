// A meeting in the real program: the card records the virtual microphone and a file played into
// the speaker sink for about 10 s, the stop hands the mixed WAV to the page, the program uploads it
// to the fake backend and the page follows the job to "completed"; the file the backend received
// is the kept playback copy, and it decodes to about 10 s. A program killed during a second
// recording brings that recording back as a meeting entry after a restart.
import assert from "node:assert/strict";
import { createHash } from "node:crypto";
import { execFileSync } from "node:child_process";
import { existsSync, readdirSync, readFileSync } from "node:fs";
import { join } from "node:path";
import { after, before, describe, it } from "node:test";
import { sleep, waitFor } from "../app/harness.mjs";
import { buildDir, click, signedIn, startRealProgram } from "../program/harness.mjs";
import { meetingRun } from "./run.mjs";

const { speechWav, soxWav } = await import(join(buildDir, "js/tests/support/speech.js"));
const ENTRIES_KEY = "parlune.desktop.meeting-recovery.v1";

const run = meetingRun("meeting");
const { dir } = run;
const play = run.play;
let fakes;
let home;
let app;
let speech;
let music;

before(async () => {
  speech = speechWav(dir, "room", "Good morning everyone. Let us go through the plan for the next release and agree on the dates.");
  music = soxWav(dir, "call", "whitenoise", 14);
  await run.start("meeting-user@example.test");
  ({ fakes, home, app } = run);
});

after(() => run.stop());

const state = () =>
  app.exec(`const card = document.querySelector(".meeting-card"); return card ? { state: card.dataset.state, message: card.querySelector(".meeting-message")?.textContent ?? "" } : null;`);
const entries = () => app.exec(`return JSON.parse(localStorage.getItem(arguments[0]) || "[]");`, [ENTRIES_KEY]);

async function openMeetingMode() {
  await click(app, ".mode-switch button:nth-child(2)");
  await waitFor("the meeting card", async () => (await state()) !== null, { timeout: 30000 });
  await waitFor("the start button", () => app.exec(`const b = document.querySelector(".meeting-main-button"); return !!b && !b.disabled;`), { timeout: 30000 });
}

async function startRecording() {
  await click(app, ".meeting-main-button");
  await waitFor("recording", async () => (await state())?.state === "recording", { timeout: 20000 });
}

function probeSeconds(file) {
  return Number(execFileSync("ffprobe", ["-v", "error", "-show_entries", "format=duration", "-of", "csv=p=0", file]).toString().trim());
}

describe("meetings in the real program", () => {
  it("records about 10 s, uploads through the program and follows the job to completed", async () => {
    await openMeetingMode();
    const asked = Date.now();
    await startRecording();
    const started = Date.now();
    play("micfeed", speech);
    play("spk", music);
    await sleep(10000 - (Date.now() - started));
    await click(app, ".meeting-main-button");
    await waitFor("the finished meeting", async () => {
      const s = await state();
      return s?.state === "idle" && /ready in Library/.test(s.message);
    }, { timeout: 120_000, interval: 250 });
    // The recording cannot outlast the time from asking for the start to seeing the meeting finished
    // (a busy program may take its stop well after the click returned).
    const longest = (Date.now() - asked) / 1000;

    const jobs = await fakes.backend("rows?table=transcription_jobs");
    assert.equal(jobs.length, 1);
    assert.equal(jobs[0].status, "completed");
    assert.match(jobs[0].request_id, /^desktop-meeting-.+-0$/);
    assert.deepEqual(await entries(), []);

    // the kept playback copy is the file the backend received
    const puts = await fakes.requests({ method: "PUT" });
    assert.ok(puts.length >= 1, "the program uploaded the recording");
    const playbackDir = readdirSync(home.env.XDG_DATA_HOME).map((d) => join(home.env.XDG_DATA_HOME, d, "playback")).find((d) => existsSync(d));
    assert.ok(playbackDir, "a playback folder");
    const [kept] = readdirSync(playbackDir);
    const bytes = readFileSync(join(playbackDir, kept));
    assert.equal(createHash("sha256").update(bytes).digest("hex"), puts.at(-1).bodySha256);
    const seconds = probeSeconds(join(playbackDir, kept));
    assert.ok(seconds > 8.5 && seconds <= longest, `the received audio lasts ${seconds} s (at most ${longest} s)`);
  });

  it("a program killed during a recording brings it back as a meeting entry after a restart", async () => {
    await startRecording();
    play("micfeed", speech);
    await sleep(4000);
    const pid = app.pid;
    process.kill(pid, "SIGKILL");
    await waitFor("the program gone", async () => {
      try {
        process.kill(pid, 0);
        return false;
      } catch {
        return true;
      }
    }, { timeout: 30000 });
    await app.stop();
    app = run.app = await startRealProgram(home);
    await waitFor("signed in again", () => signedIn(app), { timeout: 20000 });
    const list = await waitFor("the recovered entry", async () => {
      const found = await entries();
      return found.length === 1 ? found : false;
    }, { timeout: 30000, interval: 250 });
    assert.equal(list[0].status, "ready");
    assert.ok(list[0].durationSeconds > 2, `recovered ${list[0].durationSeconds} s`);
    await openMeetingMode();
    const s = await state();
    assert.equal(s.state, "error");
    assert.match(s.message, /A recording was interrupted before upload/);
  });
});
