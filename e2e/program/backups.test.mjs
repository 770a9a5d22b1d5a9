// Dictation backups and history sync in the real program. A push-to-talk dictation that the speech
// service refuses early goes on recording to the release, saying so, and keeps the whole sentence;
// after a restart it is still stored (the web view's IndexedDB on disk); re-submitted, its job
// completes, the main window shows the notice (screenshot), its "Copy text" puts the text on the X
// clipboard and the library lists the text once. A dictation is in its store from the stop on:
// the program killed while the speech service has all the audio and never answers, or while the
// stream never opened, leaves it for the next start, and a quit during a hands-free dictation
// stops and keeps it first. With sync turned on, the next dictation's history entry reaches the
// backend's cloud history.
import assert from "node:assert/strict";
import { execFileSync } from "node:child_process";
import { existsSync, mkdirSync, mkdtempSync, readFileSync, rmSync, writeFileSync } from "node:fs";
import { tmpdir } from "node:os";
import { join } from "node:path";
import { after, before, describe, it } from "node:test";
import { sleep, waitFor } from "../app/harness.mjs";
import { buildDir, click, clickPath, programHome, signInWithStoredSession, startFakes, startRealProgram } from "./harness.mjs";
import { processTree } from "./processes.mjs";
import { clipboardText, play, pushToTalk, SPOKEN, useShortcutWhenArmed } from "../dictation-road/road.mjs";

const { compareAlignedRecordings, decodedSeconds } = await import(join(buildDir, "js/tests/support/audio_compare.js"));
const { DICTATION_PHRASE, OTHER_PHRASE, speechWav } = await import(join(buildDir, "js/tests/support/speech.js"));

const shots = join(buildDir, "artifacts", "program-backups");
const TRANSCRIPT = "Hello world. This is a dictation test.";
const ELSEWHERE = "Dictated on another computer.";
const NOTICE = ".main-companion-notice";
const BACKUP_ROWS = ".recovery-panel .dictation-backup";

let fakes;
let home;
let app;
let dir;
let wav;
let otherWav;
let wavSeconds;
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

/** Holds push-to-talk while the sentence plays; answers how long the keys were held, in seconds. */
async function dictate(whilePlaying = async () => {}) {
  await useShortcutWhenArmed(app);
  await pushToTalk.down();
  const downAt = Date.now();
  try {
    await sleep(500);
    const playing = play(wav);
    await whilePlaying();
    await playing;
    await sleep(400);
  } finally {
    await pushToTalk.up();
  }
  return (Date.now() - downAt) / 1000;
}

/** The stored records the test has not seen before, once there are `count` of them. */
async function newBackups(known, what, count = 1, ok = () => true) {
  return waitFor(what, async () => {
    const list = (await hook("list")).filter((b) => !known.has(b.id));
    return list.length === count && list.every(ok) ? list : null;
  }, { timeout: 60000 });
}

const knownIds = async () => new Set((await hook("list")).map((b) => b.id));

function goneOrZombie(pid) {
  if (!existsSync(`/proc/${pid}`)) return true;
  try {
    const stat = readFileSync(`/proc/${pid}/stat`, "utf8");
    return stat.slice(stat.lastIndexOf(")") + 2).startsWith("Z");
  } catch {
    return true;
  }
}

/** Every process of the program at once, as a crash or a power cut ends them, then the driver. */
async function killProgram() {
  const tree = processTree(app.pid);
  for (const pid of tree) {
    try {
      process.kill(pid, "SIGKILL");
    } catch {
      // already gone
    }
  }
  await waitFor("the program's processes to end", () => tree.every(goneOrZombie), { timeout: 10000 });
  await app.stop();
}

/** The backup's recording, written to a file of the test. */
async function backupFile(id, name) {
  const encoded = await hook("audioBase64", [id]);
  assert.equal(typeof encoded, "string", JSON.stringify(encoded));
  const file = join(dir, `${name}.webm`);
  writeFileSync(file, Buffer.from(encoded, "base64"));
  return file;
}

/**
 * The recording holds the whole sentence, in order: at least its length, and its loudness follows
 * the spoken sentence far more closely than another one (each second matched at a lag of its own,
 * as the sound server may play the rest of a sentence later on a busy machine).
 */
function assertWholeSentence(t, file, heldSeconds) {
  const seconds = decodedSeconds(file);
  const same = compareAlignedRecordings(wav, file, 3000);
  const other = compareAlignedRecordings(otherWav, file, 3000);
  t.diagnostic(`${seconds.toFixed(2)} s recorded of a ${wavSeconds.toFixed(2)} s sentence, ${heldSeconds?.toFixed(2) ?? "-"} s held; correlation ${same.toFixed(3)}, ${other.toFixed(3)} with another sentence`);
  assert.ok(seconds >= wavSeconds - 0.2, `${seconds} s recorded of a ${wavSeconds} s sentence`);
  if (heldSeconds !== undefined) assert.ok(seconds <= heldSeconds + 0.5, `${seconds} s recorded, ${heldSeconds} s held`);
  assert.ok(same >= 0.8 && same - other >= 0.25, `correlation ${same} against ${other} for another sentence`);
}

const lastConnection = async () => (await fakes.stt("connections")).at(-1);

before(async () => {
  dir = mkdtempSync(join(tmpdir(), "parlune-program-backups-"));
  wav = speechWav(dir, "speech", DICTATION_PHRASE);
  otherWav = speechWav(dir, "other", OTHER_PHRASE);
  wavSeconds = decodedSeconds(wav);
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
  it("a dictation refused early records to the release and keeps the whole sentence across a restart; retried, the notice's Copy text fills the clipboard and the library lists it once", async (t) => {
    await fakes.stt("scenario", { scenario: { behaviour: "error-500", afterFrames: 13 } });
    const connectionsBefore = (await fakes.stt("connections")).length;
    let told = "";
    const heldSeconds = await dictate(async () => {
      // while the user still speaks, the main window says that the dictation goes on and is kept
      told = await waitFor("the kept-locally status", async () => {
        const status = await app.exec(`return document.querySelector(".orb-status")?.textContent ?? "";`);
        return status.includes("stopped answering") ? status : null;
      }, { timeout: 20000 });
    });
    assert.match(told, /Keep speaking: your whole dictation is kept on this computer\.$/);
    const [failed] = await newBackups(new Set(), "the failed backup", 1, (b) => b.status === "failed");
    const connections = await fakes.stt("connections");
    assert.equal(connections.length, connectionsBefore + 1, "one connection, not opened again after the refusal");
    const streamed = connections.at(-1).audioBytes;
    t.diagnostic(`backup ${failed.audioBytes} bytes (${streamed} streamed before the refusal), error: ${failed.error}`);
    // most of the recording came after the refusal
    assert.ok(streamed > 0 && failed.audioBytes > 2 * streamed, `${failed.audioBytes} bytes kept, ${streamed} streamed`);
    assert.match(failed.error, /The audio is saved under Local audio recovery\.$/);
    assertWholeSentence(t, await backupFile(failed.id, "refused"), heldSeconds);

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
    // a dictation recovered on another computer: once it shows, the library has its recovered rows
    await fakes.backend("rows", { table: "transcriptions", rows: [
      { user_id: session.user.id, desktop_only: true, transcript: ELSEWHERE, duration_seconds: 3, source: "recording", status: "completed", created_at: "2026-01-05T09:00:00.000Z" },
    ] });
    const recoveredLooks = async () => (await fakes.requests({ path: "/rest/v1/rpc/get_desktop_recovery_transcriptions" })).length;
    const looksBefore = await recoveredLooks();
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

    // the library: the local entry, and the server's transcription of the same retry (read again
    // once the retry completed), listed once
    await waitFor("a look at the recovered dictations since the retry", async () => (await recoveredLooks()) > looksBefore, { timeout: 20000 });
    await click(app, `.nav-item[title="Library"]`);
    await waitFor("the library's dictations tab", () => clickPath(app, `//div[contains(@class, "library-segments")]/button[1]`).then(() => true), { timeout: 20000 });
    const rows = () => app.exec(`return [...document.querySelectorAll(".quick-item .library-text")].map((e) => e.textContent);`);
    const listed = await waitFor("the library's recovered dictations", async () => {
      const texts = await rows();
      return texts.includes(ELSEWHERE) && texts.includes(TRANSCRIPT) ? texts : null;
    }, { timeout: 20000 });
    assert.deepEqual(listed.filter((text) => text === TRANSCRIPT), [TRANSCRIPT]);
    await click(app, `.nav-item[title="Capture"]`);
  });

  it("killed after the speech service has all the audio and before it answers, the program finds the dictation at its next start, and its Retry completes it", async (t) => {
    await fakes.stt("scenario", { scenario: { behaviour: "never-finish" } });
    await dictate();
    const conn = await waitFor("the end of the audio at the speech service", async () => {
      const last = await lastConnection();
      return last?.endOfAudioAt ? last : null;
    }, { timeout: 30000 });
    await sleep(1000);
    await killProgram();

    app = await startRealProgram(home);
    const [kept] = await newBackups(new Set(), "the backup after the kill");
    t.diagnostic(`backup ${kept.audioBytes} bytes, ${conn.audioBytes} streamed`);
    assert.ok(kept.audioBytes >= conn.audioBytes, `${kept.audioBytes} bytes kept, ${conn.audioBytes} streamed`);
    assertWholeSentence(t, await backupFile(kept.id, "killed-after-end"));
    const row = await waitFor("the recovery panel's row", async () => {
      const texts = await app.exec(`return [...document.querySelectorAll(arguments[0])].map((e) => e.textContent);`, [BACKUP_ROWS]);
      return texts.length === 1 ? texts[0] : null;
    }, { timeout: 20000 });
    assert.match(row, /Ready to retry/);

    await fakes.stt("scenario", { scenario: { behaviour: "normal", phrase: SPOKEN } });
    await clickPath(app, `//li[contains(@class, "dictation-backup")]//button[normalize-space(.)="Retry"]`);
    await waitFor("the record to complete", async () => (await hook("list")).length === 0, { timeout: 60000 });
    const history = await hook("history");
    assert.deepEqual(history.filter((e) => e.id === kept.id).map((e) => e.text), [TRANSCRIPT]);
  });

  it("killed while the speech service's stream never opened, the program finds the dictation's whole recording at its next start", async (t) => {
    const known = await knownIds();
    await fakes.stt("upgrades", { upgrades: [{ hold: true }] });
    await dictate();
    // the stop waits for the stream, with the recording in its store already
    const [pending] = await newBackups(known, "the recording in its store", 1, (b) => b.status === "pending" && b.audioBytes > 0);
    await sleep(1000);
    await killProgram();

    app = await startRealProgram(home);
    const [kept] = await newBackups(known, "the backup after the kill");
    assert.deepEqual([kept.id, kept.status], [pending.id, "pending"]);
    assert.ok(kept.audioBytes >= pending.audioBytes, `${kept.audioBytes} bytes after the restart, ${pending.audioBytes} before`);
    assertWholeSentence(t, await backupFile(kept.id, "killed-unopened"));
  });

  it("a quit during a hands-free dictation stops it and keeps its recording for the next start", async (t) => {
    const known = await knownIds();
    await fakes.stt("scenario", { scenario: { behaviour: "never-finish" } });
    await useShortcutWhenArmed(app);
    execFileSync("xdotool", ["key", "ctrl+shift+h"]);
    await waitFor("the dictation to listen", async () => (await app.exec(`return document.querySelector(".status-pill")?.className ?? "";`)).includes("listening"), { timeout: 20000 });
    await play(wav);
    await sleep(400);
    await app.stop(); // as the desktop's session ends it

    app = await startRealProgram(home);
    const [kept] = await newBackups(known, "the backup after the quit");
    t.diagnostic(`kept ${kept.audioBytes} bytes as ${kept.status}`);
    assert.ok(kept.audioBytes > 0);
    assertWholeSentence(t, await backupFile(kept.id, "quit"));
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
