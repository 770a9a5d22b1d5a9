// Dictation backups and history sync in the real program: a push-to-talk dictation while the speech
// service refuses keeps its recording; after a restart it is still stored (the web view's IndexedDB
// on disk); re-submitted, its job completes, the main window shows the notice (screenshot) and its
// "Copy text" puts the text on the X clipboard. With sync turned on, the next dictation's history
// entry reaches the backend's cloud history.
import assert from "node:assert/strict";
import { execFileSync } from "node:child_process";
import { mkdirSync, mkdtempSync, rmSync } from "node:fs";
import { tmpdir } from "node:os";
import { join } from "node:path";
import { after, before, describe, it } from "node:test";
import { sleep, waitFor } from "../app/harness.mjs";
import { buildDir, click, programHome, signInWithStoredSession, startFakes, startRealProgram } from "./harness.mjs";
import { clipboardText, play, pushToTalk, SPOKEN, useShortcutWhenArmed } from "../dictation-road/road.mjs";

const shots = join(buildDir, "artifacts", "program-backups");
const TRANSCRIPT = "Hello world. This is a dictation test.";
const NOTICE = ".main-companion-notice";

let fakes;
let home;
let app;
let dir;
let wav;
let session;

function screenshot(name) {
  mkdirSync(shots, { recursive: true });
  const file = join(shots, `${name}.png`);
  execFileSync("import", ["-window", "root", file]);
  return file;
}

const hook = (method, args = []) =>
  app.execAsync(
    `const done = arguments[arguments.length - 1];
     window.__PARLUNE_TEST_BACKUPS__[${JSON.stringify(method)}](...Array.from(arguments).slice(0, -1)).then(done, (e) => done({ failure: String(e) }));`,
    args,
  );

async function dictate() {
  await useShortcutWhenArmed(app);
  await pushToTalk.down();
  try {
    await sleep(500);
    await play(wav);
    await sleep(400);
  } finally {
    await pushToTalk.up();
  }
}

before(async () => {
  dir = mkdtempSync(join(tmpdir(), "parlune-program-backups-"));
  wav = join(dir, "spoken.wav");
  execFileSync("espeak-ng", ["-v", "en-us", "-s", "165", "-w", wav, SPOKEN]);
  fakes = await startFakes();
  home = programHome();
  app = await startRealProgram(home);
  session = await signInWithStoredSession(app, fakes, { email: "backups@example.test" });
});

after(async () => {
  await app?.stop();
  await home?.stopStrays();
  home?.remove();
  await fakes?.stop();
  if (dir) rmSync(dir, { recursive: true, force: true });
});

describe("dictation backups in the real program", () => {
  it("a refused dictation keeps its audio across a restart; re-submitted, the notice's Copy text fills the clipboard", async (t) => {
    await fakes.stt("scenario", { scenario: { behaviour: "error-500", afterFrames: 5 } });
    await dictate();
    const [failed] = await waitFor("the failed backup", async () => {
      const list = await hook("list");
      return list.length === 1 && list[0].status === "failed" ? list : null;
    }, { timeout: 60000 });
    // the refusal stops the recording: the backup is the whole recording up to then, which holds
    // at least every byte the speech service was sent
    const streamed = (await fakes.stt("connections")).at(-1).audioBytes;
    t.diagnostic(`backup ${failed.audioBytes} bytes (${streamed} streamed), error: ${failed.error}`);
    assert.ok(streamed > 0 && failed.audioBytes >= streamed, `${failed.audioBytes} bytes kept, ${streamed} streamed`);
    assert.match(failed.error, /The audio is saved under Local audio recovery\.$/);

    await app.stop();
    app = await startRealProgram(home);
    const kept = await waitFor("the backup after the restart", async () => {
      const list = await hook("list");
      return list.length === 1 ? list[0] : null;
    }, { timeout: 20000 });
    assert.deepEqual([kept.id, kept.status, kept.audioBytes], [failed.id, "failed", failed.audioBytes]);
    // the recording itself reads back whole, not only its record
    assert.equal(await hook("readAudio", [failed.id]), failed.audioBytes);

    await fakes.stt("scenario", { scenario: { behaviour: "normal", phrase: SPOKEN } });
    const jobId = await hook("resubmit", [kept.id]).catch(async (error) => {
      const seen = (await fakes.requests()).map((r) => `${r.method} ${r.path} ${r.bodyBytes ?? ""}`);
      throw new Error(`${error.message}; the backend saw: ${seen.slice(-12).join(", ")}; log: ${home.logs().slice(-1500)}`);
    });
    assert.equal(typeof jobId, "string", JSON.stringify(jobId));
    const puts = await fakes.requests({ method: "PUT" });
    assert.deepEqual(puts.map((r) => r.bodyBytes), [failed.audioBytes]);
    await waitFor("the record to complete", async () => (await hook("list")).length === 0, { timeout: 60000 });
    const history = await hook("history");
    assert.deepEqual(history.map((e) => [e.id, e.text]), [[failed.id, TRANSCRIPT]]);

    await waitFor("the notice", () => app.exec(`return document.querySelector(arguments[0])?.textContent ?? "";`, [NOTICE]).then((text) => text.includes("Recovered dictation is ready")), { timeout: 20000 });
    await sleep(500); // the window repaints
    t.diagnostic(`screenshot ${screenshot("recovered-notice")}`);
    await click(app, `${NOTICE} .companion-notice-actions button:not(.notice-primary)`);
    await waitFor("the text on the X clipboard", () => clipboardText() === TRANSCRIPT, { timeout: 20000 });
  });

  it("with sync turned on, the next dictation's history entry reaches the cloud history", async () => {
    await fakes.stt("scenario", { scenario: { behaviour: "normal", phrase: SPOKEN } });
    assert.equal((await hook("setSync", [true]))?.failure, undefined);
    await waitFor("the sync after turning it on", async () => (await hook("syncStatus"))?.state === "done", { timeout: 20000 });
    const before = await hook("history");
    await dictate();
    const entry = await waitFor("the new history entry", async () => {
      const list = await hook("history");
      return list.length > before.length ? list[0] : null;
    }, { timeout: 60000 });
    assert.equal(entry.text, SPOKEN);
    const row = await waitFor("the cloud row", async () => {
      const rows = await fakes.backend(`rows?table=quick_dictations`);
      return rows.find((r) => r.id === entry.id) ?? null;
    }, { timeout: 20000 });
    assert.deepEqual([row.user_id, row.text, row.created_at], [session.user.id, SPOKEN, entry.createdAt]);
  });
});
