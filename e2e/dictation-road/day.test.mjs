// Many push-to-talk dictations in one run of the real program, as a user's day goes: each one lands
// in the other program's field, and none leaves anything behind in the main window's web process.
// Its threads and open descriptors after 30 dictations are where they were after the first three,
// once the engine has collected what the finished dictations left to it (a microphone source lives
// in this engine until its audio context is closed and collected); the capture view counts every
// dictation of the run but keeps only the newest rows in the page until the list is scrolled.
import assert from "node:assert/strict";
import { mkdtempSync, rmSync } from "node:fs";
import { tmpdir } from "node:os";
import { join } from "node:path";
import { after, before, describe, it } from "node:test";
import { sleep, waitFor } from "../app/harness.mjs";
import { programHome, signInWithStoredSession, startFakes, startRealProgram, stopProgramRun } from "../program/harness.mjs";
import { collectedCounts, mainWebProcess } from "../program/processes.mjs";
import { placeWindow, pushToTalk, SPOKEN, startPasteTarget, useShortcutWhenArmed } from "./road.mjs";

// a leak of one capture pipeline per dictation adds about four threads and five descriptors each
const THREADS_SLACK = 10;
const FDS_SLACK = 10;

let fakes;
let home;
let app;
let dir;
let target;

before(async () => {
  dir = mkdtempSync(join(tmpdir(), "parlune-dictation-day-"));
  fakes = await startFakes();
  await fakes.stt("scenario", { scenario: { behaviour: "normal", phrase: SPOKEN } });
  home = programHome();
  app = await startRealProgram(home);
  await signInWithStoredSession(app, fakes, { email: "day@example.test" });
  target = await startPasteTarget(dir, "Day paste target");
});

after(async () => {
  await target?.stop();
  await stopProgramRun({ app, home, fakes });
  if (dir) rmSync(dir, { recursive: true, force: true });
});

const pill = () => app.exec(`return document.querySelector(".status-pill")?.className ?? "";`);

/** One push-to-talk dictation into the other program; `whileHeld` runs while the microphone is open. */
async function dictate(whileHeld) {
  await waitFor("the dictation card at rest", async () => /idle|done/.test(await pill()), { timeout: 30000 });
  const expected = target.text() + SPOKEN;
  target.focus();
  await pushToTalk.down();
  await waitFor("listening", async () => /listening/.test(await pill()), { timeout: 30000 });
  whileHeld?.();
  await sleep(300);
  await pushToTalk.up();
  await waitFor("the text in the other program", () => target.text() === expected, { timeout: 30000 });
}

describe("a day of dictation in the real program", () => {
  it("30 dictations leave the main web process's threads and descriptors where three left them", async (t) => {
    placeWindow("Parlune", 0, 0);
    placeWindow(target.title, 1200, 80);
    await waitFor("the capture view", () => app.exec(`return !!document.querySelector(".capture-orb");`), { timeout: 20000 });
    await useShortcutWhenArmed(app);

    let main;
    await dictate(() => (main = mainWebProcess(app.pid)));
    await dictate();
    await dictate();
    const early = await collectedCounts(app, main);
    t.diagnostic(`after 3 dictations: ${early.threads} threads, ${early.fds} descriptors`);

    for (let i = 3; i < 30; i++) await dictate();
    assert.equal(target.text(), SPOKEN.repeat(30));
    const late = await collectedCounts(app, main);
    t.diagnostic(`after 30 dictations: ${late.threads} threads, ${late.fds} descriptors`);
    assert.ok(
      late.threads <= early.threads + THREADS_SLACK,
      `threads: ${early.threads} after 3 dictations, ${late.threads} after 30 (${JSON.stringify(late.names)})`,
    );
    assert.ok(late.fds <= early.fds + FDS_SLACK, `descriptors: ${early.fds} after 3 dictations, ${late.fds} after 30`);
  });

  it("counts all 30 in the capture view but keeps the newest rows until the list is scrolled to its end", async () => {
    const list = () =>
      app.exec(`const list = document.querySelector(".session-dictations");
        return { heading: list.querySelector("h3").textContent, rows: list.querySelectorAll(".session-dictation-list li").length,
                 first: list.querySelector(".session-number").textContent, more: !!list.querySelector(".session-dictations-more") };`);
    const shown = await list();
    assert.equal(shown.heading, "30 dictations");
    assert.equal(shown.first, "30");
    assert.equal(shown.rows, 25);
    assert.equal(shown.more, true);
    await app.exec(`document.querySelector(".session-dictations-more").scrollIntoView({ block: "end" });`);
    await waitFor("the older rows", async () => (await list()).rows === 30, { timeout: 20000 });
    const all = await list();
    assert.equal(all.more, false);
    assert.equal(await app.exec(`return [...document.querySelectorAll(".session-number")].pop().textContent;`), "01");
  });
});
