// The capture view's meeting panels and the call suggestion in the real program, as a new user
// meets them: another program's window titled "Zoom Meeting" comes to the front and the main window
// suggests recording; Start recording starts the meeting. The fake backend refuses that meeting's
// prepare call, so it waits in the meeting recordings panel with its error; with the fault cleared,
// Try again brings it to completed, and it is listed among the recent meetings and opens in the
// details dialog.
import assert from "node:assert/strict";
import { existsSync, readFileSync } from "node:fs";
import { join } from "node:path";
import { after, before, describe, it } from "node:test";
import { sleep, waitFor } from "../app/harness.mjs";
import { activeWindow, run } from "../app/x11.mjs";
import { screenshot } from "../program-feedback/screen.mjs";
import { buildDir, click } from "../program/harness.mjs";
import { meetingRun } from "./run.mjs";

const { speechWav } = await import(join(buildDir, "js/tests/support/speech.js"));
const shots = process.env.PARLUNE_ARTIFACTS ?? join(buildDir, "artifacts/program-meeting-panels");
const otherProgram = join(buildDir, "tools/paste-target/paste-target");
const REFUSAL = "The transcription service is busy. Please retry in a minute.";

const meeting = meetingRun("panels");
const { dir } = meeting;
let fakes;
let app;
let speech;

before(async () => {
  speech = speechWav(dir, "room", "Thanks for joining. Today we look at the budget and the hiring plan for the spring.");
  await meeting.start("panels-user@example.test");
  ({ fakes, app } = meeting);
});

after(() => meeting.stop());

const cardState = () => app.exec(`return document.querySelector(".meeting-card")?.dataset.state ?? null;`);
const noticeTitle = () => app.exec(`return document.querySelector(".main-companion-notice strong")?.textContent ?? null;`);
const entryRows = () =>
  app.exec(`return [...document.querySelectorAll(".meeting-entry")].map((row) => ({ status: row.className, line: row.querySelector(".panel-row-status")?.textContent ?? "" }));`);

describe("the meeting panels in the real program", () => {
  it("a Zoom window in front is suggested for recording, and Start recording starts the meeting", async () => {
    const other = meeting.spawn(otherProgram, ["--out", join(dir, "zoom"), "--title", "Zoom Meeting"]);
    await waitFor("the Zoom window", () => existsSync(join(dir, "zoom.window")));
    const zoom = readFileSync(join(dir, "zoom.window"), "utf8").trim();
    run("xdotool", ["windowactivate", "--sync", zoom]);
    await waitFor("the Zoom window in front", () => activeWindow() === Number(zoom));
    await waitFor("the suggestion", async () => (await noticeTitle()) === "Zoom meeting window detected", { timeout: 120_000, interval: 200 });
    await screenshot(app, "meeting-suggested", shots);

    await click(app, ".main-companion-notice .notice-primary");
    await waitFor("recording", async () => (await cardState()) === "recording", { timeout: 30000 });
    // the call ends; its window no longer covers the main window in the screenshots
    other.kill("SIGTERM");
    assert.equal(await app.exec(`return document.querySelector(".mode-switch button:nth-child(2)").getAttribute("aria-pressed");`), "true");
    meeting.play("micfeed", speech);
    await sleep(4000);

    // the backend refuses to prepare this meeting's transcription
    await fakes.backend("fault", { method: "POST", path: "/functions/v1/prepare-transcription", status: 503, body: { error: REFUSAL }, times: 0 });
    await click(app, ".meeting-main-button");
    await waitFor("the meeting waiting with its error", async () => {
      const rows = await entryRows();
      return rows.length === 1 && /failed/.test(rows[0].status);
    }, { timeout: 60000, interval: 250 });
    const [failed] = await entryRows();
    assert.match(failed.line, /^0:0\d · Parlune could not start transcription\. Your recording is saved on this device\./);
    await app.exec(`document.querySelector(".meeting-recovery-panel").scrollIntoView({ block: "center" });`);
    await screenshot(app, "meeting-refused", shots);
  });

  it("with the fault cleared, Try again brings it to completed; it is then a recent meeting that opens in the details dialog", async () => {
    await fakes.backend("faults/clear", {});
    await click(app, ".meeting-entry.failed .panel-row-actions .secondary-button");
    await waitFor("the meeting finished", async () => (await entryRows()).length === 0, { timeout: 300000, interval: 500 });
    const jobs = await fakes.backend("rows?table=transcription_jobs");
    assert.deepEqual(jobs.map((job) => job.status), ["completed"]);

    await waitFor("the recent meeting", () => app.exec(`return document.querySelectorAll(".recent-meeting").length === 1;`), { timeout: 180000, interval: 250 });
    await app.exec(`document.querySelector(".recent-meetings").scrollIntoView({ block: "center" });`);
    await screenshot(app, "recent-meeting", shots);
    await click(app, ".recent-meeting");
    await waitFor("the details dialog", () => app.exec(`return !!document.querySelector(".library-detail[role=dialog]");`), { timeout: 30000 });
    await screenshot(app, "recent-meeting-details", shots);
  });
});
